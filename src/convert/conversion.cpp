/*
 * Runs one conversion over two open byte files and reduces its possible failures to a single
 * outcome. finish_files_but_output rewrites, writes out and cuts, then picks the side that failed
 * first; close_output closes the output and can still turn a success into a failure; finish_files
 * chains the two.
 */
#include "conversion.h"

#include <cstdlib>
#include <new>

#include "token_rewriter.h"

ConverterFiles* make_converter_files() {
    void* memory = std::malloc(sizeof(ConverterFiles));
    if (memory == nullptr) {
        return nullptr;
    }
    // Built in place on memory from malloc, so free_converter_files runs the destructor itself and
    // then calls std::free; delete would not match.
    auto* files = new (memory) ConverterFiles{};
    files->input = make_byte_file(&files->clock);
    files->output = make_byte_file(&files->clock);
    return files;
}

void free_converter_files(ConverterFiles* files) {
    if (files != nullptr) {
        files->~ConverterFiles();
        std::free(files);
    }
}

Converter converter_on(ConverterFiles& files, RewriteKernel kernel) {
    return Converter{.input = &files.input, .output = &files.output, .kernel = kernel};
}

ConversionOutcome finish_files_but_output(const Converter& converter, bool sync) {
    ByteFile& input = *converter.input;
    ByteFile& output = *converter.output;
    rewrite_tokens(input, output, converter.kernel);
    ConversionOutcome outcome{.side = SIDE_NEITHER,
                              .error = 0,
                              .read = file_position(input),
                              .written = file_position(output)};
    // The output is written out and cut before the outcome is known, so that
    // a failure of its last buffered write is reported too; one that failed
    // is closed at once.
    bool written = (sync ? sync_byte_file(output) : flush_and_truncate(output)) == FILE_SUCCESS;
    if (!written) {
        (void)close_byte_file(output);
    }
    // A read error counts unless the output failed earlier: a read that fails after a failed write
    // is reported as the output's failure. This is settled before the input is closed, so a
    // failure of that close cannot turn a success into a failure.
    const bool read_failed = file_error(input) != 0 && (written || failed_before(input, output));
    (void)close_byte_file(input);
    if (read_failed) {
        outcome.side = SIDE_INPUT;
        outcome.error = file_error(input);
        if (written) {
            (void)close_byte_file(output);
        }
    } else if (!written) {
        outcome.side = SIDE_OUTPUT;
        outcome.error = file_error(output);
    }
    return outcome;
}

ConversionOutcome close_output(const Converter& converter, ConversionOutcome outcome) {
    // A failed outcome means the output is already closed, so the side is tested first to keep it
    // from being closed twice.
    if (outcome.side == SIDE_NEITHER && close_byte_file(*converter.output) != FILE_SUCCESS) {
        outcome.side = SIDE_OUTPUT;
        outcome.error = file_error(*converter.output);
    }
    return outcome;
}

ConversionOutcome finish_files(const Converter& converter, bool sync) {
    return close_output(converter, finish_files_but_output(converter, sync));
}

ConversionOutcome failed_open(const ByteFile& file, ConversionSide side) {
    return ConversionOutcome{.side = side, .error = file_error(file), .read = 0, .written = 0};
}
