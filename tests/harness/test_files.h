// Helpers shared by the unit tests: a fresh temporary folder per test, whole
// files read and written as byte vectors, running a check as an unprivileged
// user where the tests run as root, and a command line made of strings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

using Bytes = std::vector<unsigned char>;

// Writes `content` to `path`, replacing the file.
void write_file(const std::filesystem::path& path, const Bytes& content);

// Returns the whole content of `path` (empty if it cannot be read).
Bytes read_file(const std::filesystem::path& path);

// The words of `words` as a command line's vector: a pointer to each one's
// bytes, valid while `words` is not changed.
std::vector<char*> command_line(std::vector<std::string>& words);

// Removes every write permission of `path`.
void make_read_only(const std::filesystem::path& path);

// Runs `check` where permission bits are obeyed: directly for an ordinary
// user, in a child process switched to an unprivileged user for root (which
// permission bits do not stop). Returns true when `check` returned true.
bool run_unprivileged(const std::function<bool()>& check);

// Sets a file-size limit for the test process, with SIGXFSZ ignored, so that
// a write beyond it fails with EFBIG; the destructor lifts both again.
#if !defined(_WIN32)
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        (void)getrlimit(RLIMIT_FSIZE, &previous);
        rlimit lowered = previous;
        lowered.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0) << "cannot set a file-size limit";
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        (void)setrlimit(RLIMIT_FSIZE, &previous);
        (void)std::signal(SIGXFSZ, previous_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previous_handler)(int) = SIG_DFL;
};
#endif

// Makes the file `path` the process's standard input (descriptor 0) while
// it lives, and gives the one before back at its end.
class StandardInputFrom {
public:
    explicit StandardInputFrom(const std::filesystem::path& path);
    ~StandardInputFrom();
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int previous = -1;
};

// One row of the table of format cases (tests/harness/format_cases.txt).
struct FormatCase {
    std::string name;
    Bytes input;
    Bytes expected;
};

// The rows of tests/harness/format_cases.txt (its path built in as
// DT3CONV_FORMAT_CASES), in order; a test fails when the table cannot be read
// or a row is malformed.
std::vector<FormatCase> format_cases();

// A test fixture with its own empty folder, entered as the working
// directory, and every channel closed before and after each test.
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path folder;

private:
    std::filesystem::path previous;
};
