#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "descriptors.h"
#include "platform/file_io.h"
#include "platform/process.h"

// The helpers these sources share (descriptors.h).
using namespace posix;

int platform_open_standard_streams(const char*& device) {
    // Else a file opened later could take the number of a closed one and receive what is
    // written to standard error.
    device = "/dev/null";
    for (int number = 0; number <= 2; ++number) {
        if (fcntl(number, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is the one taken: `number`, since those
        // below it are open by now.
        const int opened = open(device, O_RDWR | O_NOCTTY);
        if (opened < 0) {
            return errno;
        }
        if (opened != number) {
            close(opened);
            return EBADF;
        }
    }
    return 0;
}

unsigned platform_closed_standard_streams() {
    unsigned closed = 0;
    for (int number = 0; number <= 2; ++number) {
        if (fcntl(number, F_GETFD) < 0 && errno == EBADF) {
            closed |= 1U << number;
        }
    }
    return closed;
}

int platform_utf8_arguments(int& /*count*/, char**& /*arguments*/) {
    // The arguments are the bytes the system gave: names as they are.
    return 0;
}

bool platform_lines_end_in_return() {
    return false;
}

bool platform_write_text(std::FILE* stream, const char* text, std::size_t length) {
    return std::fwrite(text, 1, length, stream) == length;
}

void platform_ignore_file_size_signal() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Whether SIGPIPE had its default action when the process started, before
// platform_report_broken_pipe.
bool broken_pipe_ends = false;

}  // namespace

void platform_report_broken_pipe() {
    broken_pipe_ends = std::signal(SIGPIPE, SIG_IGN) == SIG_DFL;
}

void platform_end_by_broken_pipe() {
    if (!broken_pipe_ends) {
        return;
    }
    (void)std::signal(SIGPIPE, SIG_DFL);
    sigset_t just_this;
    (void)sigemptyset(&just_this);
    (void)sigaddset(&just_this, SIGPIPE);
    (void)pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    (void)raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

int platform_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(limit.rlim_cur);
}

PlatformFile platform_standard_stream(bool output, int& error, FileFacts& facts) {
    // Only a regular file keeps its identity: the two ends of one socket or terminal are one
    // file, yet no conversion's input and output at once.
    const PlatformFile file{.descriptor = output ? STDOUT_FILENO : STDIN_FILENO};
    struct stat status {};
    if (fstat(file.descriptor, &status) != 0) {
        error = errno;
        return PlatformFile{};
    }
    facts = facts_of(status);
    if (!facts.regular) {
        facts.identity[0] = 0;
        facts.identity[1] = 0;
    }
    return file;
}

std::int64_t platform_milliseconds() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long platform_read_input_ready(char* bytes, std::size_t count, int& error) {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 0);
        if (ready == 0) {
            return INPUT_NOT_READY;
        }
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return -1;
        }
        if (ready < 0) {
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, bytes, count);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno == EAGAIN) {
            return INPUT_NOT_READY;
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

long platform_read_input(char* bytes, std::size_t count, int& error) {
    // The wait is given up so that names awaited from a terminal or a slow pipe do not hold an
    // interrupted run.
    // The signal may land on any thread: the wait is cut into short ones,
    // between which the flag is looked at, rather than left to a read that
    // the signal would not cut short.
    constexpr int wait_at_most = 100;  // milliseconds
    for (;;) {
        if (platform_interrupted()) {
            return 0;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, wait_at_most);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        if (ready < 0) {
            error = errno;
            return -1;
        }
        const ssize_t got = read(STDIN_FILENO, bytes, count);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            error = errno;
            return -1;
        }
    }
}

void platform_keep_freed_memory() {
#if defined(__GLIBC__)
    // Windows are allocated and freed once a file: below the first size
    // they come from the heap, and a heap's top is cut back only when more
    // than the second is free there. That keeps one conversion's two
    // windows for the next, but gives back a writer's windows once it ends:
    // a cut at 64 MiB instead kept those in every thread's heap, which
    // raised the peak memory of many jobs (bench/README.md).
    (void)mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}
