// Makes a tree of inputs for the benchmark: make_tree INPUT ROOT FOLDERS
// FILES makes ROOT holding FOLDERS folders d0, d1... of FILES names fN.dt
// each, or with FOLDERS 0 the FILES names in ROOT itself. Each name is a
// hard link of INPUT, or of a copy of it, ROOT.source.N, made for every
// 10,000 links (below what any file system here allows a file: ext4 65,000,
// btrfs 65,535 in one folder), which a program would take a system call
// each to make.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long LINKS_A_FILE = 10000;

// Copies the file `from` to the new file `to`. Returns true on success.
bool copy_file(const char* from, const char* to) {
    const int input = open(from, O_RDONLY | O_CLOEXEC);
    const int output = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool copied = input >= 0 && output >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = read(input, buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = write(output, buffer, static_cast<std::size_t>(got)) == got;
    }
    copied = (input < 0 || close(input) == 0) && copied;
    copied = (output < 0 || close(output) == 0) && copied;
    return copied;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        (void)std::fprintf(stderr, "usage: bench_make_tree INPUT ROOT FOLDERS FILES\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string root = argv[2];
    const long folders = std::strtol(argv[3], nullptr, 10);
    const long files = std::strtol(argv[4], nullptr, 10);
    if (mkdir(root.c_str(), 0755) != 0) {
        std::perror(root.c_str());
        return 1;
    }
    std::string source = input;
    long made = 0;
    for (long folder = 0; folder < (folders > 0 ? folders : 1); ++folder) {
        std::string at = root;
        if (folders > 0) {
            at += "/d" + std::to_string(folder);
            if (mkdir(at.c_str(), 0755) != 0) {
                std::perror(at.c_str());
                return 1;
            }
        }
        for (long file = 0; file < files; ++file, ++made) {
            if (made > 0 && made % LINKS_A_FILE == 0) {
                source = root + ".source." + std::to_string(made);
                if (!copy_file(input.c_str(), source.c_str())) {
                    std::perror(source.c_str());
                    return 1;
                }
            }
            const std::string name = at + "/f" + std::to_string(file) + ".dt";
            if (link(source.c_str(), name.c_str()) != 0) {
                std::perror(name.c_str());
                return 1;
            }
        }
    }
    return 0;
}
