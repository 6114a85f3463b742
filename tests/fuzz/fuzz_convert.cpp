// Differential fuzzer: each input is the content of a ".dt" file, converted
// through the conversion both programs call, by every kernel this processor has, and compared
// byte for byte with the reference and with the output length rule. Any
// difference aborts. The fuzz build gives channels small windows, so that
// inputs cross the ends of windows and of the kernels' blocks often.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_file.h"
#include "message_line.h"
#include "reference.h"

namespace {

// The folder of the two files, made on first use under TMPDIR (or /tmp) and
// removed with them when the run ends by exit; a run that aborts keeps it.
std::string made_folder;

void remove_folder() {
    (void)std::remove((made_folder + "/f.dt").c_str());
    (void)std::remove((made_folder + "/f.dt3").c_str());
    (void)rmdir(made_folder.c_str());
}

std::string folder() {
    if (made_folder.empty()) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = temporary != nullptr && *temporary != 0 ? temporary : "/tmp";
        pattern += "/dt3conv-fuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        made_folder = pattern;
        (void)std::atexit(remove_folder);
    }
    return made_folder;
}

void check(bool condition, const char* what) {
    if (!condition) {
        (void)std::fprintf(stderr, "fuzz_convert: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> read_all(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    check(file != nullptr, "cannot read the output");
    int byte = 0;
    while ((byte = std::fgetc(file)) != EOF) {
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    (void)std::fclose(file);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input_name = folder() + "/f.dt";
    const std::string output_name = folder() + "/f.dt3";
    std::FILE* input = std::fopen(input_name.c_str(), "wb");
    check(input != nullptr && std::fwrite(data, 1, size, input) == size && std::fclose(input) == 0,
          "cannot write the input");
    const std::vector<std::uint8_t> expected = reference_convert(data, size);
    if (size <= 5) {
        check(expected.size() == 7, "an input of 5 bytes or fewer must give 7 bytes");
    } else {
        check(expected.size() == size || expected.size() == size + 1, "output length off");
    }
    for (const KernelVersion& version : available_kernels()) {
        // An existing, longer output must not leave a stale tail.
        std::FILE* stale = std::fopen(output_name.c_str(), "wb");
        check(stale != nullptr, "cannot write the stale output");
        for (std::size_t i = 0; i < size + 3; ++i) {
            (void)std::fputc(0xEE, stale);
        }
        check(std::fclose(stale) == 0, "cannot write the stale output");

        Converter converter{};
        check(open_converter(converter, version.rewrite), "no converter");
        const Conversion job{input_name.c_str(),
                             output_name.c_str(),
                             "fuzz_convert",
                             false,
                             nullptr,
                             0,
                             false,
                             false};
        MessageLine message{};
        const bool converted = convert_file(converter, job, message, nullptr);
        close_converter(converter);
        if (!converted) {
            (void)write_line(message, stderr, "fuzz_convert");
            check(false, "the conversion failed");
        }
        if (read_all(output_name) != expected) {
            (void)std::fprintf(stderr, "fuzz_convert: kernel %s\n", version.name);
            check(false, "output differs from the reference");
        }
    }
    return 0;
}
