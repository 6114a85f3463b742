/* dt3conv._dt3conv: the library's calls as Python sees them. The package
 * (__init__.py) builds its file objects and its exceptions of the file
 * interface on these. Every call that converts lets go of the GIL while the
 * library works; a Converter holds a lock of its own, so that two threads
 * handed one converter take turns instead of racing in the library. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include "dt3conv.h"

/* The tail that DT3_FINISH adds to a stream: 7 bytes at most (an input of
 * 0 bytes), with room to spare. */
enum { FINISH_ROOM = 16 };

/* --- Buffers ----------------------------------------------------------------- */

/* Takes the bytes of `object`, any bytes-like object, without a copy: fills
 * `view` and returns 0, or sets TypeError (BufferError for a buffer that is
 * not contiguous) and returns -1. Release `view` with PyBuffer_Release. */
static int get_input(PyObject* object, Py_buffer* view) {
    return PyObject_GetBuffer(object, view, PyBUF_SIMPLE);
}

/* Raises the exception that a library status other than progress stands
 * for, in a call that cannot meet a file: MemoryError, or SystemError for
 * what only a fault of this module can give. Returns NULL. */
static PyObject* raise_status(int status) {
    if (status == DT3_ERROR_MEMORY) {
        return PyErr_NoMemory();
    }
    PyErr_Format(PyExc_SystemError, "dt3conv: the library failed: %s (status %d)",
                 dt3_status_text(status), status);
    return NULL;
}

/* --- convert ----------------------------------------------------------------- */

PyDoc_STRVAR(convert_doc,
             "convert($module, data, /)\n--\n\n"
             "Return the .dt3 conversion of the whole .dt stream `data`, as bytes.\n"
             "\n"
             "`data` is any bytes-like object (bytes, bytearray, memoryview, mmap,\n"
             "array), read in place without a copy. The end rules of the format\n"
             "apply: n input bytes give 7 bytes for n of 0 to 5, else n or n + 1.\n"
             "The GIL is released while the library converts.");

/* convert(data): returns the conversion of `data` as new bytes, or NULL with
 * TypeError for an object that is not bytes-like. */
static PyObject* module_convert(PyObject* module, PyObject* data) {
    (void)module;
    Py_buffer in;
    if (get_input(data, &in) < 0) {
        return NULL;
    }
    const size_t bound = dt3_converted_size_bound((size_t)in.len);
    if (bound > (size_t)PY_SSIZE_T_MAX) {
        PyBuffer_Release(&in);
        return PyErr_NoMemory();
    }
    PyObject* result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (result == NULL) {
        PyBuffer_Release(&in);
        return NULL;
    }
    size_t size = 0;
    int status = DT3_OK;
    char* out = PyBytes_AS_STRING(result);
    Py_BEGIN_ALLOW_THREADS;
    status = dt3_convert_buffer(in.buf, (size_t)in.len, out, bound, &size);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&in);
    if (status != DT3_OK) {
        Py_DECREF(result);
        return raise_status(status);
    }
    if ((size_t)PyBytes_GET_SIZE(result) != size &&
        _PyBytes_Resize(&result, (Py_ssize_t)size) < 0) {
        return NULL;
    }
    return result;
}

/* --- Converter ----------------------------------------------------------------- */

typedef struct {
    PyObject ob_base;
    dt3_converter* converter;
    PyThread_type_lock lock;
    int finished; /* the stream has ended: finish() ran, or a call failed in the library */
} ConverterObject;

/* Takes `self`'s lock, letting go of the GIL while another thread holds it. */
static void enter(ConverterObject* self) {
    if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS;
        PyThread_acquire_lock(self->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS;
    }
}

/* Gives `self`'s lock back. */
static void leave(ConverterObject* self) {
    PyThread_release_lock(self->lock);
}

/* Raises the ValueError of a converter whose stream has ended, or returns 0
 * when it may go on. Called with the lock held. */
static int refuse_if_finished(const ConverterObject* self) {
    if (!self->finished) {
        return 0;
    }
    PyErr_SetString(PyExc_ValueError,
                    "dt3conv: the Converter has finished its stream and takes no more input; "
                    "make a new Converter for another stream");
    return -1;
}

/* Converts all of `in` into `out`, which has room for at least as many
 * bytes, on the library's stream of `self`, without the GIL: returns the
 * library's status, with `*written` the bytes written. A piece gives as many
 * bytes as it holds, since nothing is held back and every token keeps its
 * length; DT3_ERROR_NO_ROOM stands for the output running short all the
 * same. Called with the lock held. */
static int convert_piece(ConverterObject* self, const Py_buffer* in, void* out, size_t room,
                         size_t* written) {
    dt3_in_buffer source = {.src = in->buf, .size = (size_t)in->len, .pos = 0};
    dt3_out_buffer target = {.dst = out, .size = room, .pos = 0};
    int status = DT3_OK;
    Py_BEGIN_ALLOW_THREADS;
    status = dt3_convert_stream(self->converter, &target, &source, DT3_CONTINUE);
    Py_END_ALLOW_THREADS;
    *written = target.pos;
    if (status == DT3_OK && source.pos != source.size) {
        status = DT3_ERROR_NO_ROOM;
    }
    if (status != DT3_OK) {
        self->finished = 1;
    }
    return status;
}

PyDoc_STRVAR(converter_doc,
             "Converter()\n--\n\n"
             "A .dt stream converted in pieces, as zlib.compressobj compresses one.\n"
             "\n"
             "convert(data) returns the conversion of each piece as soon as it is\n"
             "given; pieces may split a token anywhere, and together the returned\n"
             "bytes are the conversion of the pieces joined. finish() returns what\n"
             "the end rules add and ends the stream: the converter then refuses\n"
             "more input with ValueError. One converter is one stream; a\n"
             "converter shared between threads lets them take turns, and threads\n"
             "with converters of their own convert in parallel.");

/* Converter(): a converter ready for a stream, or NULL with MemoryError. */
static PyObject* converter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "Converter() takes no arguments");
        return NULL;
    }
    ConverterObject* self = (ConverterObject*)type->tp_alloc(type, 0);
    if (self == NULL) {
        return NULL;
    }
    self->converter = dt3_converter_new();
    self->lock = PyThread_allocate_lock();
    if (self->converter == NULL || self->lock == NULL) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject*)self;
}

/* Frees the converter, its lock and the object. */
static void converter_dealloc(PyObject* object) {
    ConverterObject* self = (ConverterObject*)object;
    dt3_converter_free(self->converter);
    if (self->lock != NULL) {
        PyThread_free_lock(self->lock);
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyDoc_STRVAR(converter_convert_doc,
             "convert($self, data, /)\n--\n\n"
             "Return the conversion of the next piece `data` (any bytes-like\n"
             "object), as bytes of the same length.\n"
             "\n"
             "Raises ValueError once finish() has been called.");

/* Converter.convert(data): the conversion of the next piece as new bytes, or
 * NULL with TypeError (not bytes-like) or ValueError (finished). */
static PyObject* converter_convert(ConverterObject* self, PyObject* data) {
    Py_buffer in;
    if (get_input(data, &in) < 0) {
        return NULL;
    }
    PyObject* result = PyBytes_FromStringAndSize(NULL, in.len);
    if (result == NULL) {
        PyBuffer_Release(&in);
        return NULL;
    }
    enter(self);
    size_t written = 0;
    int status = DT3_OK;
    if (refuse_if_finished(self) < 0) {
        status = DT3_ERROR_FINISHED;
    } else if (in.len > 0) {
        status = convert_piece(self, &in, PyBytes_AS_STRING(result), (size_t)in.len, &written);
    }
    leave(self);
    PyBuffer_Release(&in);
    if (status != DT3_OK) {
        Py_DECREF(result);
        return status == DT3_ERROR_FINISHED ? NULL : raise_status(status);
    }
    return result;
}

PyDoc_STRVAR(converter_convert_into_doc,
             "_convert_into($self, data, out, /)\n--\n\n"
             "Convert the next piece `data` into the writable buffer `out`, which\n"
             "must be at least as long; return the number of bytes written. For\n"
             "the package's file objects, which convert into buffers of their own.");

/* Converter._convert_into(data, out): the number of bytes written into
 * `out`, or NULL with TypeError, ValueError (finished, or `out` shorter than
 * `data`). */
static PyObject* converter_convert_into(ConverterObject* self, PyObject* const* args,
                                        Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "_convert_into expected 2 arguments, got %zd", nargs);
        return NULL;
    }
    Py_buffer in;
    Py_buffer out;
    if (get_input(args[0], &in) < 0) {
        return NULL;
    }
    if (PyObject_GetBuffer(args[1], &out, PyBUF_WRITABLE) < 0) {
        PyBuffer_Release(&in);
        return NULL;
    }
    size_t written = 0;
    int status = DT3_OK;
    if (out.len < in.len) {
        PyErr_SetString(PyExc_ValueError, "dt3conv: the output buffer is shorter than the input");
        status = DT3_ERROR_ARGUMENT;
    } else {
        enter(self);
        if (refuse_if_finished(self) < 0) {
            status = DT3_ERROR_FINISHED;
        } else if (in.len > 0) {
            status = convert_piece(self, &in, out.buf, (size_t)out.len, &written);
            if (status != DT3_OK) {
                raise_status(status);
            }
        }
        leave(self);
    }
    PyBuffer_Release(&in);
    PyBuffer_Release(&out);
    if (status != DT3_OK) {
        return NULL;
    }
    return PyLong_FromSize_t(written);
}

PyDoc_STRVAR(converter_finish_doc,
             "finish($self, /)\n--\n\n"
             "End the stream: return what the end rules add to the conversion\n"
             "(the header's padding, a missing operand, the one token pass; at\n"
             "most 7 bytes, often none).\n"
             "\n"
             "The converter takes no more input afterwards: convert() and\n"
             "finish() then raise ValueError.");

/* Converter.finish(): the end of the conversion as new bytes, or NULL with
 * ValueError when the stream has ended already. */
static PyObject* converter_finish(ConverterObject* self, PyObject* unused) {
    (void)unused;
    char tail[FINISH_ROOM];
    dt3_in_buffer source = {.src = tail, .size = 0, .pos = 0};
    dt3_out_buffer target = {.dst = tail, .size = sizeof tail, .pos = 0};
    int status = DT3_ERROR_FINISHED;
    enter(self);
    if (refuse_if_finished(self) == 0) {
        Py_BEGIN_ALLOW_THREADS;
        status = dt3_convert_stream(self->converter, &target, &source, DT3_FINISH);
        Py_END_ALLOW_THREADS;
        self->finished = 1;
    }
    leave(self);
    if (status == DT3_ERROR_FINISHED) {
        return NULL;
    }
    if (status != DT3_STREAM_END) {
        /* DT3_OK would mean a tail longer than the format allows. */
        return raise_status(status == DT3_OK ? DT3_ERROR_NO_ROOM : status);
    }
    return PyBytes_FromStringAndSize(tail, (Py_ssize_t)target.pos);
}

static PyMethodDef converter_methods[] = {
    {"convert", (PyCFunction)converter_convert, METH_O, converter_convert_doc},
    {"_convert_into", (PyCFunction)(void (*)(void))converter_convert_into, METH_FASTCALL,
     converter_convert_into_doc},
    {"finish", (PyCFunction)converter_finish, METH_NOARGS, converter_finish_doc},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot converter_slots[] = {
    {Py_tp_new, converter_new},
    {Py_tp_dealloc, converter_dealloc},
    {Py_tp_methods, converter_methods},
    {Py_tp_doc, (void*)converter_doc},
    {0, NULL},
};

static PyType_Spec converter_spec = {
    .name = "dt3conv.Converter",
    .basicsize = sizeof(ConverterObject),
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = converter_slots,
};

/* --- The file interface ------------------------------------------------------ */

PyDoc_STRVAR(convert_file_doc,
             "_convert_file($module, source, target, flags, /)\n--\n\n"
             "Convert the file `source` into the file `target` (path-like objects)\n"
             "with the DT3_FILE_* `flags`; return (status, system_error, side,\n"
             "read, written, output_incomplete) as the library's result gives\n"
             "them, and the library's text for the status. The package's\n"
             "convert_file raises its exceptions from these.");

/* _convert_file(source, target, flags): the result's fields and the
 * status's text as a tuple, or NULL with TypeError or ValueError (a name
 * holding a NUL byte) from the names. */
static PyObject* module_convert_file(PyObject* module, PyObject* args) {
    (void)module;
    PyObject* source = NULL;
    PyObject* target = NULL;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "O&O&I:_convert_file", PyUnicode_FSConverter, &source,
                          PyUnicode_FSConverter, &target, &flags)) {
        Py_XDECREF(source);
        return NULL;
    }
    const dt3_file_options options = {.size = sizeof(dt3_file_options), .flags = flags};
    dt3_file_result result = {.size = sizeof(dt3_file_result)};
    Py_BEGIN_ALLOW_THREADS;
    dt3_convert_file(PyBytes_AS_STRING(source), PyBytes_AS_STRING(target), &options, &result);
    Py_END_ALLOW_THREADS;
    Py_DECREF(source);
    Py_DECREF(target);
    return Py_BuildValue("(iiiKKis)", result.status, result.system_error, (int)result.side,
                         result.read, result.written, result.output_incomplete,
                         dt3_status_text(result.status));
}

/* --- The module -------------------------------------------------------------- */

static PyMethodDef module_methods[] = {
    {"convert", module_convert, METH_O, convert_doc},
    {"_convert_file", module_convert_file, METH_VARARGS, convert_file_doc},
    {NULL, NULL, 0, NULL},
};

/* The library's values that the package needs, by name. */
static int add_constants(PyObject* module) {
    static const struct {
        const char* name;
        long value;
    } constants[] = {
        {"DT3_ERROR_ARGUMENT", DT3_ERROR_ARGUMENT},
        {"DT3_ERROR_NO_ROOM", DT3_ERROR_NO_ROOM},
        {"DT3_ERROR_FINISHED", DT3_ERROR_FINISHED},
        {"DT3_ERROR_MEMORY", DT3_ERROR_MEMORY},
        {"DT3_ERROR_SYSTEM", DT3_ERROR_SYSTEM},
        {"DT3_ERROR_SAME_FILE", DT3_ERROR_SAME_FILE},
        {"DT3_ERROR_NOT_REGULAR", DT3_ERROR_NOT_REGULAR},
        {"DT3_ERROR_CHANGED", DT3_ERROR_CHANGED},
        {"DT3_ERROR_OPTIONS", DT3_ERROR_OPTIONS},
        {"DT3_FILE_WHOLE", DT3_FILE_WHOLE},
        {"DT3_FILE_SYNC", DT3_FILE_SYNC},
        {"DT3_FILE_NO_THREADS", DT3_FILE_NO_THREADS},
        {"DT3_SIDE_NONE", DT3_SIDE_NONE},
        {"DT3_SIDE_INPUT", DT3_SIDE_INPUT},
        {"DT3_SIDE_OUTPUT", DT3_SIDE_OUTPUT},
    };
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
        if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) {
            return -1;
        }
    }
    return 0;
}

PyDoc_STRVAR(module_doc,
             "The library's calls: convert, Converter and the file interface.\n"
             "\n"
             "Use the package dt3conv, which is built on this module.");

static struct PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "dt3conv._dt3conv",
    .m_doc = module_doc,
    .m_size = -1,
    .m_methods = module_methods,
};

/* The module's entry: the functions, Converter, the constants, the
 * library's version and the name of its kernel. */
PyMODINIT_FUNC PyInit__dt3conv(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (module == NULL) {
        return NULL;
    }
    PyObject* converter_type = PyType_FromSpec(&converter_spec);
    if (converter_type == NULL || PyModule_AddObject(module, "Converter", converter_type) < 0) {
        Py_XDECREF(converter_type);
        Py_DECREF(module);
        return NULL;
    }
    if (add_constants(module) < 0 ||
        PyModule_AddStringConstant(module, "__version__", dt3_version_text()) < 0 ||
        PyModule_AddStringConstant(module, "kernel", dt3_kernel_name()) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
