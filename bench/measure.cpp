// Runs a command and prints its wall-clock seconds, peak resident memory in
// KiB, and user and system CPU seconds:
//
//     measure [-i IN] [-o OUT] COMMAND ARGS...
//
// Standard input and output of the command are IN and OUT (default
// /dev/null).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    const char* in = "/dev/null";
    const char* out = "/dev/null";
    int first = 1;
    while (first + 1 < argc &&
           (std::strcmp(argv[first], "-i") == 0 || std::strcmp(argv[first], "-o") == 0)) {
        (argv[first][1] == 'i' ? in : out) = argv[first + 1];
        first += 2;
    }
    if (first >= argc) {
        (void)std::fprintf(stderr, "usage: bench_measure [-i IN] [-o OUT] COMMAND ARGS...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int input = open(in, O_RDONLY);
        const int output = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) {
            _exit(127);
        }
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("bench_measure");
        return 1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    std::printf("%.4f %ld %.4f %.4f\n", elapsed.count(), usage.ru_maxrss, seconds(usage.ru_utime),
                seconds(usage.ru_stime));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
