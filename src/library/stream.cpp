// The library's calls on memory: a converter and its stream, a whole buffer,
// and what the library says of itself. Every conversion goes through the
// engine's push step (token_engine.h), with the kernel chosen for this
// processor.
#include <cstdint>
#include <cstdlib>

#include "dt3conv.h"
#include "token_engine.h"
#include "token_kernel.h"

// A converter: the engine of its stream, and whether the stream has ended.
struct dt3_converter {
    TokenEngine engine;
    bool finished;  // DT3_STREAM_END was returned: only a reset goes on
};

namespace {

// Returns a converter's state at the start of a stream.
dt3_converter fresh_converter() {
    return dt3_converter{.engine = start_engine(chosen_kernel().rewrite), .finished = false};
}

// True when `in` is a piece a call may take: its bytes there when it has
// any, its position within them.
bool valid_input(const dt3_in_buffer* in) {
    return in != nullptr && in->pos <= in->size && (in->src != nullptr || in->size == 0);
}

// True when `out` is room a call may write into, as valid_input.
bool valid_output(const dt3_out_buffer* out) {
    return out != nullptr && out->pos <= out->size && (out->dst != nullptr || out->size == 0);
}

// The version as text, made of the header's numbers.
#define DT3CONV_TEXT(x) #x
#define DT3CONV_VERSION_OF(major, minor, patch) \
    DT3CONV_TEXT(major) "." DT3CONV_TEXT(minor) "." DT3CONV_TEXT(patch)
constexpr const char* VERSION_TEXT =
    DT3CONV_VERSION_OF(DT3CONV_VERSION_MAJOR, DT3CONV_VERSION_MINOR, DT3CONV_VERSION_PATCH);

}  // namespace

dt3_converter* dt3_converter_new(void) {
    auto* converter = static_cast<dt3_converter*>(std::malloc(sizeof(dt3_converter)));
    if (converter != nullptr) {
        *converter = fresh_converter();
    }
    return converter;
}

void dt3_converter_free(dt3_converter* converter) {
    std::free(converter);
}

void dt3_converter_reset(dt3_converter* converter) {
    if (converter != nullptr) {
        *converter = fresh_converter();
    }
}

int dt3_convert_stream(dt3_converter* converter, dt3_out_buffer* out, dt3_in_buffer* in,
                       dt3_end_op op) {
    if (converter == nullptr) {
        return DT3_ERROR_ARGUMENT;
    }
    if (converter->finished) {
        return DT3_ERROR_FINISHED;
    }
    if (!valid_input(in) || !valid_output(out) || (op != DT3_CONTINUE && op != DT3_FINISH)) {
        return DT3_ERROR_ARGUMENT;
    }
    TokenEngine& engine = converter->engine;
    // Once a finish has taken the last piece, more input would land after
    // the end bytes.
    if (engine.ending && (op != DT3_FINISH || in->pos < in->size)) {
        return DT3_ERROR_ARGUMENT;
    }
    auto* room = static_cast<unsigned char*>(out->dst);
    if (in->pos < in->size) {
        const std::size_t count =
            push_bytes(engine, static_cast<const unsigned char*>(in->src) + in->pos,
                       in->size - in->pos, room + out->pos, out->size - out->pos);
        in->pos += count;
        out->pos += count;
    }
    if (op == DT3_CONTINUE || in->pos < in->size) {
        return DT3_OK;
    }
    (void)end_input(engine);
    if (out->pos < out->size) {
        out->pos += push_end(engine, room + out->pos, out->size - out->pos);
    }
    if (!conversion_whole(engine)) {
        return DT3_OK;
    }
    converter->finished = true;
    return DT3_STREAM_END;
}

size_t dt3_converted_size_bound(size_t input_size) {
    if (input_size <= static_cast<std::size_t>(HEADER_LENGTH)) {
        return END_BYTES_AT_MOST;
    }
    return input_size == SIZE_MAX ? SIZE_MAX : input_size + 1;
}

int dt3_convert_buffer(const void* in, size_t in_size, void* out, size_t out_capacity,
                       size_t* out_size) {
    if (out_size == nullptr || (in == nullptr && in_size > 0) ||
        (out == nullptr && out_capacity > 0)) {
        return DT3_ERROR_ARGUMENT;
    }
    TokenEngine engine = start_engine(chosen_kernel().rewrite);
    auto* room = static_cast<unsigned char*>(out);
    std::size_t count = 0;
    if (in_size > 0) {
        count =
            push_bytes(engine, static_cast<const unsigned char*>(in), in_size, room, out_capacity);
    }
    if (count == in_size) {
        (void)end_input(engine);
        count += push_end(engine, room + count, out_capacity - count);
    }
    if (!conversion_whole(engine)) {
        *out_size = 0;
        return DT3_ERROR_NO_ROOM;
    }
    *out_size = count;
    return DT3_OK;
}

const char* dt3_status_text(int status) {
    switch (status) {
    case DT3_OK:
        return "Success";
    case DT3_STREAM_END:
        return "End of the stream";
    case DT3_ERROR_ARGUMENT:
        return "Invalid argument";
    case DT3_ERROR_NO_ROOM:
        return "Output buffer too small";
    case DT3_ERROR_FINISHED:
        return "Stream already ended";
    case DT3_ERROR_MEMORY:
        return "Cannot allocate memory";
    case DT3_ERROR_SYSTEM:
        return "System error";
    case DT3_ERROR_SAME_FILE:
        return "Input and output are the same file";
    case DT3_ERROR_NOT_REGULAR:
        return "Input is not a regular file";
    case DT3_ERROR_CHANGED:
        return "Input changed while it was read";
    case DT3_ERROR_OPTIONS:
        return "Options or result record of an unknown size";
    default:
        return "unknown status";
    }
}

unsigned dt3_version_number(void) {
    return DT3CONV_VERSION_NUMBER;
}

const char* dt3_version_text(void) {
    return VERSION_TEXT;
}

const char* dt3_kernel_name(void) {
    return chosen_kernel().name;
}
