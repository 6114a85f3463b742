// dt3conv BASE...: converts BASE.dt into BASE.dt3.
//
// All arguments, joined by single spaces, form BASE. Success is silent with
// exit status 0; every failure prints one line on standard error and ends
// with exit status 1, in one of these forms:
//   dt3conv: FILE: reason
//   dt3conv: BASE.dt: reason (BASE.dt3 is incomplete)
//   dt3conv: BASE.dt and BASE.dt3 are the same file
//   dt3conv: Cannot allocate memory
// A name holding a control character is quoted as a shell would read it
// back ('a'$'\n''b.dt'), so that the message stays one line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base_name.h"
#include "channel_table.h"
#include "convert_file.h"
#include "exit_status.h"
#include "message_line.h"
#include "platform/file_error.h"
#include "platform/process.h"

namespace {

constexpr const char* PROGRAM = "dt3conv";

// Writes `message` and ends the process with EXIT_STATUS_FAILURE.
[[noreturn]] void fail(MessageLine& message) {
    (void)write_line(message, stderr, PROGRAM);
    std::exit(EXIT_STATUS_FAILURE);
}

// The name of the base name given by the command line followed by
// `extension`; ends the process with a message when there is no memory.
char* file_name(int argc, char* argv[], const char* extension) {
    char* name = base_name(argc, argv, extension);
    if (name == nullptr) {
        MessageLine message{};
        message.out_of_memory = true;
        fail(message);
    }
    return name;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A closed standard descriptor would be taken by the first file opened,
    // and a message meant for standard error would be written into that file.
    const char* device = nullptr;
    const int error = platform_open_standard_streams(device);
    MessageLine message{};
    if (error != 0) {
        add_failure(message, PROGRAM, device, error_text(error));
        fail(message);
    }
    if (platform_utf8_arguments(argc, argv) != 0) {
        message.out_of_memory = true;
        fail(message);
    }
    platform_ignore_file_size_signal();
    // Closes the channels when the run ends early.
    (void)std::atexit(close_all_files);

    const char* input_name = file_name(argc, argv, ".dt");
    const char* output_name = file_name(argc, argv, ".dt3");
    const Conversion job{.input_name = input_name,
                         .output_name = output_name,
                         .program = PROGRAM,
                         .sync = false,
                         .from_standard_input = false,
                         .to_standard_output = false};
    // The one conversion, on the process's channels: the input on the lowest
    // free one (1), then the output on the lowest free one after the input's
    // open (2), both by their side's rule.
    const int input = reserve_channel();
    if (open_byte_file(input, input_name, OPEN_AS_INPUT) != FILE_SUCCESS) {
        add_failure(message, PROGRAM, input_name, error_text(file_error(channel(input))));
        fail(message);
    }
    const int output = reserve_channel();
    if (open_byte_file(output, output_name, OPEN_AS_OUTPUT) != FILE_SUCCESS) {
        add_failure(message, PROGRAM, output_name, error_text(file_error(channel(output))));
        fail(message);
    }
    const Converter converter{
        .input = &channel(input), .output = &channel(output), .kernel = chosen_kernel().rewrite};
    if (!convert_opened(converter, job, message)) {
        fail(message);
    }
    std::exit(EXIT_STATUS_SUCCESS);
}
