/*
 * Provides what the tests share: files read and written whole, a check run without root's rights,
 * the parsed format table and a temporary working folder. The table's path is fixed at start-up;
 * read_format_cases later cuts each row into a name and two hexadecimal fields with trimmed and
 * parse_hex. A malformed row becomes a test failure with its line number and is left out, while
 * reading goes on. InTempFolder moves the whole process into its folder, so SetUp notes the
 * earlier directory for TearDown.
 */
#include "test_files.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "byte_file.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Made absolute at start-up, before a test enters its own folder: a path with
// no drive is taken on the current drive on Windows, and under Wine the
// temporary folder is on another drive than the sources.
const fs::path FORMAT_CASES = [] {
    // The error_code overload does not throw, which during static initialisation would end the
    // program. On failure the path is empty, and read_format_cases reports it as unreadable.
    std::error_code ignored;
    return fs::absolute(DT3CONV_FORMAT_CASES, ignored);
}();

// Parses hexadecimal pairs separated by spaces into `bytes`; returns false for
// anything else.
bool parse_hex(const std::string& text, Bytes& bytes) {
    std::istringstream pairs(text);
    std::string pair;
    while (pairs >> pair) {
        unsigned value = 0;
        const char* end = pair.data() + pair.size();
        const auto [stop, error] = std::from_chars(pair.data(), end, value, 16);
        // "1ff" fits in unsigned and parses to its end, so only the length check keeps the cast
        // below from cutting it to one byte.
        if (pair.size() != 2 || error != std::errc() || stop != end) {
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// `text` without the spaces at its ends.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    // In "  a b " first is 2 and the last non-space is at 4, so 4 - 2 + 1 = 3 characters remain:
    // "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void write_file(const fs::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool run_unprivileged(const std::function<bool()>& check) {
#if defined(_WIN32)
    return check();
#else
    if (geteuid() != 0) {
        return check();
    }
    const pid_t child = fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(2);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent. Test failures
        // recorded in the child stay in its memory, so the result travels back as the exit status.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

std::vector<FormatCase> read_format_cases() {
    std::vector<FormatCase> cases;
    std::ifstream table(FORMAT_CASES, std::ios::binary);
    if (!table) {
        ADD_FAILURE() << "cannot read " << FORMAT_CASES;
        return cases;
    }
    std::string line;
    for (int number = 1; std::getline(table, line); ++number) {
        // The table is opened in binary, so a line ended by CR LF still holds its CR, which is cut
        // here as a comment is.
        line = trimmed(line.substr(0, line.find_first_of("#\r")));
        if (line.empty()) {
            continue;
        }
        const auto bar = line.find('|');
        const auto second_bar = line.find('|', bar + 1);
        FormatCase row;
        if (bar == std::string::npos || second_bar == std::string::npos ||
            line.find('|', second_bar + 1) != std::string::npos ||
            !parse_hex(line.substr(bar + 1, second_bar - bar - 1), row.input) ||
            !parse_hex(line.substr(second_bar + 1), row.expected)) {
            ADD_FAILURE() << FORMAT_CASES << ":" << number
                          << ": not \"name | hex | hex\": " << line;
            continue;
        }
        row.name = trimmed(line.substr(0, bar));
        cases.push_back(row);
    }
    if (cases.empty()) {
        ADD_FAILURE() << "no format cases in " << FORMAT_CASES;
    }
    return cases;
}

void InTempFolder::SetUp() {
    close_all_files();
    std::random_device seed;
    folder = fs::temp_directory_path() / ("dt3conv-test-" + std::to_string(seed()));
    fs::create_directories(folder);
    // Open to all, so that checks run as an unprivileged user can work here.
    fs::permissions(folder, fs::perms::all);
    previous = fs::current_path();
    fs::current_path(folder);
}

void InTempFolder::TearDown() {
    close_all_files();
    // Leaving comes before removing, as Windows does not delete a process's working directory.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
