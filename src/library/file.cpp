// The library's conversion of one file into another: the programs' rules
// (a regular input read to its length at open, no one file as both), on a
// converter of the call's own, with the output updated in place or, with
// DT3_FILE_WHOLE, written whole under a temporary name beside it and renamed
// over it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "conversion.h"
#include "dt3conv.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/outputs.h"
#include "platform/walk.h"
#include "token_kernel.h"

namespace {

constexpr unsigned KNOWN_FLAGS = DT3_FILE_WHOLE | DT3_FILE_SYNC | DT3_FILE_NO_THREADS;

// What one call holds, to be given back whatever happens.
struct FileCall {
    ConverterFiles* files;
    PlatformOutputFolder* folder;  // the output's folder (DT3_FILE_WHOLE)
    PlatformTemporary* temporary;  // the temporary made there, while it is held
    char* folder_name;
    dt3_file_result result;
};

// Sets the status of `call` for the failure `error` (an errno value or an
// ERROR_ code, as the byte files and the platform give them) met on `side`.
// Returns the status.
int fail(FileCall& call, dt3_file_side side, int error) {
    int status = DT3_ERROR_SYSTEM;
    int system_error = 0;
    if (error == ERROR_NOT_REGULAR) {
        status = DT3_ERROR_NOT_REGULAR;
    } else if (error == ERROR_SHRANK || error == ERROR_CHANGED) {
        status = DT3_ERROR_CHANGED;
    } else if (error == ENOMEM) {
        status = DT3_ERROR_MEMORY;
    } else if (error == ERROR_NOT_SEEKABLE) {
        system_error = ESPIPE;
    } else {
        system_error = error > 0 ? error : EINVAL;
    }
    call.result.status = status;
    call.result.system_error = system_error;
    call.result.side = side;
    return status;
}

// Takes the outcome of a conversion into the result of `call`; an output
// updated `in_place` is left incomplete by a failure. Returns the status.
int take_outcome(FileCall& call, const ConversionOutcome& outcome, bool in_place) {
    call.result.read = static_cast<unsigned long long>(outcome.read > 0 ? outcome.read : 0);
    call.result.written =
        static_cast<unsigned long long>(outcome.written > 0 ? outcome.written : 0);
    if (outcome.side == SIDE_NEITHER) {
        return DT3_OK;
    }
    call.result.output_incomplete = in_place ? 1 : 0;
    return fail(call, outcome.side == SIDE_INPUT ? DT3_SIDE_INPUT : DT3_SIDE_OUTPUT, outcome.error);
}

// The bytes of `name` before its last part: the folder it is in, up to its
// last separator, which a root keeps (0 for the current folder).
std::size_t folder_length(const char* name) {
    const std::size_t root = platform_root_length(name);
    std::size_t last = 0;
    for (std::size_t i = root; name[i] != 0; ++i) {
        if (platform_is_separator(name[i])) {
            last = i;
        }
    }
    return last > root ? last : root;
}

// The last part of `name`, its name in its folder ("" for a name that ends
// in a separator).
const char* leaf_of(const char* name) {
    const char* leaf = name + folder_length(name);
    while (platform_is_separator(*leaf)) {
        ++leaf;
    }
    return leaf;
}

// Opens the output of `call` whole: the folder of `output` held open, what
// stands at its name looked at, and a temporary made there on the output
// file of `converter` (or, for a device, the device itself, in place, and
// `in_place` set). Returns DT3_OK, or the status of the failure with the
// input closed.
int open_whole(FileCall& call, const Converter& converter, const char* output, bool& in_place) {
    const std::size_t length = folder_length(output);
    const char* leaf = leaf_of(output);
    int error = 0;
    call.folder_name = static_cast<char*>(std::malloc(length + 1));
    if (call.folder_name != nullptr) {
        std::memcpy(call.folder_name, output, length);
        call.folder_name[length] = 0;
        call.folder = platform_open_output_folder(call.folder_name, false, error);
    } else {
        error = ENOMEM;
    }
    OutputLook look{};
    if (call.folder != nullptr) {
        error = *leaf == 0 ? EISDIR : platform_look_at_output(call.folder, leaf, look);
    }
    if (error == 0 && look.kind != OUTPUT_MISSING &&
        same_file_as(*converter.input, look.identity)) {
        (void)close_byte_file(*converter.input);
        call.result.status = DT3_ERROR_SAME_FILE;
        return DT3_ERROR_SAME_FILE;
    }
    if (error == 0 && look.kind == OUTPUT_FOLDER) {
        error = EISDIR;
    } else if (error == 0 && look.kind == OUTPUT_OTHER) {
        error = ERROR_NOT_SEEKABLE;
    }
    // A device is written in place: it cannot be renamed over.
    in_place = look.kind == OUTPUT_DEVICE;
    FileStatus opened = FILE_OPEN_FAILED;
    if (error == 0 && in_place) {
        opened = open_output_file(*converter.output, output);
        error = opened == FILE_SUCCESS ? 0 : file_error(*converter.output);
    } else if (error == 0) {
        call.temporary = platform_new_temporary();
        FileFacts facts{};
        const PlatformFile temporary = call.temporary == nullptr
                                           ? PlatformFile{}
                                           : platform_make_temporary(call.folder, leaf, look, true,
                                                                     call.temporary, error, facts);
        if (call.temporary == nullptr) {
            error = ENOMEM;
        } else if (platform_is_open(temporary)) {
            opened = open_output_on(*converter.output, temporary, facts);
            error = opened == FILE_SUCCESS ? 0 : file_error(*converter.output);
        }
    }
    if (opened != FILE_SUCCESS) {
        (void)close_byte_file(*converter.input);
        return fail(call, DT3_SIDE_OUTPUT, error);
    }
    return DT3_OK;
}

// Converts `input` into `output` by `flags` on files of `call`'s own.
// Returns the status, with the result of `call` filled in.
int convert(FileCall& call, const char* input, const char* output, unsigned flags) {
    call.files = make_converter_files();
    if (call.files == nullptr) {
        return fail(call, DT3_SIDE_NONE, ENOMEM);
    }
    const Converter converter = converter_on(*call.files, chosen_kernel().rewrite);
    if (open_input_file(*converter.input, nullptr, input) != FILE_SUCCESS) {
        return fail(call, DT3_SIDE_INPUT, file_error(*converter.input));
    }
    bool in_place = (flags & DT3_FILE_WHOLE) == 0;
    if (in_place) {
        if (open_output_file(*converter.output, output) != FILE_SUCCESS) {
            (void)close_byte_file(*converter.input);
            return fail(call, DT3_SIDE_OUTPUT, file_error(*converter.output));
        }
        if (same_file(*converter.input, *converter.output)) {
            (void)close_byte_file(*converter.output);
            (void)close_byte_file(*converter.input);
            call.result.status = DT3_ERROR_SAME_FILE;
            return DT3_ERROR_SAME_FILE;
        }
    } else {
        const int opened = open_whole(call, converter, output, in_place);
        if (opened != DT3_OK) {
            return opened;
        }
    }
    if ((flags & DT3_FILE_NO_THREADS) != 0) {
        write_on_caller_thread(*converter.output);
    }
    const bool sync = (flags & DT3_FILE_SYNC) != 0;
    // A temporary named while open is named by its own descriptor:
    // the byte file is closed only once the name is given (or the file given up).
    const bool named_open = call.temporary != nullptr && platform_named_while_open(call.temporary);
    const ConversionOutcome outcome =
        named_open ? finish_files_but_output(converter, sync) : finish_files(converter, sync);
    const int status = take_outcome(call, outcome, in_place);
    if (status != DT3_OK || call.temporary == nullptr) {
        return status;
    }
    int error = platform_replace_with_temporary(call.folder, call.temporary, leaf_of(output));
    if (error == 0 && sync) {
        error = platform_sync_folder(call.folder);
    }
    if (error != 0) {
        (void)close_byte_file(*converter.output);
        return fail(call, DT3_SIDE_OUTPUT, error);
    }
    return named_open ? take_outcome(call, close_output(converter, outcome), in_place) : DT3_OK;
}

}  // namespace

int dt3_convert_file(const char* input, const char* output, const dt3_file_options* options,
                     dt3_file_result* result) {
    if (result != nullptr && result->size != sizeof(dt3_file_result)) {
        return DT3_ERROR_OPTIONS;
    }
    FileCall call{};
    call.result.size = sizeof(dt3_file_result);
    int status = DT3_OK;
    if (options != nullptr && options->size != sizeof(dt3_file_options)) {
        status = DT3_ERROR_OPTIONS;
    } else if (input == nullptr || output == nullptr ||
               (options != nullptr && (options->flags & ~KNOWN_FLAGS) != 0)) {
        status = DT3_ERROR_ARGUMENT;
    } else {
        status = convert(call, input, output, options != nullptr ? options->flags : 0);
    }
    // The temporary's record goes; one still live is a failed conversion's,
    // removed with it (a temporary renamed into place is live no more).
    if (call.temporary != nullptr) {
        platform_remove_temporary(call.temporary);
        platform_free_temporary(call.temporary);
    }
    if (call.folder != nullptr) {
        platform_close_output_folder(call.folder);
    }
    std::free(call.folder_name);
    free_converter_files(call.files);
    call.result.status = status;
    if (result != nullptr) {
        *result = call.result;
    }
    return status;
}
