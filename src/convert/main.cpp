// dt3conv BASE...: converts BASE.dt into BASE.dt3.
//
// All arguments, joined by single spaces, form BASE. Success is silent with
// exit status 0; every failure prints one line "dt3conv: FILE: reason" on
// standard error and ends with exit status 1.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base_name.h"
#include "byte_file.h"
#include "platform.h"
#include "token_rewriter.h"

namespace {

constexpr const char* PROGRAM = "dt3conv";

// Prints "dt3conv: NAME: reason" for `error` (as file_error gives it).
void report(const char* name, int error) {
    (void)std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, name, error_text(error));
}

// The name of the base name given by the command line followed by
// `extension`; ends the process with a message when there is no memory.
char* file_name(int argc, char* argv[], const char* extension) {
    char* name = base_name(argc, argv, extension);
    if (name == nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error_text(ENOMEM));
        std::exit(EXIT_FAILURE);
    }
    return name;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A closed standard descriptor would be taken by the first file opened,
    // and a message meant for standard error would be written into that file.
    const char* device = nullptr;
    const int error = platform_open_standard_streams(device);
    if (error != 0) {
        report(device, error);
        std::exit(EXIT_FAILURE);
    }
    platform_report_file_size_limit();
    // Closes the input, and the output too when the run ends early.
    (void)std::atexit(close_all_files);

    const char* input_name = file_name(argc, argv, ".dt");
    const char* output_name = file_name(argc, argv, ".dt3");

    const int input = reserve_channel();
    if (open_input_file(input, input_name) != FILE_SUCCESS) {
        report(input_name, file_error(input));
        std::exit(EXIT_FAILURE);
    }
    const int output = reserve_channel();
    if (open_output_file(output, output_name) != FILE_SUCCESS) {
        report(output_name, file_error(output));
        std::exit(EXIT_FAILURE);
    }
    if (same_file(input, output)) {
        (void)std::fprintf(stderr, "%s: %s and %s are the same file\n", PROGRAM, input_name,
                           output_name);
        std::exit(EXIT_FAILURE);
    }

    rewrite_tokens(input, output);

    // The output is written out, truncated and closed here, not in the exit
    // handler, so that a failure of its last buffered write still sets the
    // status.
    const bool written =
        flush_and_truncate(output) == FILE_SUCCESS && close_byte_file(output) == FILE_SUCCESS;
    // One line, for the failure that came first: a read that fails after the
    // output did, or the reverse, adds nothing the first did not say.
    if (file_error(input) != 0 && (written || failed_before(input, output))) {
        (void)std::fprintf(stderr, "%s: %s: %s (%s is incomplete)\n", PROGRAM, input_name,
                           error_text(file_error(input)), output_name);
        std::exit(EXIT_FAILURE);
    }
    if (!written) {
        report(output_name, file_error(output));
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
}
