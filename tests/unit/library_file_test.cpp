// The library's file call beyond the faults dt3conv's tests provoke (those
// run against it through file_interface_driver.cpp): its records, each way
// of writing, a whole output that fails, and many converters at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "byte_file.h"
#include "dt3conv.h"
#include "fuzz/reference.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using LibraryFileTest = InTempFolder;

// Returns a result record ready for a call.
dt3_file_result fresh_result() {
    dt3_file_result result{};
    result.size = sizeof result;
    return result;
}

// Returns options with `flags`.
dt3_file_options options_with(unsigned flags) {
    dt3_file_options options{};
    options.size = sizeof options;
    options.flags = flags;
    return options;
}

// Bytes of an input written behind where the build's outputs are written
// behind from a few MiB on (ThreadSanitizer's, the fuzzer's); elsewhere a
// smaller one, which converts the same way.
constexpr std::size_t LARGE_INPUT = WRITE_BEHIND_FROM <= std::int64_t{4} * 1048576
                                        ? static_cast<std::size_t>(WRITE_BEHIND_FROM) + 1000
                                        : 300000;

// `count` random bytes, the last one a lead whose operand is missing.
Bytes random_input(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    bytes.back() = 0x85;
    return bytes;
}

// A record of an unknown size is refused before anything is touched, and
// so are missing names and unknown flags; NULL options and result are the
// defaults and nothing to report.
TEST_F(LibraryFileTest, ItsRecordsAndArgumentsAreChecked) {
    const Bytes input = {0x48, 0x44, 0x52, 0x30, 0x31, 0x85};
    write_file("t.dt", input);
    dt3_file_result result = fresh_result();
    result.size = sizeof result - 1;
    EXPECT_EQ(dt3_convert_file("t.dt", "t.dt3", nullptr, &result), DT3_ERROR_OPTIONS);
    EXPECT_EQ(result.size, sizeof result - 1) << "a result of an unknown size was written";

    dt3_file_options options = options_with(0);
    options.size = sizeof options + 8;
    result = fresh_result();
    EXPECT_EQ(dt3_convert_file("t.dt", "t.dt3", &options, &result), DT3_ERROR_OPTIONS);
    EXPECT_EQ(result.status, DT3_ERROR_OPTIONS);
    const dt3_file_options unknown = options_with(0x100);
    EXPECT_EQ(dt3_convert_file("t.dt", "t.dt3", &unknown, nullptr), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_file(nullptr, "t.dt3", nullptr, nullptr), DT3_ERROR_ARGUMENT);
    EXPECT_EQ(dt3_convert_file("t.dt", nullptr, nullptr, nullptr), DT3_ERROR_ARGUMENT);
    EXPECT_FALSE(fs::exists("t.dt3")) << "a refused call made the output";

    EXPECT_EQ(dt3_convert_file("t.dt", "t.dt3", nullptr, nullptr), DT3_OK);
    EXPECT_EQ(read_file("t.dt3"), reference_convert(input.data(), input.size()));
}

// Every way of writing gives the whole conversion over an older, longer
// output, in a folder of its own too, and says how much it read and wrote.
TEST_F(LibraryFileTest, EveryWayOfWritingGivesTheConversionAndItsLengths) {
    const unsigned ways[] = {0, DT3_FILE_WHOLE, DT3_FILE_SYNC, DT3_FILE_NO_THREADS,
                             DT3_FILE_WHOLE | DT3_FILE_SYNC | DT3_FILE_NO_THREADS};
    const Bytes input = random_input(LARGE_INPUT, 3);
    const Bytes expected = reference_convert(input.data(), input.size());
    fs::create_directory("sub");
    write_file("sub/t.dt", input);
    for (const unsigned flags : ways) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        write_file("sub/t.dt3", Bytes(input.size() + 100, 0xEE));
        const dt3_file_options options = options_with(flags);
        dt3_file_result result = fresh_result();
        ASSERT_EQ(dt3_convert_file("sub/t.dt", "sub/t.dt3", &options, &result), DT3_OK);
        EXPECT_EQ(result.status, DT3_OK);
        EXPECT_EQ(result.side, DT3_SIDE_NONE);
        EXPECT_EQ(result.system_error, 0);
        EXPECT_EQ(result.read, input.size());
        EXPECT_EQ(result.written, expected.size());
        EXPECT_EQ(result.output_incomplete, 0);
        EXPECT_EQ(read_file("sub/t.dt3"), expected);
        // Nothing left beside the output but the two files.
        EXPECT_EQ(std::distance(fs::directory_iterator("sub"), fs::directory_iterator{}), 2);
    }
}

// Input and output one file are refused either way, the file left as it was.
TEST_F(LibraryFileTest, OneFileAsBothIsRefusedEitherWay) {
    const Bytes input = {0x48, 0x44, 0x52, 0x30, 0x31, 0x9F, 0x01};
    write_file("t.dt", input);
    fs::create_hard_link("t.dt", "t.dt3");
    for (const unsigned flags : {0U, static_cast<unsigned>(DT3_FILE_WHOLE)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const dt3_file_options options = options_with(flags);
        dt3_file_result result = fresh_result();
        EXPECT_EQ(dt3_convert_file("t.dt", "t.dt3", &options, &result), DT3_ERROR_SAME_FILE);
        EXPECT_EQ(result.status, DT3_ERROR_SAME_FILE);
        EXPECT_EQ(read_file("t.dt"), input);
    }
}

// The names are UTF-8 on every system, on Windows too whatever its code
// page: a name of other scripts converts in place and whole, beside a folder
// of that name.
TEST_F(LibraryFileTest, NamesAreUtf8OnEverySystem) {
    const std::u8string folder_name = u8"\u0434\u0430\u043d\u043d\u044b\u0435";
    const std::u8string base = folder_name + u8"/\u6570\u636e \U0001F600 e\u0301";
    const fs::path input_path(base + u8".dt");
    const fs::path output_path(base + u8".dt3");
    fs::create_directory(fs::path(folder_name));
    const Bytes input = random_input(5000, 9);
    write_file(input_path, input);
    const std::u8string input_name = base + u8".dt";
    const std::u8string output_name = base + u8".dt3";
    for (const unsigned flags : {0U, static_cast<unsigned>(DT3_FILE_WHOLE)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        fs::remove(output_path);
        const dt3_file_options options = options_with(flags);
        EXPECT_EQ(
            dt3_convert_file(reinterpret_cast<const char*>(input_name.c_str()),
                             reinterpret_cast<const char*>(output_name.c_str()), &options, nullptr),
            DT3_OK);
        EXPECT_EQ(read_file(output_path), reference_convert(input.data(), input.size()));
    }
}

#if !defined(_WIN32)
// A write that fails (here beyond a file-size limit) leaves a whole output's
// old file exactly as it was and no temporary beside it; in place, the
// output holds what the system took of the conversion, and says so.
TEST_F(LibraryFileTest, AFailedWholeOutputLeavesTheOldOneAsItWas) {
    const Bytes input = random_input(300000, 5);
    const Bytes expected = reference_convert(input.data(), input.size());
    const Bytes old = {0x01, 0x02, 0x03};
    write_file("t.dt", input);
    const rlim_t limit = rlim_t{100} * 1024;
    for (const unsigned flags : {0U, static_cast<unsigned>(DT3_FILE_WHOLE)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        write_file("t.dt3", old);
        const dt3_file_options options = options_with(flags);
        dt3_file_result result = fresh_result();
        int status = DT3_OK;
        {
            const FileSizeLimit limited(limit);
            status = dt3_convert_file("t.dt", "t.dt3", &options, &result);
        }
        EXPECT_EQ(status, DT3_ERROR_SYSTEM);
        EXPECT_EQ(result.system_error, EFBIG);
        EXPECT_EQ(result.side, DT3_SIDE_OUTPUT);
        EXPECT_EQ(result.read, input.size());
        if (flags == DT3_FILE_WHOLE) {
            EXPECT_EQ(result.output_incomplete, 0);
            EXPECT_EQ(read_file("t.dt3"), old);
        } else {
            EXPECT_NE(result.output_incomplete, 0);
            EXPECT_EQ(
                read_file("t.dt3"),
                Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(limit)));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator{}), 2)
            << "a temporary was left";
    }
}
#endif

// More converters than the 127 a table of channels would give, on 8
// threads, each alive through the whole run and converting its own streams
// in pieces, beside the file calls each thread makes: none shares state with
// another (run under ThreadSanitizer in its build).
TEST_F(LibraryFileTest, ManyConvertersConvertAtOnce) {
    constexpr int THREADS = 8;
    constexpr std::size_t CONVERTERS_EACH = 20;
    constexpr int ROUNDS = 3;
    std::atomic<int> failures{0};
    // Every thread's converters are made before any is used, and freed after
    // all are done: all of them live at once.
    std::atomic<int> made{0};
    std::atomic<int> done{0};
    const auto wait_for_all = [](const std::atomic<int>& count) {
        while (count.load() < THREADS) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failures, &made, &done, &wait_for_all] {
            std::vector<dt3_converter*> converters(CONVERTERS_EACH);
            for (dt3_converter*& converter : converters) {
                converter = dt3_converter_new();
                if (converter == nullptr) {
                    ++failures;
                    return;
                }
            }
            ++made;
            wait_for_all(made);
            // Appended, not built with operator+, which trips a false
            // -Wrestrict in GCC 12.
            std::string input_name = "f";
            input_name += std::to_string(t);
            std::string output_name = input_name;
            input_name += ".dt";
            output_name += ".dt3";
            for (int round = 0; round < ROUNDS; ++round) {
                const auto seed = static_cast<unsigned>(t * ROUNDS + round);
                // Streams, every converter one piece at a time in turn.
                const Bytes input = random_input(5000 + static_cast<std::size_t>(seed) * 7, seed);
                const Bytes expected = reference_convert(input.data(), input.size());
                std::vector<Bytes> outs(CONVERTERS_EACH, Bytes(expected.size()));
                std::vector<dt3_out_buffer> rooms(CONVERTERS_EACH);
                std::vector<dt3_in_buffer> ins(CONVERTERS_EACH);
                for (std::size_t c = 0; c < CONVERTERS_EACH; ++c) {
                    rooms[c] = dt3_out_buffer{outs[c].data(), outs[c].size(), 0};
                    ins[c] = dt3_in_buffer{input.data(), 0, 0};
                }
                for (std::size_t end = 0; end <= input.size(); end += 1 + end % 97) {
                    for (std::size_t c = 0; c < CONVERTERS_EACH; ++c) {
                        ins[c].size = end;
                        if (dt3_convert_stream(converters[c], &rooms[c], &ins[c], DT3_CONTINUE) !=
                            DT3_OK) {
                            ++failures;
                        }
                    }
                }
                for (std::size_t c = 0; c < CONVERTERS_EACH; ++c) {
                    ins[c].size = input.size();
                    if (dt3_convert_stream(converters[c], &rooms[c], &ins[c], DT3_FINISH) !=
                            DT3_STREAM_END ||
                        outs[c] != expected) {
                        ++failures;
                    }
                    dt3_converter_reset(converters[c]);
                }
                // A file, written behind in its turn, within the process's
                // cap of writer threads.
                const Bytes large = random_input(LARGE_INPUT + std::size_t{4096} * seed, seed);
                std::FILE* file = std::fopen(input_name.c_str(), "wb");
                if (file == nullptr ||
                    std::fwrite(large.data(), 1, large.size(), file) != large.size() ||
                    std::fclose(file) != 0) {
                    ++failures;
                    continue;
                }
                const dt3_file_options options = options_with(round == 1 ? DT3_FILE_WHOLE : 0);
                if (dt3_convert_file(input_name.c_str(), output_name.c_str(), &options, nullptr) !=
                        DT3_OK ||
                    read_file(output_name) != reference_convert(large.data(), large.size())) {
                    ++failures;
                }
            }
            ++done;
            wait_for_all(done);
            for (dt3_converter* converter : converters) {
                dt3_converter_free(converter);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
