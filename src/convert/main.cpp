// dt3conv BASE...: converts BASE.dt into BASE.dt3.
//
// All arguments, joined by single spaces, form BASE. Success is silent with
// exit status 0; every failure prints one line "dt3conv: FILE: reason" on
// standard error and ends with exit status 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base_name.h"
#include "byte_file.h"
#include "platform.h"
#include "token_rewriter.h"

namespace {

constexpr const char* PROGRAM = "dt3conv";

// Prints "dt3conv: NAME: reason" for `error` (as file_error gives it).
void report(const std::string& name, int error, const char* suffix = "") {
    (void)std::fprintf(stderr, "%s: %s: %s%s\n", PROGRAM, name.c_str(), error_text(error), suffix);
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
    // Closes the input, and the output too when the run ends early.
    (void)std::atexit(close_all_files);

    const std::string base = base_name(argc, argv);
    const std::string input_name = base + ".dt";
    const std::string output_name = base + ".dt3";

    const int input = reserve_channel();
    if (open_input_file(input, input_name.c_str()) != FILE_SUCCESS) {
        report(input_name, file_error(input));
        std::exit(EXIT_FAILURE);
    }
    const int output = reserve_channel();
    if (open_output_file(output, output_name.c_str()) != FILE_SUCCESS) {
        report(output_name, file_error(output));
        std::exit(EXIT_FAILURE);
    }
    if (same_file(input, output)) {
        (void)std::fprintf(stderr, "%s: %s and %s are the same file\n", PROGRAM, input_name.c_str(),
                           output_name.c_str());
        std::exit(EXIT_FAILURE);
    }

    rewrite_tokens(input, output);

    // The output is written out, truncated and closed here, not in the exit
    // handler, so that a failure of its last buffered write still sets the
    // status.
    bool failed = false;
    if (flush_and_truncate(output) != FILE_SUCCESS || close_byte_file(output) != FILE_SUCCESS) {
        report(output_name, file_error(output));
        failed = true;
    }
    if (file_error(input) != 0) {
        const std::string note = " (" + output_name + " is incomplete)";
        report(input_name, file_error(input), failed ? "" : note.c_str());
        failed = true;
    }
    std::exit(failed ? EXIT_FAILURE : EXIT_SUCCESS);
}
