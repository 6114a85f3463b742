// The whole conversion of BASE.dt into BASE.dt3, as dt3conv does it, with the
// kernel named on the command line, so that the benchmark can time each
// kernel through the channels and the file system:
//
//     bench_convert KERNEL BASE
//
// KERNEL is a name from available_kernels(). Exits 1 on any failure, 2 on a
// bad call.
#include <cstdio>
#include <cstring>
#include <string>

#include "byte_file.h"
#include "token_rewriter.h"

int main(int argc, char* argv[]) {
    const KernelVersion* kernel = nullptr;
    for (const KernelVersion& version : available_kernels()) {
        if (argc == 3 && std::strcmp(version.name, argv[1]) == 0) {
            kernel = &version;
        }
    }
    if (kernel == nullptr) {
        (void)std::fprintf(stderr,
                           "usage: bench_convert KERNEL BASE (KERNEL not on this processor?)\n");
        return 2;
    }
    const std::string input_name = std::string(argv[2]) + ".dt";
    const std::string output_name = std::string(argv[2]) + ".dt3";
    if (open_input_file(1, input_name.c_str()) != FILE_SUCCESS ||
        open_output_file(2, output_name.c_str()) != FILE_SUCCESS) {
        (void)std::fprintf(stderr, "bench_convert: cannot open %s or %s\n", input_name.c_str(),
                           output_name.c_str());
        return 1;
    }
    rewrite_tokens_with(1, 2, kernel->rewrite);
    const bool written =
        flush_and_truncate(2) == FILE_SUCCESS && close_byte_file(2) == FILE_SUCCESS;
    if (!written || file_error(1) != 0) {
        (void)std::fprintf(stderr, "bench_convert: %s\n",
                           error_text(written ? file_error(1) : file_error(2)));
        return 1;
    }
    close_all_files();
    return 0;
}
