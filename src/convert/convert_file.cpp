#include "convert_file.h"

#include "byte_file.h"
#include "token_rewriter.h"

bool convert_file(const Conversion& job, MessageLine& message, long long* bytes) {
    if (bytes != nullptr) {
        *bytes = 0;
    }
    const FileStatus input_opened = job.from_standard_input
                                        ? open_standard_input(job.input)
                                        : open_input_file(job.input, job.input_name);
    if (input_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.input_name, error_text(file_error(job.input)));
        return false;
    }
    if (bytes != nullptr && file_length(job.input) > 0) {
        *bytes = file_length(job.input);
    }
    const FileStatus output_opened = job.to_standard_output
                                         ? open_standard_output(job.output)
                                         : open_output_file(job.output, job.output_name);
    if (output_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.output_name, error_text(file_error(job.output)));
        (void)close_byte_file(job.input);
        return false;
    }
    if (same_file(job.input, job.output)) {
        add_text(message, job.program);
        add_text(message, ": ");
        add_name(message, job.input_name);
        add_text(message, " and ");
        add_name(message, job.output_name);
        add_text(message, " are the same file");
        (void)close_byte_file(job.output);
        (void)close_byte_file(job.input);
        return false;
    }

    rewrite_tokens(job.input, job.output);

    // The output is written out, cut and closed before the outcome is known,
    // so that a failure of its last buffered write is reported too.
    bool written =
        (job.sync ? sync_byte_file(job.output) : flush_and_truncate(job.output)) == FILE_SUCCESS;
    written = close_byte_file(job.output) == FILE_SUCCESS && written;
    // One line, for the failure that came first: a read that fails after the
    // output did, or the reverse, adds nothing the first did not say.
    const bool read_failed =
        file_error(job.input) != 0 && (written || failed_before(job.input, job.output));
    (void)close_byte_file(job.input);
    if (read_failed) {
        add_failure(message, job.program, job.input_name, error_text(file_error(job.input)));
        add_text(message, " (");
        add_name(message, job.output_name);
        add_text(message, " is incomplete)");
        return false;
    }
    if (!written) {
        add_failure(message, job.program, job.output_name, error_text(file_error(job.output)));
        return false;
    }
    return true;
}
