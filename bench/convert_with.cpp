// The whole conversion of BASE.dt into BASE.dt3, through the conversion
// dt3conv calls, with the kernel named on the command line, so that the benchmark can time each
// kernel through the channels and the file system:
//
//     bench_convert KERNEL BASE
//
// KERNEL is a name from available_kernels(). Exits 1 on any failure, 2 on a
// bad call.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert_file.h"
#include "message_line.h"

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
    ConverterFiles* files = make_converter_files();
    if (files == nullptr) {
        return 1;
    }
    const Conversion job{.input_name = input_name.c_str(),
                         .output_name = output_name.c_str(),
                         .program = "bench_convert",
                         .sync = false,
                         .from_standard_input = false,
                         .to_standard_output = false};
    MessageLine message{};
    const bool converted = convert_file(converter_on(*files, kernel->rewrite), job, message);
    free_converter_files(files);
    if (!converted) {
        (void)write_line(message, stderr, "bench_convert");
        return 1;
    }
    return 0;
}
