/*
 * Takes one conversion job from its names to a result: true, or false with one line in the
 * message. convert_file opens both files and passes them to convert_opened, which turns away a
 * pair that is one file and otherwise goes on to finish_conversion. finish_conversion_but_output
 * and close_conversion_output split that ending in two for a caller that needs the output still
 * open in between. All three endings word their failures through report_outcome.
 */
#include "convert_file.h"

bool convert_file(const Converter& converter, const Conversion& job, MessageLine& message) {
    ByteFile& input = *converter.input;
    ByteFile& output = *converter.output;
    const FileStatus input_opened = job.from_standard_input
                                        ? open_standard_input(input)
                                        : open_input_file(input, nullptr, job.input_name);
    if (input_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.input_name, error_text(file_error(input)));
        return false;
    }
    const FileStatus output_opened = job.to_standard_output
                                         ? open_standard_output(output)
                                         : open_output_file(output, job.output_name);
    if (output_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.output_name, error_text(file_error(output)));
        (void)close_byte_file(input);
        return false;
    }
    return convert_opened(converter, job, message);
}

bool convert_opened(const Converter& converter, const Conversion& job, MessageLine& message) {
    // Asked of the open files, not of their names, and before the rewriting, which would otherwise
    // read from the file it is writing.
    if (same_file(*converter.input, *converter.output)) {
        add_same_file(message, job);
        (void)close_byte_file(*converter.output);
        (void)close_byte_file(*converter.input);
        return false;
    }
    return finish_conversion(converter, job, message, false);
}

void add_same_file(MessageLine& message, const Conversion& job) {
    add_text(message, job.program);
    add_text(message, ": ");
    add_name(message, job.input_name);
    add_text(message, " and ");
    add_name(message, job.output_name);
    add_text(message, " are the same file");
}

namespace {

// Adds to `message` the line of the failure of `outcome`, the end of `job`, as finish_conversion
// says it. Returns true when there is none.
bool report_outcome(const ConversionOutcome& outcome, const Conversion& job, MessageLine& message,
                    bool whole) {
    if (outcome.side == SIDE_INPUT) {
        add_failure(message, job.program, job.input_name, error_text(outcome.error));
        // With the names a.dt and a.dt3, a failed read ends in "(a.dt3 is incomplete)"; a caller
        // that passes `whole` gets the reason alone.
        if (!whole) {
            add_text(message, " (");
            add_name(message, job.output_name);
            add_text(message, " is incomplete)");
        }
        return false;
    }
    if (outcome.side == SIDE_OUTPUT) {
        add_failure(message, job.program, job.output_name, error_text(outcome.error));
        return false;
    }
    return true;
}

}  // namespace

bool finish_conversion(const Converter& converter, const Conversion& job, MessageLine& message,
                       bool whole) {
    return report_outcome(finish_files(converter, job.sync), job, message, whole);
}

bool finish_conversion_but_output(const Converter& converter, const Conversion& job,
                                  MessageLine& message) {
    return report_outcome(finish_files_but_output(converter, job.sync), job, message, true);
}

bool close_conversion_output(const Converter& converter, const Conversion& job,
                             MessageLine& message) {
    // A blank outcome has the side SIDE_NEITHER, the value 0, so close_output does close the file.
    // Only the output can fail here, so `whole` changes nothing.
    return report_outcome(close_output(converter, ConversionOutcome{}), job, message, true);
}
