/*
 * Runs a single conversion into standard output and gives its outcome as an exit status. The
 * refusals that need no converter come first: closed descriptors, then the input's name, then a
 * terminal as output. Only after them are the converter's files made and handed to convert_file,
 * whose failure is read back from both the message and those files.
 */
#include "filter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "byte_file.h"
#include "convert_file.h"
#include "message_line.h"
#include "output_name.h"
#include "platform/file_error.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/walk.h"
#include "token_kernel.h"

namespace {

// Writes "PROGRAM: NAME: reason". Returns EXIT_STATUS_FAILURE.
ExitStatus fail_with(const char* program, const char* name, const char* reason) {
    MessageLine message{};
    add_failure(message, program, name, reason);
    (void)write_line(message, stderr, program);
    return EXIT_STATUS_FAILURE;
}

}  // namespace

ExitStatus convert_to_standard_output(const Settings& settings, int operands, char* argv[],
                                      unsigned closed, const char* program) {
    // The count is tested first, so argv[1] is not compared when there is no operand.
    const bool from_standard_input = operands == 0 || std::strcmp(argv[1], "-") == 0;
    const char* input_name = from_standard_input ? "standard input" : argv[1];
    // The null device opened onto a closed descriptor is no stream given.
    if ((closed & 1U) != 0 && from_standard_input) {
        return fail_with(program, input_name, error_text(EBADF));
    }
    // Bit n stands for descriptor n: with `closed` at 1, a named input still goes ahead, while 2
    // is refused whatever the input.
    if ((closed & 2U) != 0) {
        return fail_with(program, "standard output", error_text(EBADF));
    }
    if (!from_standard_input && !ends_in_dt(input_name)) {
        EntryKind kind = ENTRY_OTHER;
        // The lookup only picks the reason: a name without .dt is refused even when the lookup
        // fails, and a folder whose name ends in .dt passes this check.
        const bool folder = platform_file_kind(input_name, kind) == 0 && kind == ENTRY_FOLDER;
        return fail_with(program, input_name,
                         folder ? error_text(EISDIR) : "Name does not end in .dt");
    }
    if (platform_is_terminal(stdout)) {
        return fail_with(program, "standard output",
                         "Is a terminal; redirect it to a file or a pipe");
    }
    MessageLine message{};
    ConverterFiles* files = make_converter_files();
    if (files == nullptr) {
        message.out_of_memory = true;
        (void)write_line(message, stderr, program);
        return EXIT_STATUS_FAILURE;
    }
    const Converter converter = converter_on(*files, chosen_kernel().rewrite);
    const Conversion job{.input_name = input_name,
                         .output_name = "standard output",
                         .program = program,
                         .sync = settings.sync,
                         .from_standard_input = from_standard_input,
                         .to_standard_output = true};
    if (!convert_file(converter, job, message)) {
        // A reader that has gone ends a filter as it ends cat: silently, by
        // the signal, unless the failure it met first was the input's.
        if (file_error(*converter.output) == EPIPE &&
            !failed_before(*converter.input, *converter.output)) {
            // Should this call return, the failure is reported like the others.
            platform_end_by_broken_pipe();
        }
        (void)write_line(message, stderr, program);
        // Freed no earlier, since the EPIPE test reads the errors kept in these files.
        free_converter_files(files);
        return EXIT_STATUS_FAILURE;
    }
    free_converter_files(files);
    return EXIT_STATUS_SUCCESS;
}
