#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

int platform_open_standard_streams(const char*& device) {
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

void platform_report_file_size_limit() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The facts of a file of status `status`.
FileFacts facts_of(const struct stat& status) {
    FileFacts facts{};
    facts.regular = S_ISREG(status.st_mode);
    facts.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    facts.size = facts.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    facts.identity[0] = static_cast<std::uint64_t>(status.st_dev);
    facts.identity[1] = static_cast<std::uint64_t>(status.st_ino);
    return facts;
}

// Makes a stream of `descriptor` in mode `mode`, or closes the descriptor
// and sets `error`.
std::FILE* stream_of(int descriptor, const char* mode, int& error) {
    std::FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) {
        error = errno;
        close(descriptor);
    }
    return stream;
}

#ifdef __linux__
// Asks the file system for the blocks of `count` bytes from `offset` on,
// keeping the file's size, so that the writes that follow find their blocks
// allocated in one piece. Fails, unseen, where the file system cannot. A
// file in memory (tmpfs) has no blocks to lay out: reserving there clears
// every page before the writes fill it, which measured slower, so it is
// left alone.
void reserve_room(int descriptor, off_t offset, off_t count) {
    constexpr unsigned long in_memory = 0x01021994;  // tmpfs's f_type
    struct statfs system {};
    if (fstatfs(descriptor, &system) == 0 &&
        static_cast<unsigned long>(system.f_type) == in_memory) {
        return;
    }
    (void)fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, count);
}
#else
// Reserving without changing the size takes more than one call on other
// systems (posix_fallocate extends the file): they reserve nothing.
void reserve_room(int /*descriptor*/, off_t /*offset*/, off_t /*count*/) {}
#endif

// Takes the status of the freshly opened `descriptor`. Returns true; or
// false, with the descriptor closed and `error` set.
bool status_of(int descriptor, struct stat& status, int& error) {
    if (fstat(descriptor, &status) != 0) {
        error = errno;
        close(descriptor);
        return false;
    }
    return true;
}

}  // namespace

void platform_report_broken_pipe() {
    (void)std::signal(SIGPIPE, SIG_IGN);
}

std::FILE* platform_standard_stream(bool output, int& error, FileFacts& facts) {
    std::FILE* stream = output ? stdout : stdin;
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        error = errno;
        return nullptr;
    }
    facts = facts_of(status);
    if (!facts.regular) {
        facts.identity[0] = 0;
        facts.identity[1] = 0;
    }
    return stream;
}

struct PlatformFolder {
    DIR* folder;
};

namespace {

// Opens `name` with `flags` (and `mode` when it creates): as it is, or with a
// `folder`, as its entry, never through a link. Returns the descriptor; or
// -1 with `error` set, ERROR_SYMBOLIC_LINK for a link refused.
int open_in(const PlatformFolder* folder, const char* name, int flags, mode_t mode, int& error) {
    if (folder == nullptr) {
        const int descriptor = open(name, flags, mode);
        error = descriptor < 0 ? errno : 0;
        return descriptor;
    }
    const int parent = dirfd(folder->folder);
    const int descriptor = openat(parent, name, flags | O_NOFOLLOW, mode);
    error = descriptor < 0 ? errno : 0;
    if (descriptor < 0 && (error == ELOOP || error == ENOTDIR)) {
        // O_NOFOLLOW, and with O_DIRECTORY the folder test, say what the
        // entry is not; the look-up says that it is a link.
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            error = ERROR_SYMBOLIC_LINK;
        }
    }
    return descriptor;
}

}  // namespace

std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; the
    // descriptor is checked to be a regular file before the flag is cleared.
    const int descriptor =
        open_in(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, error);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    if (!status_of(descriptor, status, error)) {
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : ERROR_NOT_REGULAR;
        close(descriptor);
        return nullptr;
    }
    // The flags a descriptor's status may change are all known to be clear
    // but O_NONBLOCK, so no F_GETFL is needed first.
    if (fcntl(descriptor, F_SETFL, 0) != 0) {
        error = errno;
        close(descriptor);
        return nullptr;
    }
    facts = facts_of(status);
    return stream_of(descriptor, "rb", error);
}

std::FILE* platform_open_for_writing(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    // Opening for reading and writing does not wait for a reader of a FIFO,
    // which is refused below before anything is written.
    const int descriptor =
        open_in(folder, name, O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666, error);
    if (descriptor < 0) {
        // Opening a socket fails with "No such device or address".
        struct stat status {};
        if (error != ERROR_SYMBOLIC_LINK &&
            fstatat(folder != nullptr ? dirfd(folder->folder) : AT_FDCWD, name, &status, 0) == 0 &&
            (S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode))) {
            error = ERROR_NOT_SEEKABLE;
        }
        return nullptr;
    }
    struct stat status {};
    if (!status_of(descriptor, status, error)) {
        return nullptr;
    }
    facts = facts_of(status);
    if (!facts.regular && !facts.device) {
        error = ERROR_NOT_SEEKABLE;
        close(descriptor);
        return nullptr;
    }
    return stream_of(descriptor, "r+b", error);
}

int platform_file_facts(std::FILE* stream, FileFacts& facts) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return errno;
    }
    facts = facts_of(status);
    return 0;
}

bool platform_seek(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t platform_tell(std::FILE* stream) {
    return static_cast<std::int64_t>(ftello(stream));
}

int platform_write(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
    if (std::fflush(stream) != 0) {
        return errno != 0 ? errno : EIO;
    }
    const int descriptor = fileno(stream);
    while (count > 0) {
        const ssize_t put = write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A regular file or a device puts 0 bytes of a write only when it
            // cannot put any.
            return put < 0 && errno != 0 ? errno : EIO;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return 0;
}

std::int64_t platform_written_end(std::FILE* stream) {
    return static_cast<std::int64_t>(lseek(fileno(stream), 0, SEEK_CUR));
}

int platform_truncate(std::FILE* stream, std::int64_t length) {
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0 ? 0 : errno;
}

void platform_reserve(std::FILE* stream, std::int64_t offset, std::int64_t count) {
    reserve_room(fileno(stream), static_cast<off_t>(offset), static_cast<off_t>(count));
}

struct PlatformThread {
    pthread_t thread;
    void (*body)(void*);
    void* argument;
};

struct PlatformMonitor {
    pthread_mutex_t lock;
    pthread_cond_t condition;
};

namespace {

void* run_thread(void* started) {
    const PlatformThread* thread = static_cast<PlatformThread*>(started);
    thread->body(thread->argument);
    return nullptr;
}

}  // namespace

PlatformThread* platform_start_thread(void (*body)(void*), void* argument) {
    auto* thread = static_cast<PlatformThread*>(std::malloc(sizeof(PlatformThread)));
    if (thread == nullptr) {
        return nullptr;
    }
    thread->body = body;
    thread->argument = argument;
    if (pthread_create(&thread->thread, nullptr, run_thread, thread) != 0) {
        std::free(thread);
        return nullptr;
    }
    return thread;
}

void platform_join_thread(PlatformThread* thread) {
    (void)pthread_join(thread->thread, nullptr);
    std::free(thread);
}

PlatformMonitor* platform_make_monitor() {
    auto* monitor = static_cast<PlatformMonitor*>(std::malloc(sizeof(PlatformMonitor)));
    if (monitor == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(&monitor->lock, nullptr) != 0) {
        std::free(monitor);
        return nullptr;
    }
    if (pthread_cond_init(&monitor->condition, nullptr) != 0) {
        (void)pthread_mutex_destroy(&monitor->lock);
        std::free(monitor);
        return nullptr;
    }
    return monitor;
}

void platform_free_monitor(PlatformMonitor* monitor) {
    (void)pthread_cond_destroy(&monitor->condition);
    (void)pthread_mutex_destroy(&monitor->lock);
    std::free(monitor);
}

void platform_lock(PlatformMonitor* monitor) {
    (void)pthread_mutex_lock(&monitor->lock);
}

void platform_unlock(PlatformMonitor* monitor) {
    (void)pthread_mutex_unlock(&monitor->lock);
}

void platform_wait(PlatformMonitor* monitor) {
    (void)pthread_cond_wait(&monitor->condition, &monitor->lock);
}

void platform_wake(PlatformMonitor* monitor) {
    (void)pthread_cond_broadcast(&monitor->condition);
}

int platform_sync(std::FILE* stream) {
    // A file with no storage behind it, such as the null device, cannot be
    // synchronized (EINVAL): none of its bytes are to reach a disk.
    return fsync(fileno(stream)) == 0 || errno == EINVAL ? 0 : errno;
}

bool platform_is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int platform_terminal_columns(std::FILE* stream) {
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

const char* platform_erase_line_end() {
    return "\x1b[K";
}

int platform_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::int64_t platform_milliseconds() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// Set by the first interrupt. Lock-free, so a signal handler may store it.
std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_interrupt(int signal) {
    if (!interrupt_seen.exchange(true, std::memory_order_relaxed)) {
        return;
    }
    // A second one ends the process as if it had never been caught: the
    // signal is raised again with its default action and let through. Should
    // a run-time layer that stands between the program and its signals keep
    // it from acting, the process still ends, with the status a shell shows
    // for that signal.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    (void)sigaction(signal, &plain, nullptr);
    (void)raise(signal);
    sigset_t just_this;
    (void)sigemptyset(&just_this);
    (void)sigaddset(&just_this, signal);
    (void)pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    _exit(128 + signal);
}

}  // namespace

void platform_note_interrupts() {
    struct sigaction noting {};
    noting.sa_handler = note_interrupt;
    // A read of names that waits goes on waiting, rather than failing.
    noting.sa_flags = SA_RESTART;
    (void)sigemptyset(&noting.sa_mask);
    (void)sigaddset(&noting.sa_mask, SIGINT);
    (void)sigaddset(&noting.sa_mask, SIGTERM);
    (void)sigaction(SIGINT, &noting, nullptr);
    (void)sigaction(SIGTERM, &noting, nullptr);
}

bool platform_interrupted() {
    return interrupt_seen.load(std::memory_order_relaxed);
}

long platform_read_input(char* bytes, std::size_t count, int& error) {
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

namespace {

// Makes a folder of the open `descriptor`. Returns it, or nullptr with
// `error` set and the descriptor closed.
PlatformFolder* folder_of(int descriptor, int& error) {
    auto* opened = static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder)));
    if (opened == nullptr) {
        error = ENOMEM;
        close(descriptor);
        return nullptr;
    }
    opened->folder = fdopendir(descriptor);
    if (opened->folder == nullptr) {
        error = errno;
        close(descriptor);
        std::free(opened);
        return nullptr;
    }
    return opened;
}

}  // namespace

PlatformFolder* platform_open_folder(const char* name, int& error) {
    const int descriptor = open(name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    return folder_of(descriptor, error);
}

PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error) {
    // A link in the entry's place is refused, whatever the entry was when it
    // was read; O_DIRECTORY refuses anything else that is no folder, before
    // a FIFO could block the open.
    const int descriptor =
        open_in(parent, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0, error);
    if (descriptor < 0) {
        return nullptr;
    }
    return folder_of(descriptor, error);
}

const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder->folder);
        if (entry == nullptr) {
            error = errno;
            return nullptr;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the kind to a look-up, which must not
            // follow a link either.
            struct stat status {};
            if (fstatat(dirfd(folder->folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                type = DT_UNKNOWN;
            } else if (S_ISREG(status.st_mode)) {
                type = DT_REG;
            } else if (S_ISDIR(status.st_mode)) {
                type = DT_DIR;
            }
        }
        kind = type == DT_REG ? ENTRY_FILE : type == DT_DIR ? ENTRY_FOLDER : ENTRY_OTHER;
        error = 0;
        return name;
    }
}

void platform_close_folder(PlatformFolder* folder) {
    (void)closedir(folder->folder);
    std::free(folder);
}

int platform_file_kind(const char* name, EntryKind& kind) {
    struct stat status {};
    if (stat(name, &status) != 0) {
        return errno;
    }
    kind = S_ISREG(status.st_mode)   ? ENTRY_FILE
           : S_ISDIR(status.st_mode) ? ENTRY_FOLDER
                                     : ENTRY_OTHER;
    return 0;
}

void platform_keep_freed_memory() {
#if defined(__GLIBC__)
    // Windows are allocated and freed once a file: below the first size
    // they come from the heap, and a heap's top is cut back only when more
    // than the second is free there. That keeps one conversion's two
    // windows for the next, but gives back a writer's windows once it ends:
    // a cut at 64 MiB instead kept those in every thread's heap (measured
    // with 1 MiB windows, four to a writer, dt3conv-batch -j 15 over 15
    // files of 70 MB in tmpfs, peak resident memory by /usr/bin/time -v,
    // two runs each: 62-64 MiB against 44-50 MiB).
    (void)mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}
