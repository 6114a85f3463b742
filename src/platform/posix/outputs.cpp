#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "descriptors.h"
#include "platform/file_io.h"
#include "platform/interrupt_count.h"
#include "platform/outputs.h"
#include "platform/temporary_name.h"
#include "temporary_record.h"

// The helpers these sources share (descriptors.h).
using namespace posix;

// When a folder's new outputs begin as unnamed files (unnamed_wanted); 0
// while not asked yet.
enum UnnamedWhen : unsigned char {
    UNNAMED_ALWAYS = 1,
    UNNAMED_NEVER = 2,
    UNNAMED_ALONE = 3,  // only for a job that makes outputs alone, no other job beside it
};

struct PlatformOutputFolder {
    int descriptor;
    // When new outputs begin as unnamed files (UnnamedWhen), asked at the
    // first. Jobs that share the folder and ask at once store the same
    // answer.
    mutable std::atomic<unsigned char> unnamed;
    // Whether the folder has a default ACL, which its new files take: 0 not
    // asked yet, 1 yes, 2 no, stored as `unnamed` is.
    mutable std::atomic<unsigned char> default_acl;
};

namespace {

// Removes every live temporary: from the signal handler, with calls safe in
// one.
void remove_live_temporaries() {
    for (PlatformTemporary& slot : platform_temporary_record) {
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

// Gives the file of `descriptor` the access ACL of the file `name` in `folder`, read through
// /proc and following a symbolic link as the look at an old output does: the same entries, or
// none when that file or its file system has none. Returns 0, or the errno value of the read or
// the write that failed.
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

// Copies to the file of `descriptor` the owner and group of `old`, the
// regular file `name` in `folder`, where the process may give them (else the
// group alone), then its permission bits but set-ID and sticky and its access
// ACL; given neither, the bits of a new file, never more than the old's.
// Returns 0, or the errno value of the change that failed.
int copy_owner_and_permissions(int descriptor, const PlatformOutputFolder& folder, const char* name,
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

// When new outputs in the folder of `descriptor` are to begin as unnamed files, named by linkat
// once whole, rather than as named temporaries renamed: UNNAMED_ALWAYS on tmpfs, ext4 and btrfs,
// UNNAMED_ALONE on xfs, where /proc lets the process name them should the system refuse to link
// a descriptor itself; else UNNAMED_NEVER.
unsigned char unnamed_wanted(int descriptor) {
    // Unnamed files are cheaper on tmpfs, ext4 and btrfs (bench/README.md); on xfs they are
    // cheaper for one job alone and slower for several at once (the allocation group's lock),
    // so other file systems keep named temporaries.
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0 || !links_unnamed()) {
        return UNNAMED_NEVER;
    }
    const auto type = static_cast<unsigned long>(system.f_type);
    if (type == EXT4_TYPE || type == TMPFS_TYPE || type == BTRFS_TYPE) {
        return UNNAMED_ALWAYS;
    }
    return type == XFS_TYPE ? UNNAMED_ALONE : UNNAMED_NEVER;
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
// less the umask. Returns its descriptor, for the byte file, noted in `record`
// to be named while the byte file holds it open; or -1 with `error` set and
// nothing held (EOPNOTSUPP or EISDIR where the system or the file system
// cannot make one).
int make_unnamed(PlatformTemporary& record, int folder, int& error) {
    const int descriptor = openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    record.unnamed = descriptor;
    record.unnamed_held = true;
    return descriptor;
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

// Forgets the unnamed file of `record`, if it holds one: its byte file closes
// its descriptor, and the system then frees it unless it was given a name.
void end_unnamed(PlatformTemporary& record) {
    record.unnamed_held = false;
}
#else
// Other systems make named temporaries only.
unsigned char unnamed_wanted(int /*descriptor*/) {
    return UNNAMED_NEVER;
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

// Whether new outputs in `folder` begin as unnamed files, for a job that
// makes outputs `alone` (no other job beside it) or not.
bool unnamed_here(const PlatformOutputFolder& folder, bool alone) {
    unsigned char known = folder.unnamed.load(std::memory_order_relaxed);
    if (known == 0) {
        known = unnamed_wanted(folder.descriptor);
        folder.unnamed.store(known, std::memory_order_relaxed);
    }
    return known == UNNAMED_ALWAYS || (known == UNNAMED_ALONE && alone);
}

void note_interrupt(int signal) {
    if (interrupt_only_noted()) {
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

PlatformFile platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                          bool no_links, int& error, FileFacts& facts) {
    return open_reading(folder->descriptor, no_links, name, error, facts);
}

PlatformFile platform_open_output_at(const PlatformOutputFolder* folder, const char* name,
                                     int& error, FileFacts& facts) {
    return open_writing(folder->descriptor, name, 0, error, facts);
}

PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error) {
    return output_folder_holding(fcntl(dirfd(folder->folder), F_DUPFD_CLOEXEC, 0), error);
}

PlatformFile platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                     const OutputLook& old, bool alone, PlatformTemporary* slot,
                                     int& error, FileFacts& facts) {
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
    if (old.kind == OUTPUT_MISSING && !old.link && unnamed_here(*folder, alone)) {
        const int descriptor = make_unnamed(record, folder->descriptor, error);
        if (descriptor >= 0) {
            return PlatformFile{.descriptor = descriptor};
        }
        if (error != EOPNOTSUPP && error != EISDIR) {
            return PlatformFile{};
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
        return PlatformFile{};
    }
    record.live.store(true, std::memory_order_release);
    error =
        old.kind == OUTPUT_FILE ? copy_owner_and_permissions(descriptor, *folder, name, old) : 0;
    if (error != 0) {
        (void)close(descriptor);
        platform_remove_temporary(slot);
        return PlatformFile{};
    }
    return PlatformFile{.descriptor = descriptor};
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

// An unnamed file is made only where a close writes nothing back and reports no failure
// (unnamed_wanted): once it is named, its file's close has nothing left to fail on.
bool platform_named_while_open(const PlatformTemporary* slot) {
    return slot->unnamed_held;
}

bool platform_new_outputs_unnamed(const PlatformOutputFolder* folder, bool alone) {
    return unnamed_here(*folder, alone);
}

int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name) {
    // A named temporary, made where the name was seen free, is renamed over whatever took the
    // name since: it has no open descriptor left to take the bits of what came.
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

int platform_copy_owner_and_permissions(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                        const char* name, const OutputLook& old) {
    const PlatformTemporary& record = *slot;
    return record.unnamed_held && old.kind == OUTPUT_FILE
               ? copy_owner_and_permissions(record.unnamed, *folder, name, old)
               : 0;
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
