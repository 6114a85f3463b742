// The conversion of one open file into another, on a converter: the two byte
// files it converts on and the kernel it rewrites with. Rewrites, writes
// out (to stable storage when asked) and cuts the output, closes both and
// tells what came of it as a record, for a caller to report as it will: the
// programs in a line of standard error (convert_file.h), the library in its
// result record (dt3conv.h).
#pragma once

#include <cstdint>

#include "byte_file.h"
#include "token_kernel.h"

// What a converter converts on: two byte files, the input and the output,
// which no other converter uses while it does, and the kernel.
struct Converter {
    ByteFile* input;
    ByteFile* output;
    RewriteKernel kernel;
};

// Byte files of a converter's own, with the clock of their failures: no
// table of channels, so any number may be made.
struct ConverterFiles {
    ByteFile input;
    ByteFile output;
    FailureClock clock;
};

// Returns new converter files, neither open, or nullptr when there is no
// memory. Free them with free_converter_files.
ConverterFiles* make_converter_files();

// Frees `files`, neither open any longer. Null is left alone.
void free_converter_files(ConverterFiles* files);

// Returns a converter on `files`, rewriting with `kernel`.
Converter converter_on(ConverterFiles& files, RewriteKernel kernel);

// Which file a conversion failed on.
enum ConversionSide : unsigned char {
    SIDE_NEITHER,  // none: the conversion is whole
    SIDE_INPUT,
    SIDE_OUTPUT,
};

// What a conversion came to.
struct ConversionOutcome {
    ConversionSide side;   // the file of the failure that came first
    int error;             // its reason, an errno value or an ERROR_ code; 0 on success
    std::int64_t read;     // input bytes converted
    std::int64_t written;  // output bytes written, or on failure made before it was met
};

// Converts the open input of `converter` into its open output, a distinct
// file, writes the output out (to stable storage with `sync`), cuts it and
// closes both. Returns what came of it: on failure the side that failed
// first, the other's later failure adding nothing; a read that failed
// leaves the output a true prefix of the conversion.
ConversionOutcome finish_files(const Converter& converter, bool sync);

// As finish_files, but a conversion that succeeds leaves its output open, written out and cut,
// for close_output: a temporary that must be named while open is named in between. On failure
// both are closed.
ConversionOutcome finish_files_but_output(const Converter& converter, bool sync);

// Closes the output that finish_files_but_output left open with `outcome`. Returns `outcome`,
// or the close's failure on the output; an `outcome` of a failure is returned as it is.
ConversionOutcome close_output(const Converter& converter, ConversionOutcome outcome);

// Returns the outcome of a failed open of `file` on `side`, nothing read or
// written.
ConversionOutcome failed_open(const ByteFile& file, ConversionSide side);
