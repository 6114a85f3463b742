// Differential fuzzer: each input is the content of a ".dt" file, converted
// through the conversion both programs call, by every kernel this processor
// has, and through the library's buffer and stream calls, the stream in
// pieces of random sizes into random room, and compared byte for byte with
// the reference and with the output length rule; after each piece the bytes
// streamed must be a prefix of the reference's. Any difference aborts. The
// fuzz build gives channels small windows, so that inputs cross the ends of
// windows and of the kernels' blocks often.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert_file.h"
#include "dt3conv.h"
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

// A seed made of the input's bytes (FNV-1a), so that each input is split the
// same way every time it runs.
std::uint32_t seed_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261U;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619U;
    }
    return hash;
}

// A piece's size or a room's, from `random`: often 0 to 3 bytes, to split
// the header and the tokens everywhere, else up to `most`.
std::size_t random_size(std::minstd_rand& random, std::size_t most) {
    const std::size_t size = random() % 2 == 0 ? random() % 4 : random() % (most + 1);
    return size < most ? size : most;
}

// Streams `data` through a converter in random pieces into random room,
// checking the bytes out against `expected` after every call.
void check_stream(const std::uint8_t* data, std::size_t size,
                  const std::vector<std::uint8_t>& expected) {
    dt3_converter* converter = dt3_converter_new();
    check(converter != nullptr, "no converter");
    std::minstd_rand random(seed_of(data, size));
    std::vector<std::uint8_t> out(expected.size() + 64);
    dt3_out_buffer room{out.data(), 0, 0};
    std::size_t taken = 0;
    bool ending = false;  // a finish took the last piece: only finishes follow
    int status = DT3_OK;
    // Each call takes or writes a byte, or ends the stream: a bound on the
    // calls that no conversion reaches.
    for (std::size_t calls = 0; status == DT3_OK; ++calls) {
        check(calls <= 4 * (size + expected.size()) + 64, "the stream makes no progress");
        const std::size_t piece = random_size(random, size - taken);
        room.size = room.pos + random_size(random, out.size() - room.pos);
        const dt3_end_op op =
            ending || (taken + piece == size && random() % 2 == 0) ? DT3_FINISH : DT3_CONTINUE;
        dt3_in_buffer in{data + taken, piece, 0};
        status = dt3_convert_stream(converter, &room, &in, op);
        taken += in.pos;
        ending = op == DT3_FINISH && taken == size;
        check(status == DT3_OK || (op == DT3_FINISH && status == DT3_STREAM_END),
              "a stream call failed");
        check(room.pos <= expected.size() &&
                  std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(room.pos),
                             expected.begin()),
              "the bytes streamed are not a prefix of the conversion");
        // Held back nothing: each byte taken gave one out.
        check(op == DT3_FINISH || room.pos == taken, "a continue held bytes back");
    }
    check(taken == size && room.pos == expected.size(), "the stream ended short of the conversion");
    dt3_converter_free(converter);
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
    std::vector<std::uint8_t> whole(dt3_converted_size_bound(size));
    std::size_t whole_size = 0;
    check(dt3_convert_buffer(data, size, whole.data(), whole.size(), &whole_size) == DT3_OK,
          "the buffer call failed");
    whole.resize(whole_size);
    check(whole == expected, "the buffer call differs from the reference");
    check_stream(data, size, expected);

    for (const KernelVersion& version : available_kernels()) {
        // An existing, longer output must not leave a stale tail.
        std::FILE* stale = std::fopen(output_name.c_str(), "wb");
        check(stale != nullptr, "cannot write the stale output");
        for (std::size_t i = 0; i < size + 3; ++i) {
            (void)std::fputc(0xEE, stale);
        }
        check(std::fclose(stale) == 0, "cannot write the stale output");

        ConverterFiles* files = make_converter_files();
        check(files != nullptr, "no converter");
        const Conversion job{.input_name = input_name.c_str(),
                             .output_name = output_name.c_str(),
                             .program = "fuzz_convert",
                             .sync = false,
                             .from_standard_input = false,
                             .to_standard_output = false};
        MessageLine message{};
        const bool converted = convert_file(converter_on(*files, version.rewrite), job, message);
        free_converter_files(files);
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
