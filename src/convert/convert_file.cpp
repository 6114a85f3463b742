#include "convert_file.h"

#include <atomic>

#include "byte_file.h"
#include "token_rewriter.h"

static_assert(2 * MOST_CONVERTERS <= CHANNEL_COUNT, "each converter holds two channels");

namespace {

// Which pairs of channels a converter holds: pair `i` is channels 2i + 1
// (the input) and 2i + 2 (the output). A pair is taken and given back with
// acquire and release, so that a converter on one thread finds the channels
// as the converter before it, on another, closed them.
std::atomic<bool> pair_held[MOST_CONVERTERS];

}  // namespace

bool open_converter(Converter& converter, RewriteKernel kernel) {
    for (int pair = 0; pair < MOST_CONVERTERS; ++pair) {
        if (!pair_held[pair].exchange(true, std::memory_order_acquire)) {
            converter = Converter{2 * pair + 1, 2 * pair + 2, kernel};
            return true;
        }
    }
    return false;
}

void close_converter(Converter& converter) {
    const int pair = (converter.input - 1) / 2;
    if (converter.input > 0 && pair < MOST_CONVERTERS) {
        pair_held[pair].store(false, std::memory_order_release);
    }
    converter = Converter{};
}

bool convert_file(const Converter& converter, const Conversion& job, MessageLine& message,
                  long long* bytes) {
    const int input = converter.input;
    const int output = converter.output;
    if (bytes != nullptr) {
        *bytes = 0;
    }
    const FileStatus input_opened =
        job.from_standard_input ? open_standard_input(input)
                                : open_input_file_in(input, job.folder, job.input_name + job.leaf);
    if (input_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.input_name, error_text(file_error(input)));
        return false;
    }
    if (bytes != nullptr && file_length(input) > 0) {
        *bytes = file_length(input);
    }
    const FileStatus output_opened =
        job.to_standard_output
            ? open_standard_output(output)
            : open_output_file_in(output, job.folder, job.output_name + job.leaf);
    if (output_opened != FILE_SUCCESS) {
        add_failure(message, job.program, job.output_name, error_text(file_error(output)));
        (void)close_byte_file(input);
        return false;
    }
    if (same_file(input, output)) {
        add_same_file(message, job);
        (void)close_byte_file(output);
        (void)close_byte_file(input);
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

bool finish_conversion(const Converter& converter, const Conversion& job, MessageLine& message,
                       bool whole) {
    const int input = converter.input;
    const int output = converter.output;
    rewrite_tokens(input, output, converter.kernel);

    // The output is written out, cut and closed before the outcome is known,
    // so that a failure of its last buffered write is reported too.
    bool written = (job.sync ? sync_byte_file(output) : flush_and_truncate(output)) == FILE_SUCCESS;
    written = close_byte_file(output) == FILE_SUCCESS && written;
    // One line, for the failure that came first: a read that fails after the
    // output did, or the reverse, adds nothing the first did not say.
    const bool read_failed = file_error(input) != 0 && (written || failed_before(input, output));
    (void)close_byte_file(input);
    if (read_failed) {
        add_failure(message, job.program, job.input_name, error_text(file_error(input)));
        if (!whole) {
            add_text(message, " (");
            add_name(message, job.output_name);
            add_text(message, " is incomplete)");
        }
        return false;
    }
    if (!written) {
        add_failure(message, job.program, job.output_name, error_text(file_error(output)));
        return false;
    }
    return true;
}
