/*
 * Gives the unit tests their surroundings: whole-file reading and writing, format cases parsed
 * from a text table, a borrowed standard input, an unprivileged child process and a temporary
 * working folder. format_cases reads the table line by line and hands the two byte fields of a row
 * to parse_bytes, reporting a bad row and going on to the next. StandardInputFrom and InTempFolder
 * change state of the whole process, descriptor 0 and the working directory, so both keep the old
 * value and put it back at their end.
 */
#include "test_files.h"

#include <fcntl.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "channel_table.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A file opened for reading gives its bytes as they are.
#if defined(_WIN32)
constexpr int READ_AS_IS = O_RDONLY | O_BINARY;
#else
constexpr int READ_AS_IS = O_RDONLY;
#endif

}  // namespace

namespace fs = std::filesystem;

void write_file(const fs::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    // ASSERT_TRUE returns only from this function, so after a failure the calling test runs on
    // unless it checks for one.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<char*> command_line(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size());
    // Taken by reference, since a pointer into a copy would dangle. No closing null pointer is
    // added, so the count must come from the vector's size.
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    return pointers;
}

void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

namespace {

// The bytes of `field`, hexadecimal pairs apart by spaces; false when it holds
// anything else.
bool parse_bytes(const std::string& field, Bytes& bytes) {
    std::istringstream pairs(field);
    std::string pair;
    while (pairs >> pair) {
        unsigned char value = 0;
        const auto [end, error] =
            std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
        // "7" parses without error but is too short, and "1g" has two characters but stops after
        // the first. An empty field never gets here and counts as no bytes.
        if (pair.size() != 2 || error != std::errc{} || end != pair.data() + 2) {
            return false;
        }
        bytes.push_back(value);
    }
    return true;
}

}  // namespace

std::vector<FormatCase> format_cases() {
    std::ifstream table(DT3CONV_FORMAT_CASES);
    EXPECT_TRUE(table.good()) << "cannot read " << DT3CONV_FORMAT_CASES;
    std::vector<FormatCase> cases;
    std::string line;
    while (std::getline(table, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const std::size_t first = line.find('|');
        const std::size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        FormatCase row{};
        if (second == std::string::npos ||
            !parse_bytes(line.substr(first + 1, second - first - 1), row.input) ||
            !parse_bytes(line.substr(second + 1), row.expected)) {
            ADD_FAILURE() << "malformed format case: " << line;
            continue;
        }
        // For "name | 01 | 02", first is 5 and the last non-space before it is at 3, so the name
        // is the first 4 characters.
        row.name = line.substr(0, line.find_last_not_of(' ', first - 1) + 1);
        cases.push_back(row);
    }
    EXPECT_FALSE(cases.empty()) << "no format case in " << DT3CONV_FORMAT_CASES;
    return cases;
}

// The initialiser duplicates descriptor 0 before dup2 replaces it; afterwards the earlier input
// could no longer be reached.
StandardInputFrom::StandardInputFrom(const fs::path& path) : previous(dup(0)) {
    const int file = open(path.string().c_str(), READ_AS_IS);
    EXPECT_GE(previous, 0) << "cannot keep standard input";
    EXPECT_GE(file, 0) << "cannot open " << path;
    EXPECT_EQ(dup2(file, 0), 0) << "cannot make " << path << " standard input";
    (void)close(file);
}

StandardInputFrom::~StandardInputFrom() {
    if (previous >= 0) {
        (void)dup2(previous, 0);
        (void)close(previous);
    }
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
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(2);
        }
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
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
    // The folder is left before it is removed, since Windows refuses to delete a process's working
    // directory.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
