/* libdt3conv: converts the ".dt" token-stream encoding into ".dt3".
 *
 * A ".dt" stream is a 5-byte header followed by one- and two-byte tokens; its
 * conversion copies the header, re-encodes the lead bytes of packed codes
 * (0x80-0x9F) and short codes (0xA0-0xBF) and copies every other byte. The
 * end rules: an input shorter than the header is padded with 0x00 to its
 * length, at least one token is converted even when the header used up the
 * input, and a missing operand is written as 0x00. So an input of n bytes
 * gives 7 bytes for n of 0 to 5, and n or n + 1 bytes otherwise.
 *
 * Three ways in: a stream in pieces (dt3_convert_stream), one buffer whole
 * (dt3_convert_buffer), and one file into another (dt3_convert_file). No call
 * prints, ends the process, touches a standard stream or changes a signal's
 * disposition. A converter is used by one thread at a time; any number may
 * exist at once. Every other call is safe on any thread.
 */
#ifndef DT3CONV_H
#define DT3CONV_H

#include <stddef.h>

#if defined(_WIN32) && !defined(DT3CONV_STATIC)
#if defined(DT3CONV_BUILDING)
#define DT3CONV_API __declspec(dllexport)
#else
#define DT3CONV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(DT3CONV_BUILDING)
#define DT3CONV_API __attribute__((visibility("default")))
#else
#define DT3CONV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define DT3CONV_VERSION_MAJOR 1
#define DT3CONV_VERSION_MINOR 1
#define DT3CONV_VERSION_PATCH 0
#define DT3CONV_VERSION_NUMBER \
    (DT3CONV_VERSION_MAJOR * 10000 + DT3CONV_VERSION_MINOR * 100 + DT3CONV_VERSION_PATCH)

/* The statuses every call returns: 0 and 1 are progress, negatives errors. */
typedef enum dt3_status {
    DT3_OK = 0,                  /* done for now; call again to go on */
    DT3_STREAM_END = 1,          /* the whole conversion is out */
    DT3_ERROR_ARGUMENT = -1,     /* a null pointer, a position past its size, an unknown value */
    DT3_ERROR_NO_ROOM = -2,      /* the output buffer cannot hold the conversion */
    DT3_ERROR_FINISHED = -3,     /* the stream has ended; reset the converter */
    DT3_ERROR_MEMORY = -4,       /* memory could not be had */
    DT3_ERROR_SYSTEM = -5,       /* the system refused a file operation: see the result's error */
    DT3_ERROR_SAME_FILE = -6,    /* the input and the output are one file */
    DT3_ERROR_NOT_REGULAR = -7,  /* the input is not a regular file (a folder, a device) */
    DT3_ERROR_CHANGED = -8,      /* the input changed while it was read */
    DT3_ERROR_OPTIONS = -9       /* an options or result record of an unknown size */
} dt3_status;

/* An opaque converter: the state of one stream between calls. */
typedef struct dt3_converter dt3_converter;

/* A piece of input: `src` holds `size` bytes, of which those from `pos` on
 * are still to be converted. A call moves `pos` on past what it took. */
typedef struct dt3_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} dt3_in_buffer;

/* Room for output: `dst` holds `size` bytes, of which those from `pos` on
 * are free. A call writes from `pos` on and moves it past what it wrote. */
typedef struct dt3_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} dt3_out_buffer;

/* What a stream call is told of the input. */
typedef enum dt3_end_op {
    DT3_CONTINUE = 0, /* more input may follow */
    DT3_FINISH = 1    /* this piece is the last: write what the end rules add */
} dt3_end_op;

/* Returns a new converter, ready for a stream, or NULL when there is no
 * memory. Free it with dt3_converter_free. */
DT3CONV_API dt3_converter* dt3_converter_new(void);

/* Frees `converter` and all it holds. NULL does nothing. */
DT3CONV_API void dt3_converter_free(dt3_converter* converter);

/* Makes `converter` ready for a new stream, whatever state its last one was
 * left in (finished, failed or half-way). NULL does nothing. */
DT3CONV_API void dt3_converter_reset(dt3_converter* converter);

/* Converts from `in` into `out`, moving both positions on.
 * With DT3_CONTINUE it converts all of `in` that `out` has room for and
 * returns DT3_OK; it holds nothing back, so all bytes written so far form a
 * prefix of the whole conversion. With DT3_FINISH, `in` is the last piece:
 * it returns DT3_STREAM_END once the whole conversion is out, or DT3_OK when
 * `out` ran out of room first (call again with more room and DT3_FINISH).
 * Once a DT3_FINISH call has taken all of `in`, the input has ended: a later
 * call is DT3_FINISH with no more input, else DT3_ERROR_ARGUMENT.
 * After DT3_STREAM_END every call but reset returns DT3_ERROR_FINISHED.
 * DT3_ERROR_ARGUMENT for a null pointer, a position past its size or an
 * unknown `op`; nothing is moved then. */
DT3CONV_API int dt3_convert_stream(dt3_converter* converter, dt3_out_buffer* out, dt3_in_buffer* in,
                                   dt3_end_op op);

/* Returns the most bytes the conversion of `input_size` bytes can take: 7 for
 * 0 to 5 bytes, else input_size + 1 (SIZE_MAX when that would overflow). */
DT3CONV_API size_t dt3_converted_size_bound(size_t input_size);

/* Converts the `in_size` bytes at `in` into `out`, which has room for
 * `out_capacity`, and stores the length written in `*out_size`. Returns
 * DT3_OK, DT3_ERROR_NO_ROOM when the conversion does not fit (the contents
 * of `out` and `*out_size` are then unspecified), or DT3_ERROR_ARGUMENT for a
 * null pointer (`in` may be NULL when `in_size` is 0). Uses no memory of its
 * own. */
DT3CONV_API int dt3_convert_buffer(const void* in, size_t in_size, void* out, size_t out_capacity,
                                   size_t* out_size);

/* Flags of dt3_file_options. */
#define DT3_FILE_WHOLE 0x1u      /* write a temporary beside the output, renamed over it once whole */
#define DT3_FILE_SYNC 0x2u       /* the output reaches stable storage before success */
#define DT3_FILE_NO_THREADS 0x4u /* convert on the calling thread alone */

/* How dt3_convert_file converts. Set `size` to sizeof(dt3_file_options), so
 * that later versions, which may add fields at the end, know what they got. */
typedef struct dt3_file_options {
    size_t size;
    unsigned flags; /* DT3_FILE_* ORed; 0, as NULL options give, updates in place */
} dt3_file_options;

/* Which file a failure of dt3_convert_file was met on. */
typedef enum dt3_file_side {
    DT3_SIDE_NONE = 0,
    DT3_SIDE_INPUT = 1,
    DT3_SIDE_OUTPUT = 2
} dt3_file_side;

/* What dt3_convert_file did. Set `size` to sizeof(dt3_file_result). */
typedef struct dt3_file_result {
    size_t size;
    int status;                  /* as returned */
    int system_error;            /* the errno value of a DT3_ERROR_SYSTEM, else 0 */
    dt3_file_side side;          /* the file the failure was met on */
    unsigned long long read;     /* input bytes converted */
    unsigned long long written;  /* output bytes written (on failure, made before it) */
    int output_incomplete;       /* nonzero when a failure left an output updated in
                                    place holding part of the conversion */
} dt3_file_result;

/* Converts the file `input` into the file `output`, names in the system's
 * encoding (UTF-8 on Windows). The input must be a regular file and is read
 * up to its length at open; the output is created if missing, else updated
 * in place and cut to the length written, or with DT3_FILE_WHOLE replaced
 * whole. The same file as both is refused. `options` and `result` may each be
 * NULL. Returns DT3_OK, or a negative status, which `result` details; a
 * failed whole output leaves the old output as it was. */
DT3CONV_API int dt3_convert_file(const char* input, const char* output,
                                 const dt3_file_options* options, dt3_file_result* result);

/* Returns a short English text for `status`, never NULL ("unknown status"
 * for a value that names none). */
DT3CONV_API const char* dt3_status_text(int status);

/* Returns the library's version as DT3CONV_VERSION_NUMBER gives it. */
DT3CONV_API unsigned dt3_version_number(void);

/* Returns the library's version as text, "1.1.0". */
DT3CONV_API const char* dt3_version_text(void);

/* Returns the name of the kernel that converts on this processor: "avx512bw",
 * "avx2", "sse2", "neon" or "portable". */
DT3CONV_API const char* dt3_kernel_name(void);

#ifdef __cplusplus
}
#endif

#endif /* DT3CONV_H */
