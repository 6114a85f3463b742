// Runs a command many times in a row, as converting a folder of files runs
// the converter once a file, and prints the wall-clock seconds of all the
// runs together and the user and system CPU seconds of their processes:
//
//     bench_loop RUNS COMMAND ARGS...
//
// In every argument "{}" stands for the run's number, 1 to RUNS, so that each
// run reads and writes files of its own. Each run's standard input and output
// are /dev/null, and it starts only when the one before has ended. The
// arguments of every run are made before the clock starts. Exits 1 when a run
// cannot start or does not exit with status 0 (naming the run and the
// status), 2 on a bad call.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns `text` with every "{}" replaced by `number`.
std::string with_number(const char* text, unsigned long number) {
    std::string result;
    const std::string digits = std::to_string(number);
    for (const char* at = text; *at != '\0'; ++at) {
        if (at[0] == '{' && at[1] == '}') {
            result += digits;
            ++at;
        } else {
            result += *at;
        }
    }
    return result;
}

// Seconds of a CPU time.
double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    char* end = nullptr;
    const unsigned long runs = argc > 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (runs == 0 || *end != '\0') {
        (void)std::fprintf(stderr, "usage: bench_loop RUNS COMMAND ARGS...\n");
        return 2;
    }
    std::vector<std::vector<std::string>> arguments(runs);
    for (unsigned long run = 0; run < runs; ++run) {
        for (int i = 2; i < argc; ++i) {
            arguments[run].push_back(with_number(argv[i], run + 1));
        }
    }
    std::vector<char*> vector;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) {
        std::perror("bench_loop");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    for (unsigned long run = 0; run < runs; ++run) {
        vector.clear();
        for (std::string& argument : arguments[run]) {
            vector.push_back(argument.data());
        }
        vector.push_back(nullptr);
        pid_t child = 0;
        const int failure =
            posix_spawnp(&child, vector[0], &actions, nullptr, vector.data(), environ);
        int status = 0;
        if (failure != 0) {
            (void)std::fprintf(stderr, "bench_loop: run %lu: %s: %s\n", run + 1, vector[0],
                               std::strerror(failure));
            return 1;
        }
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            (void)std::fprintf(stderr, "bench_loop: run %lu: %s ended with status %d\n", run + 1,
                               vector[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return 1;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    rusage usage{};
    (void)getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%.4f %.4f %.4f\n", elapsed.count(), seconds(usage.ru_utime),
                seconds(usage.ru_stime));
    return 0;
}
