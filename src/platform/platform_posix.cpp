#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform.h"
#include "temporary_name.h"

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

std::FILE* platform_open_file(const char* name, const char* mode) {
    return std::fopen(name, mode);
}

void platform_report_file_size_limit() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// A time of a file's status, as a FileTime.
FileTime time_of(const timespec& time) {
    return FileTime{.seconds = static_cast<std::int64_t>(time.tv_sec),
                    .nanoseconds = static_cast<std::int32_t>(time.tv_nsec)};
}

// The time of `status`'s last modification.
FileTime modified_time(const struct stat& status) {
    return time_of(status.st_mtim);
}

// The facts of a file of status `status`.
FileFacts facts_of(const struct stat& status) {
    FileFacts facts{};
    facts.regular = S_ISREG(status.st_mode);
    facts.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    facts.size = facts.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    facts.identity[0] = static_cast<std::uint64_t>(status.st_dev);
    facts.identity[1] = static_cast<std::uint64_t>(status.st_ino);
    facts.modified = modified_time(status);
    facts.changed = time_of(status.st_ctim);
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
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
// The kinds of file system (statfs's f_type) that some choices depend on.
constexpr unsigned long EXT4_TYPE = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr unsigned long TMPFS_TYPE = 0x01021994;
constexpr unsigned long BTRFS_TYPE = 0x9123683E;

// Asks the file system for the blocks of `count` bytes from `offset` on,
// keeping the file's size, so that the writes that follow find their blocks
// allocated in one piece. Fails, unseen, where the file system cannot. A
// file in memory (tmpfs) has no blocks to lay out: reserving there clears
// every page before the writes fill it, which measured slower, so it is
// left alone.
void reserve_room(int descriptor, off_t offset, off_t count) {
    struct statfs system {};
    if (fstatfs(descriptor, &system) == 0 &&
        static_cast<unsigned long>(system.f_type) == TMPFS_TYPE) {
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

// Opens `name` with `flags` (and `mode` when it creates) in the folder of
// descriptor `parent` (AT_FDCWD for the current one), with `no_links` never
// through a link. Returns the descriptor; or -1 with `error` set,
// ERROR_SYMBOLIC_LINK for a link refused.
int open_at(int parent, bool no_links, const char* name, int flags, mode_t mode, int& error) {
    const int descriptor = openat(parent, name, flags | (no_links ? O_NOFOLLOW : 0), mode);
    error = descriptor < 0 ? errno : 0;
    if (no_links && descriptor < 0 && (error == ELOOP || error == ENOTDIR)) {
        // O_NOFOLLOW, and with O_DIRECTORY the folder test, say what the
        // entry is not; the look-up says that it is a link.
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            error = ERROR_SYMBOLIC_LINK;
        }
    }
    return descriptor;
}

// The descriptor a name in `folder` is opened relative to: the folder's,
// or with none the current folder's, the name being opened as it is.
int parent_of(const PlatformFolder* folder) {
    return folder != nullptr ? dirfd(folder->folder) : AT_FDCWD;
}

// As platform_open_for_reading, for `name` in the folder of descriptor
// `parent`, refusing links with `no_links`.
std::FILE* open_reading(int parent, bool no_links, const char* name, int& error, FileFacts& facts) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; the
    // descriptor is checked to be a regular file before the flag is cleared.
    const int descriptor =
        open_at(parent, no_links, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, error);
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
    // O_NONBLOCK stays set: it changes nothing for a regular file, whose
    // reads wait for the disk whatever the flag (Linux leaves it to pipes,
    // FIFOs, sockets and devices), and clearing it cost a system call a file.
    facts = facts_of(status);
    return stream_of(descriptor, "rb", error);
}

// As platform_open_for_writing, for `name` in the folder of descriptor
// `parent`; `create` is O_CREAT to make a missing file, or 0.
std::FILE* open_writing(int parent, const char* name, int create, int& error, FileFacts& facts) {
    // Opening for reading and writing does not wait for a reader of a FIFO,
    // which is refused below before anything is written.
    const int descriptor =
        open_at(parent, false, name, O_RDWR | create | O_NOCTTY | O_CLOEXEC, 0666, error);
    if (descriptor < 0) {
        // Opening a socket fails with "No such device or address".
        struct stat status {};
        if (fstatat(parent, name, &status, 0) == 0 &&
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

}  // namespace

std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts) {
    return open_reading(parent_of(folder), folder != nullptr, name, error, facts);
}

std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts) {
    return open_writing(AT_FDCWD, name, O_CREAT, error, facts);
}

int platform_file_facts(std::FILE* stream, FileFacts& facts) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) {
        return errno;
    }
    facts = facts_of(status);
    return 0;
}

int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts) {
    struct stat status {};
    if (fstatat(parent_of(folder), name, &status, folder != nullptr ? AT_SYMLINK_NOFOLLOW : 0) !=
        0) {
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

struct PlatformOutputFolder {
    int descriptor;
    // Whether new outputs begin as unnamed files (unnamed_wanted), asked
    // at the first: 0 not yet, 1 yes, 2 no. Jobs that share the folder
    // and ask at once store the same answer.
    mutable std::atomic<unsigned char> unnamed;
    // Whether the folder has a default ACL, which its new files take: 0 not
    // asked yet, 1 yes, 2 no, as for `unnamed`.
    mutable std::atomic<unsigned char> default_acl;
};

// One slot of the record of temporaries. `live` is set once the file is
// made and cleared before the slot changes, so that the signal handler,
// which reads the slot, only ever removes a file this process made. The name
// is a file name, never longer than NAME_MAX. A temporary made unnamed
// (O_TMPFILE) has no name to remove: the system frees it when its last
// descriptor closes, whatever ends the process; the slot keeps that
// descriptor, the stream writing through a copy, until the file is given
// its name.
struct PlatformTemporary {
    int folder;
    int unnamed;
    std::atomic<bool> live;
    bool unnamed_held;
    bool taken;  // the unnamed file's name was found taken: it goes through a named one
    char name[TEMPORARY_NAME_MOST + 1];
};

namespace {

PlatformTemporary temporaries[TEMPORARY_SLOTS];
static_assert(std::atomic<bool>::is_always_lock_free);

// Removes every live temporary: from the signal handler, with calls safe in
// one.
void remove_live_temporaries() {
    for (PlatformTemporary& slot : temporaries) {
        if (slot.live.load(std::memory_order_acquire)) {
            (void)unlinkat(slot.folder, slot.name, 0);
        }
    }
}

// The process's id, asked for once (0 until then): it stays the same for the
// process's life. Threads that ask at once both store the same value.
std::atomic<std::uint64_t> known_process_id{0};

std::uint64_t process_id() {
    std::uint64_t id = known_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<std::uint64_t>(getpid());
        known_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

// Writes a new temporary name for `name` into `slot`, its letters drawn
// from the process and the clock as well.
void name_temporary(PlatformTemporary& slot, const char* name) {
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    make_temporary_name(name,
                        process_id() << 40U ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                            static_cast<std::uint64_t>(now.tv_sec) << 30U,
                        slot.name);
}

#ifdef __linux__
// The extended attribute that holds a file's access ACL.
constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// The process's umask: 0 to 0777 once read, -1 until then. Threads that
// read it at once store the same value.
std::atomic<int> known_umask{-1};

// The process's umask, as Linux shows it in /proc/self/status (from 4.7
// on): asking umask() for it would change it for a moment, under threads
// that may be making files. While it cannot be read, 077, which gives no
// one but the owner anything.
mode_t creation_mask() {
    int mask = known_umask.load(std::memory_order_relaxed);
    if (mask >= 0) {
        return static_cast<mode_t>(mask);
    }
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return 077;
    }
    char line[128];
    unsigned int read_mask = 0;
    while (mask < 0 && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &read_mask) == 1) {
            mask = static_cast<int>(read_mask & 0777U);
        }
    }
    (void)std::fclose(status);
    if (mask < 0) {
        return 077;
    }
    known_umask.store(mask, std::memory_order_relaxed);
    return static_cast<mode_t>(mask);
}

// The extended attribute that holds a folder's default ACL.
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";

// Whether `folder` has a default ACL, which its new files take, asked once a
// folder: a folder that gains one during the run gives it to the new files
// made there from then on as to any.
bool default_acl_in(const PlatformOutputFolder& folder) {
    unsigned char known = folder.default_acl.load(std::memory_order_relaxed);
    if (known == 0) {
        const ssize_t size = fgetxattr(folder.descriptor, DEFAULT_ACL, nullptr, 0);
        known = size >= 0 || (errno != ENODATA && errno != ENOTSUP) ? 1 : 2;
        folder.default_acl.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

// Gives the file of `descriptor` the access ACL of the file `name` in
// `folder`, read through /proc as the name is found (following a symbolic
// link, as the look at an old output does): the same entries, or none when
// that file has none, an ACL the new file took from the folder's default
// one removed. A file system that keeps no ACL has none to give. Returns 0,
// or the errno value of the read or the write that failed.
int copy_access_acl(int descriptor, const PlatformOutputFolder& folder, const char* name) {
    char path[320];
    if (std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder.descriptor, name) >=
        static_cast<int>(sizeof path)) {
        return ENAMETOOLONG;
    }
    // An ACL of up to 127 entries (8 bytes each, after a 4-byte header) fits
    // on the stack; a larger one is read again into memory of its size.
    char small[1024];
    void* value = small;
    void* allocated = nullptr;
    ssize_t size = getxattr(path, ACCESS_ACL, small, sizeof small);
    if (size < 0 && errno == ERANGE) {
        const ssize_t needed = getxattr(path, ACCESS_ACL, nullptr, 0);
        if (needed < 0) {
            return errno;
        }
        allocated = std::malloc(static_cast<std::size_t>(needed));
        if (allocated == nullptr) {
            return ENOMEM;
        }
        value = allocated;
        size = getxattr(path, ACCESS_ACL, allocated, static_cast<std::size_t>(needed));
    }
    int error = 0;
    if (size >= 0) {
        error = fsetxattr(descriptor, ACCESS_ACL, value, static_cast<std::size_t>(size), 0) == 0
                    ? 0
                    : errno;
    } else if (errno == ENODATA || errno == ENOTSUP) {
        error = !default_acl_in(folder) || fremovexattr(descriptor, ACCESS_ACL) == 0 ||
                        errno == ENODATA || errno == ENOTSUP
                    ? 0
                    : errno;
    } else {
        error = errno;
    }
    std::free(allocated);
    return error;
}
#else
// Other systems: the umask cannot be read without changing it, and ACLs
// are not carried.
mode_t creation_mask() {
    return 077;
}

int copy_access_acl(int /*descriptor*/, const PlatformOutputFolder& /*folder*/,
                    const char* /*name*/) {
    return 0;
}
#endif

// What `ask` tells of the process, asked once for the process's life and
// kept in `known` (-1 until then): threads that ask at once store the same.
long long asked_once(std::atomic<long long>& known, long long (*ask)()) {
    long long value = known.load(std::memory_order_relaxed);
    if (value < 0) {
        value = ask();
        known.store(value, std::memory_order_relaxed);
    }
    return value;
}

// The process's effective user and group.
std::atomic<long long> known_user{-1};
std::atomic<long long> known_group{-1};

uid_t process_user() {
    return static_cast<uid_t>(
        asked_once(known_user, [] { return static_cast<long long>(geteuid()); }));
}

gid_t process_group() {
    return static_cast<gid_t>(
        asked_once(known_group, [] { return static_cast<long long>(getegid()); }));
}

// Gives the temporary of `descriptor` what the old output `old`, the regular
// file `name` in `folder`, hands on to new content. Its owner and group,
// where the process may give them; else its group alone, where the process
// belongs to it. With either given, its permission bits without the
// set-user-ID, set-group-ID and sticky bits, and its access ACL. With
// neither, the file is the process's own and takes the bits of a new file
// (0666 less the umask), never more than the old one's: what the old group
// had is not handed to another. Returns 0, or the errno value of the change
// that failed.
int take_after(int descriptor, const PlatformOutputFolder& folder, const char* name,
               const OutputLook& old) {
    bool given = old.owner == process_user() && old.group == process_group();
    if (!given) {
        given = fchown(descriptor, old.owner, old.group) == 0 ||
                fchown(descriptor, static_cast<uid_t>(-1), old.group) == 0;
    }
    const auto bits = static_cast<mode_t>(old.mode & 0777);
    if (!given) {
        return fchmod(descriptor, bits & 0666 & ~creation_mask()) == 0 ? 0 : errno;
    }
    if (fchmod(descriptor, bits) != 0) {
        return errno;
    }
    return copy_access_acl(descriptor, folder, name);
}

#ifdef __linux__
// Whether this process can name an unnamed file: through its entry in
// /proc/self/fd, asked for once (0 not yet, 1 yes, 2 no).
std::atomic<int> process_links_unnamed{0};

bool links_unnamed() {
    int known = process_links_unnamed.load(std::memory_order_relaxed);
    if (known == 0) {
        known = access("/proc/self/fd", X_OK) == 0 ? 1 : 2;
        process_links_unnamed.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

// True when new outputs in the folder of `descriptor` are to begin as
// unnamed files, given their names by linkat once whole, rather than as
// named temporaries renamed: on tmpfs, ext4 and btrfs, where that measured
// cheaper (bench/README.md), and where /proc lets the process name them
// should the system refuse to link a descriptor itself. Other file systems
// keep named temporaries: on xfs the unnamed files measured slower with
// several jobs.
bool unnamed_wanted(int descriptor) {
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0) {
        return false;
    }
    const auto type = static_cast<unsigned long>(system.f_type);
    return (type == EXT4_TYPE || type == TMPFS_TYPE || type == BTRFS_TYPE) && links_unnamed();
}

// Whether the system refuses to link a descriptor by itself (linkat with
// AT_EMPTY_PATH: Linux before 6.10 without CAP_DAC_READ_SEARCH), learnt at
// the first refusal: such links then go through /proc/self/fd at once.
std::atomic<bool> empty_path_refused{false};

// Links the unnamed file of `descriptor` as `name` in the folder of
// `folder`. Returns 0 or an errno value (EEXIST when the name is taken).
int name_unnamed(int descriptor, int folder, const char* name) {
    if (!empty_path_refused.load(std::memory_order_relaxed)) {
        if (linkat(descriptor, "", folder, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        // A refusal reads as ENOENT, as a removed folder does.
        if (errno != ENOENT) {
            return errno;
        }
    }
    char path[40];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    if (linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    empty_path_refused.store(true, std::memory_order_relaxed);
    return 0;
}

// Makes an unnamed file in the folder of `folder` for `record`, mode 0666
// less the umask. Returns a copy of its descriptor for the stream, with the
// file's own descriptor held in `record`; or -1 with `error` set and nothing
// held (EOPNOTSUPP or EISDIR where the system or the file system cannot
// make one).
int make_unnamed(PlatformTemporary& record, int folder, int& error) {
    const int descriptor = openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = errno;
        close(descriptor);
        return -1;
    }
    record.unnamed = descriptor;
    record.unnamed_held = true;
    return copy;
}

// Gives the unnamed file of `record` the name `name` in `folder`: linked
// there when the name is free; else, with `replace`, linked under a
// temporary name and renamed over what holds the name, as a named
// temporary would be. Returns 0 or an errno value, with no temporary name
// left behind; EEXIST without `replace` marks the record `taken`.
int link_unnamed(PlatformTemporary& record, int folder, const char* name, bool replace) {
    if (!record.taken) {
        const int error = name_unnamed(record.unnamed, folder, name);
        if (error != EEXIST) {
            return error;
        }
        record.taken = true;
        if (!replace) {
            return EEXIST;
        }
    }
    int error = EEXIST;
    for (int tries = 0; error == EEXIST && tries < 100; ++tries) {
        name_temporary(record, name);
        error = name_unnamed(record.unnamed, folder, record.name);
    }
    if (error != 0) {
        return error;
    }
    record.live.store(true, std::memory_order_release);
    error = renameat(folder, record.name, folder, name) == 0 ? 0 : errno;
    if (error != 0) {
        (void)unlinkat(folder, record.name, 0);
    }
    record.live.store(false, std::memory_order_release);
    return error;
}

// Closes the unnamed file of `record`, if it holds one: the system frees it
// unless it was given a name.
void end_unnamed(PlatformTemporary& record) {
    if (record.unnamed_held) {
        record.unnamed_held = false;
        (void)close(record.unnamed);
    }
}
#else
// Other systems make named temporaries only.
bool unnamed_wanted(int /*descriptor*/) {
    return false;
}

int make_unnamed(PlatformTemporary& /*record*/, int /*folder*/, int& error) {
    error = EOPNOTSUPP;
    return -1;
}

int link_unnamed(PlatformTemporary& /*record*/, int /*folder*/, const char* /*name*/,
                 bool /*replace*/) {
    return EOPNOTSUPP;
}

void end_unnamed(PlatformTemporary& /*record*/) {}
#endif

// An output folder holding `descriptor`, an open folder, or -1 for an open
// that failed with errno. Returns the folder, which owns the descriptor from
// then on; or nullptr with `error` set: errno for a failed open, ENOMEM
// (the descriptor closed) when there is no memory.
PlatformOutputFolder* output_folder_holding(int descriptor, int& error) {
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    void* memory = std::malloc(sizeof(PlatformOutputFolder));
    if (memory == nullptr) {
        (void)close(descriptor);
        error = ENOMEM;
        return nullptr;
    }
    auto* folder = new (memory) PlatformOutputFolder{};
    folder->descriptor = descriptor;
    folder->unnamed.store(0, std::memory_order_relaxed);
    folder->default_acl.store(0, std::memory_order_relaxed);
    return folder;
}

// Whether new outputs in `folder` begin as unnamed files.
bool unnamed_here(const PlatformOutputFolder& folder) {
    unsigned char known = folder.unnamed.load(std::memory_order_relaxed);
    if (known == 0) {
        known = unnamed_wanted(folder.descriptor) ? 1 : 2;
        folder.unnamed.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

}  // namespace

bool platform_is_separator(char c) {
    return c == '/';
}

std::size_t platform_root_length(const char* name) {
    std::size_t length = 0;
    while (name[length] == '/') {
        ++length;
    }
    return length;
}

int platform_modified_time(const PlatformFolder* folder, const char* name, FileTime& time) {
    FileFacts facts{};
    const int error = platform_name_facts(folder, name, facts);
    if (error == 0) {
        time = facts.modified;
    }
    return error;
}

PlatformOutputFolder* platform_open_output_folder(const char* path, bool make, int& error) {
    if (make && mkdir(path, 0777) != 0 && errno != EEXIST) {
        error = errno;
        return nullptr;
    }
    return output_folder_holding(
        open(path[0] != 0 ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
}

PlatformOutputFolder* platform_enter_output_folder(const PlatformOutputFolder* parent,
                                                   const char* name, bool make, int& error) {
    if (make && mkdirat(parent->descriptor, name, 0777) != 0 && errno != EEXIST) {
        error = errno;
        return nullptr;
    }
    PlatformOutputFolder* folder = output_folder_holding(
        openat(parent->descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
    if (folder == nullptr && error == ELOOP) {
        // A symbolic link is refused as no folder.
        error = ENOTDIR;
    }
    return folder;
}

void platform_close_output_folder(PlatformOutputFolder* folder) {
    (void)close(folder->descriptor);
    std::free(folder);
}

int platform_look_at_output(const PlatformOutputFolder* folder, const char* name,
                            OutputLook& look) {
    look = OutputLook{};
    struct stat status {};
    if (fstatat(folder->descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    look.link = S_ISLNK(status.st_mode);
    if (look.link && fstatat(folder->descriptor, name, &status, 0) != 0) {
        // A link that leads nowhere is replaced as a missing output is.
        return errno == ENOENT || errno == ELOOP ? 0 : errno;
    }
    look.kind = S_ISREG(status.st_mode)                              ? OUTPUT_FILE
                : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? OUTPUT_DEVICE
                : S_ISDIR(status.st_mode)                            ? OUTPUT_FOLDER
                                                                     : OUTPUT_OTHER;
    look.identity[0] = static_cast<std::uint64_t>(status.st_dev);
    look.identity[1] = static_cast<std::uint64_t>(status.st_ino);
    look.modified = modified_time(status);
    look.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
    look.owner = static_cast<std::uint32_t>(status.st_uid);
    look.group = static_cast<std::uint32_t>(status.st_gid);
    return 0;
}

std::FILE* platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                        bool no_links, int& error, FileFacts& facts) {
    return open_reading(folder->descriptor, no_links, name, error, facts);
}

std::FILE* platform_open_output_at(const PlatformOutputFolder* folder, const char* name, int& error,
                                   FileFacts& facts) {
    return open_writing(folder->descriptor, name, 0, error, facts);
}

PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error) {
    return output_folder_holding(fcntl(dirfd(folder->folder), F_DUPFD_CLOEXEC, 0), error);
}

std::FILE* platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                   const OutputLook& old, PlatformTemporary* slot, int& error,
                                   FileFacts& facts) {
    PlatformTemporary& record = *slot;
    record.live.store(false, std::memory_order_release);
    record.folder = folder->descriptor;
    record.taken = false;
    // Made just now, exclusively, the file is known without asking: regular
    // and empty, and no other file, so that its identity is left unknown.
    facts = FileFacts{};
    facts.regular = true;
    facts.size = 0;
    // A name with nothing at it, not even a link, takes a new output, which
    // is then best made unnamed; should the system refuse, a named one is.
    if (old.kind == OUTPUT_MISSING && !old.link && unnamed_here(*folder)) {
        const int copy = make_unnamed(record, folder->descriptor, error);
        if (copy >= 0) {
            std::FILE* stream = stream_of(copy, "r+b", error);
            if (stream == nullptr) {
                end_unnamed(record);
            }
            return stream;
        }
        if (error != EOPNOTSUPP && error != EISDIR) {
            return nullptr;
        }
        error = 0;
    }
    // Until it has what the old output hands on, it is open to its owner
    // alone (and to that owner no more than the old bits allow), so that no
    // one whom those would not let in opens it meanwhile and keeps it open.
    const auto mode = static_cast<mode_t>(old.kind == OUTPUT_FILE ? old.mode & 0600 : 0666);
    int descriptor = -1;
    for (int tries = 0; descriptor < 0 && tries < 100; ++tries) {
        name_temporary(record, name);
        descriptor = openat(folder->descriptor, record.name,
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    record.live.store(true, std::memory_order_release);
    error = old.kind == OUTPUT_FILE ? take_after(descriptor, *folder, name, old) : 0;
    if (error != 0) {
        (void)close(descriptor);
        platform_remove_temporary(slot);
        return nullptr;
    }
    std::FILE* stream = stream_of(descriptor, "r+b", error);
    if (stream == nullptr) {
        platform_remove_temporary(slot);
    }
    return stream;
}

int platform_replace_with_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                    const char* name) {
    PlatformTemporary& record = *slot;
    if (record.unnamed_held) {
        const int error = link_unnamed(record, folder->descriptor, name, true);
        end_unnamed(record);
        return error;
    }
    if (renameat(folder->descriptor, record.name, folder->descriptor, name) != 0) {
        const int error = errno;
        platform_remove_temporary(slot);
        return error;
    }
    record.live.store(false, std::memory_order_release);
    return 0;
}

bool platform_new_outputs_unnamed(const PlatformOutputFolder* folder) {
    return unnamed_here(*folder);
}

int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name) {
    PlatformTemporary& record = *slot;
    if (!record.unnamed_held) {
        return platform_replace_with_temporary(folder, slot, name);
    }
    const int error = link_unnamed(record, folder->descriptor, name, false);
    if (error != EEXIST) {
        end_unnamed(record);
    }
    return error;
}

int platform_temporary_takes_after(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                   const char* name, const OutputLook& old) {
    const PlatformTemporary& record = *slot;
    return record.unnamed_held && old.kind == OUTPUT_FILE
               ? take_after(record.unnamed, *folder, name, old)
               : 0;
}

PlatformTemporary* platform_recorded_temporary(int slot) {
    return &temporaries[slot];
}

PlatformTemporary* platform_new_temporary() {
    void* memory = std::malloc(sizeof(PlatformTemporary));
    return memory != nullptr ? new (memory) PlatformTemporary{} : nullptr;
}

void platform_free_temporary(PlatformTemporary* temporary) {
    if (temporary != nullptr) {
        temporary->~PlatformTemporary();
        std::free(temporary);
    }
}

void platform_remove_temporary(PlatformTemporary* slot) {
    PlatformTemporary& record = *slot;
    end_unnamed(record);
    if (record.live.exchange(false, std::memory_order_acq_rel)) {
        (void)unlinkat(record.folder, record.name, 0);
    }
}

int platform_sync_folder(const PlatformOutputFolder* folder) {
    return fsync(folder->descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

namespace {

// The interrupts seen, and whether later ones only note themselves too
// (platform_note_later_interrupts). Lock-free, so a signal handler may
// change them.
std::atomic<int> interrupts_seen{0};
std::atomic<bool> later_noted{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void note_interrupt(int signal) {
    if (interrupts_seen.fetch_add(1, std::memory_order_relaxed) == 0 ||
        later_noted.load(std::memory_order_relaxed)) {
        return;
    }
    remove_live_temporaries();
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
    return interrupts_seen.load(std::memory_order_relaxed) > 0;
}

void platform_note_later_interrupts() {
    later_noted.store(true, std::memory_order_relaxed);
}

int platform_interrupts() {
    return interrupts_seen.load(std::memory_order_relaxed);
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
    const int descriptor = open_at(parent_of(parent), parent != nullptr, name,
                                   O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0, error);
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

#ifdef __linux__
bool platform_folder_best_shared(const PlatformFolder* folder) {
    struct statfs system {};
    return fstatfs(dirfd(folder->folder), &system) == 0 &&
           static_cast<unsigned long>(system.f_type) == BTRFS_TYPE;
}
#else
bool platform_folder_best_shared(const PlatformFolder* /*folder*/) {
    return false;
}
#endif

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
