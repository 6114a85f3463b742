// The few services that differ between POSIX systems and Windows. Each
// platform has one source file that implements them (platform_posix.cpp,
// platform_windows.cpp); the build picks one. Nothing else in the program
// tests which platform it is on. Every name given or returned here is
// UTF-8, on Windows too, whatever its code page (a surrogate of UTF-16 alone
// in a Windows name as its three bytes: WTF-8), so that each name the system
// gives comes back to it as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file_error.h"

// Makes sure the standard descriptors (input, output and error) are open,
// opening the null device onto each one that is closed. Without this a file
// opened later could take the number of a closed one and receive what is
// written to standard error. To be called first, before any file is opened.
// Returns 0, or the errno value of the open that failed with `device` set to
// the null device's name; the descriptors opened before the failure stay.
int platform_open_standard_streams(const char*& device);

// The standard descriptors (0 input, 1 output, 2 error) that are closed now:
// bit N set for descriptor N. For a program that must not take the null
// device for a stream it was given, to be called before
// platform_open_standard_streams, which opens it onto each of them.
unsigned platform_closed_standard_streams();

// Replaces `count` and `arguments`, main's, by the program's arguments in
// UTF-8, as the rest of the program takes every name. On Windows they are
// those of the wide-character command line, wildcard patterns expanded as
// the C runtime expands them, each name whole whatever the code page (a
// surrogate alone in a name as its three bytes of WTF-8), held for the
// process's life; on POSIX, whose arguments are the system's bytes
// already, they are left as they are. Returns 0, or ENOMEM with them left.
int platform_utf8_arguments(int& count, char**& arguments);

// Writes the `length` bytes of UTF-8 text at `text` to `stream`: on a
// Windows console as the characters they are (WriteConsoleW), a byte of
// no character shown as U+FFFD; anywhere else (a file, a pipe, a POSIX
// terminal) as the bytes they are. Returns false when the write failed.
bool platform_write_text(std::FILE* stream, const char* text, std::size_t length);

// Opens the file `name` (UTF-8 on every system) as std::fopen does with
// `mode`. Returns the stream, or nullptr with errno set.
std::FILE* platform_open_file(const char* name, const char* mode);

// Makes a write beyond the process's file-size limit fail with an error
// (EFBIG) rather than end the process by a signal, so that it is reported
// like any other failed write. To be called at start-up.
void platform_report_file_size_limit();

// A moment a file was last modified or changed, to the nanosecond where the file
// system keeps it (Windows: to 100 ns).
struct FileTime {
    std::int64_t seconds;
    std::int32_t nanoseconds;
};

// True when `first` is earlier than `second`.
inline bool earlier(const FileTime& first, const FileTime& second) {
    return first.seconds < second.seconds ||
           (first.seconds == second.seconds && first.nanoseconds < second.nanoseconds);
}

// What a channel keeps of the file under its stream, learnt at the open from
// the one status query the open makes.
struct FileFacts {
    std::int64_t size;          // bytes of a regular file; -1 for any other kind
    std::uint64_t identity[2];  // device (volume) and file number (index); 0, 0 if unknown
    FileTime modified;          // its bytes' last change
    FileTime changed;           // its bytes' or its status's last change (POSIX st_ctime);
                                // 0 on Windows, where the modification time stands alone
    std::uint64_t links;        // its names (hard links); 0 if unknown
    bool regular;               // a regular file, which may be cut
    bool device;                // a device, written but never cut
};

// True when `first` and `second`, facts of a regular file taken at two
// moments, show the same file with the same size and times: its bytes
// unchanged between them, as far as the file system tells. A name made or
// removed changes the change time alone, as a change of status does: where
// the count of names differs, the change time is not compared, since a
// conversion that replaces an output that was another name of its input
// does that.
inline bool same_facts(const FileFacts& first, const FileFacts& second) {
    return first.identity[0] == second.identity[0] && first.identity[1] == second.identity[1] &&
           first.size == second.size && first.modified.seconds == second.modified.seconds &&
           first.modified.nanoseconds == second.modified.nanoseconds &&
           (first.links != second.links ||
            (first.changed.seconds == second.changed.seconds &&
             first.changed.nanoseconds == second.changed.nanoseconds));
}

// Makes a write to a pipe or a socket whose reader has gone fail with an
// error (EPIPE) rather than end the process by a signal, so that it is
// handled like any other failed write. To be called once, at start-up.
void platform_report_broken_pipe();

// Ends the process as a write to a pipe whose reader has gone ends it by
// default, with no word said: where the system has a signal for it
// (POSIX: SIGPIPE, raised again with its default action, the process's
// status that of a death by it), and where the process was started with
// that signal not ignored (as platform_report_broken_pipe found it). Else
// returns, for the caller to report the failure as any other: on Windows,
// which has no such signal, and for a process started with it ignored.
void platform_end_by_broken_pipe();

// The most files the process may have open at once (POSIX: the soft
// RLIMIT_NOFILE), or INT_MAX when it is unlimited, or far more than a run
// opens (Windows: no limit of the kind).
int platform_descriptor_limit();

// The process's standard input (`output` false) or standard output (`output`
// true), switched to binary mode, untouched otherwise, with `facts` filled
// in; its identity is left 0, 0 unless it is a regular file, since the two
// ends of one socket or terminal are one file yet no conversion's input and
// output at once. Returns nullptr with `error` set to an errno value when
// its status cannot be had.
std::FILE* platform_standard_stream(bool output, int& error, FileFacts& facts);

// An open folder, read one entry at a time (platform_read_folder).
struct PlatformFolder;

// Opens `name` for reading only, in binary mode, and only if it is a regular
// file. Never creates the file and never blocks (a FIFO with no writer is
// refused, not waited on). With a `folder`, `name` is an entry of that open
// folder, looked up in it and not along a path that could be changed
// meanwhile, and never through a symbolic link (ERROR_SYMBOLIC_LINK). Returns
// the stream, untouched, with `facts` filled in; or nullptr with `error` set
// to an errno value, ERROR_NOT_REGULAR or ERROR_SYMBOLIC_LINK.
std::FILE* platform_open_for_reading(const PlatformFolder* folder, const char* name, int& error,
                                     FileFacts& facts);

// Opens `name` for reading and writing in binary mode, creating it empty when
// it does not exist (mode 0666 less the umask on POSIX) and never truncating
// an existing file. Only a file that can be positioned is kept: a regular
// file or a device; a FIFO or a socket is refused before anything is written
// to it. Returns the stream, untouched, with `facts` filled in; or nullptr
// with `error` set to an errno value, EISDIR for a folder (on every
// platform), or ERROR_NOT_SEEKABLE.
std::FILE* platform_open_for_writing(const char* name, int& error, FileFacts& facts);

// Fills `facts` for the file under `stream`, opened some other way, without
// touching the stream. Returns 0, or an errno value when the file's status
// cannot be had.
int platform_file_facts(std::FILE* stream, FileFacts& facts);

// Fills `facts` for the file `name`, found as platform_open_for_reading
// finds it (with a `folder`, as its entry, never through a symbolic link;
// else following links), without opening it for reading. Returns 0, or an
// errno value (ENOENT for no such file).
int platform_name_facts(const PlatformFolder* folder, const char* name, FileFacts& facts);

// Moves the position of `stream` to `offset` from `whence` (SEEK_SET,
// SEEK_END) with 64-bit offsets. Returns true on success.
bool platform_seek(std::FILE* stream, std::int64_t offset, int whence);

// Returns the 64-bit position of `stream`, or -1 on failure.
std::int64_t platform_tell(std::FILE* stream);

// The position of the file under `stream` as the system holds it, not
// counting what the stream still buffers: after writes made in order, the
// end of the bytes the system has taken. Returns -1 on failure.
std::int64_t platform_written_end(std::FILE* stream);

// Cuts the regular file under `stream` (already flushed) to `length` bytes.
// Returns 0 or an errno value.
int platform_truncate(std::FILE* stream, std::int64_t length);

// Writes the `count` bytes at `bytes` to the file under `stream`, at its
// position, in one system call unless the system puts fewer bytes: then the
// next call goes on from the first byte not put, and so on, until all are
// written or a call fails. The stream is flushed first, so that it holds
// nothing of its own for the file and reads what was written from the file
// itself: a stream written only through here has no write of its own to
// split a window across. Returns 0, or the errno value of the flush or the
// write that failed, with the bytes put before the failure in the file.
int platform_write(std::FILE* stream, const unsigned char* bytes, std::size_t count);

// Reserves room on disk for the `count` bytes of the regular file under
// `stream` from `offset` on, without changing the file's length, where the
// file system does that in one call (POSIX: fallocate, keeping the size, on
// systems that have it). A reservation is only a gain in speed: nothing is
// reported, and a file the system does not reserve for is written as any
// other. A file cut to its length (platform_truncate) frees what was
// reserved beyond it.
void platform_reserve(std::FILE* stream, std::int64_t offset, std::int64_t count);

// A thread of the program's own, and a monitor: a lock with one condition to
// wait on. The channels use them to write a large output behind the thread
// that fills it. Both are made with the C library's allocator, no C++ run
// time.
struct PlatformThread;
struct PlatformMonitor;

// Starts a thread that runs `body(argument)`. Returns it, or nullptr when no
// thread could be started (nothing is left to free then).
PlatformThread* platform_start_thread(void (*body)(void*), void* argument);

// Waits until `thread` has returned from its body, then frees it.
void platform_join_thread(PlatformThread* thread);

// Makes a monitor, unlocked. Returns nullptr when it cannot be made.
PlatformMonitor* platform_make_monitor();

// Frees `monitor`, which no thread holds or waits on.
void platform_free_monitor(PlatformMonitor* monitor);

// Takes the lock of `monitor`, waiting while another thread holds it.
void platform_lock(PlatformMonitor* monitor);

// Gives the lock of `monitor` up; the caller holds it.
void platform_unlock(PlatformMonitor* monitor);

// Gives the lock of `monitor` up, waits until woken (or, rarely, for no
// reason: callers test their condition again) and takes it back. The caller
// holds the lock.
void platform_wait(PlatformMonitor* monitor);

// Wakes every thread waiting on `monitor`.
void platform_wake(PlatformMonitor* monitor);

// Asks the system to put the file under `stream`, already flushed, on stable
// storage. Returns 0, also for a file with no storage behind it (the null
// device, a pipe, a terminal), or an errno value.
int platform_sync(std::FILE* stream);

// True when `stream` is a terminal (a console on Windows).
bool platform_is_terminal(std::FILE* stream);

// The columns of the terminal (console) under `stream`, or 0 when it is none
// or its width is unknown.
int platform_terminal_columns(std::FILE* stream);

// What ends a line redrawn over the one before on a terminal: the control
// sequence that erases the rest of the line, where terminals take it (POSIX);
// or nullptr where the rest must be covered with blanks (a Windows console,
// which takes control sequences only once asked to).
const char* platform_erase_line_end();

// The processors this process may run on, at least 1.
int platform_processor_count();

// Milliseconds from some fixed moment, never going back.
std::int64_t platform_milliseconds();

// Makes the first interrupt (SIGINT or SIGTERM; Ctrl-C, Ctrl-Break or a
// console close on Windows) only note itself, for platform_interrupted to
// see, and every later one remove the temporaries in the record
// (platform_make_temporary) and end the process at once as it would have
// without this call. A system call that waits is not cut short by the
// first.
void platform_note_interrupts();

// True once an interrupt has come since platform_note_interrupts. Safe on
// any thread.
bool platform_interrupted();

// Makes every interrupt from now on only note itself, as the first did:
// for the end of a run, once no temporary is left, which then stops what
// it does when it sees a second (platform_interrupts).
void platform_note_later_interrupts();

// The interrupts that have come since platform_note_interrupts. Safe on any
// thread.
int platform_interrupts();

// Reads up to `count` bytes of standard input into `bytes`, waiting for
// them as a plain read does, but giving the wait up once an interrupt has
// come (platform_interrupted), within a tenth of a second: names awaited
// from a terminal or a slow pipe do not hold an interrupted run. Returns
// the bytes read, 0 at the end of input or once interrupted, or -1 with
// `error` set to an errno value.
long platform_read_input(char* bytes, std::size_t count, int& error);

// What platform_read_input_ready returns when standard input holds nothing
// yet: a read would wait.
inline constexpr long INPUT_NOT_READY = -2;

// As platform_read_input, but never waiting, whether an interrupt came or
// not: reads what standard input holds now (a regular file always holds
// what is left of it; a pipe what has been written to it; a terminal a line
// typed, where the system tells). Returns the bytes read, 0 at the end of
// input, INPUT_NOT_READY when a read would wait, or -1 with `error` set.
long platform_read_input_ready(char* bytes, std::size_t count, int& error);

// True when a line of names may end with a carriage return that is no part
// of its name: on Windows, whose text files end their lines with CR LF and
// whose names hold no CR. False on POSIX, where a name may end with one.
bool platform_lines_end_in_return();

// What a folder entry is, as seen without following a symbolic link.
enum EntryKind : unsigned char {
    ENTRY_FILE,    // a regular file
    ENTRY_FOLDER,  // a folder
    ENTRY_OTHER,   // a symbolic link, device, FIFO, socket or other
};

// Opens the folder `name`, following symbolic links as any name is
// followed. Returns it, or nullptr with `error` set to an errno value
// (ENOTDIR for a file that is not a folder).
PlatformFolder* platform_open_folder(const char* name, int& error);

// Opens the entry `name` of the open folder `parent` as a folder, relative
// to `parent` itself and not to a path that could be changed meanwhile, and
// never through a symbolic link (on Windows, a reparse point): an entry
// replaced since it was read by a link, or by anything but a folder, is
// refused. Returns the folder, or nullptr with `error` set to an errno
// value, ERROR_SYMBOLIC_LINK for a link, or ENOTDIR for another file that is
// no folder (also for a link that is no longer there when the failed open
// is looked into: what it was is told by a second look-up).
PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error);

// The next entry of `folder`, "." and ".." left out: its name, valid until
// the next call, with `kind` set. Returns nullptr at the end, with `error`
// 0, or on failure with `error` set to an errno value.
const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error);

// Closes `folder`.
void platform_close_folder(PlatformFolder* folder);

// True when jobs converting the files of the walk's folder `folder` had
// better share it, each taking a run of its files, than each keep to a
// folder of its own: on btrfs, where files made in many folders at once
// measured slower than in one (bench/README.md). Asks the system once
// (POSIX: fstatfs).
bool platform_folder_best_shared(const PlatformFolder* folder);

// Sets `kind` to what `name` is, following symbolic links. Returns 0, or
// the errno value of the look-up that failed (ENOENT for no such file).
int platform_file_kind(const char* name, EntryKind& kind);

// True when `c` separates the folders of a name: '/', and on Windows '\\'
// too.
bool platform_is_separator(char c);

// The bytes at the start of `name` that make it absolute: the leading
// separators, after a drive ("C:") on Windows. 0 for a relative name.
std::size_t platform_root_length(const char* name);

// Takes the modification time of `name`: as it is, following symbolic
// links, or with a `folder`, as its entry, looked up in the open folder
// and not following one. Returns 0, or an errno value.
int platform_modified_time(const PlatformFolder* folder, const char* name, FileTime& time);

// A folder that outputs are made in, held open (POSIX: a descriptor;
// Windows: a handle) so that
// its files are made, looked at and renamed relative to it, never through a
// path that could lead elsewhere meanwhile.
struct PlatformOutputFolder;

// Opens the folder `path` ("" for the current folder), following symbolic
// links: it is the user's own name. With `make`, a missing one is made first
// (its parent must exist). Returns it, or nullptr with `error` set to an
// errno value (ENOTDIR for a file that is no folder).
PlatformOutputFolder* platform_open_output_folder(const char* path, bool make, int& error);

// Opens the folder `name`, one component, inside `parent`, without following
// a symbolic link (POSIX: openat with O_NOFOLLOW | O_DIRECTORY; Windows: a
// reparse point is refused). With `make`, a missing one is made first (mode
// 0777 less the umask). Returns it, or nullptr with `error` set to an errno
// value: ENOTDIR for a file or a symbolic link, ENOENT for one missing
// without `make`.
PlatformOutputFolder* platform_enter_output_folder(const PlatformOutputFolder* parent,
                                                   const char* name, bool make, int& error);

// Closes `folder`.
void platform_close_output_folder(PlatformOutputFolder* folder);

// What stands at an output's name.
enum OutputKind : unsigned char {
    OUTPUT_MISSING,  // nothing, or a symbolic link that leads nowhere
    OUTPUT_FILE,     // a regular file, or a symbolic link to one
    OUTPUT_DEVICE,   // a device, or a link to one: written in place
    OUTPUT_FOLDER,   // a folder, or a link to one
    OUTPUT_OTHER,    // a FIFO, a socket: not an output
};

// What platform_look_at_output finds. The facts are those of what a
// symbolic link leads to; `link` says whether the name itself is one.
struct OutputLook {
    OutputKind kind;
    bool link;
    std::uint64_t identity[2];  // as FileFacts::identity
    FileTime modified;
    std::uint32_t mode;   // POSIX permission bits (07777); 0 on Windows
    std::uint32_t owner;  // POSIX user and group; 0 on Windows
    std::uint32_t group;
};

// Looks at `name` in `folder`. Returns 0 with `look` filled in (kind
// OUTPUT_MISSING for nothing there), or an errno value when the name
// cannot be looked at.
int platform_look_at_output(const PlatformOutputFolder* folder, const char* name, OutputLook& look);

// As platform_open_for_reading, for `name` in `folder`: an output to be
// compared. With `no_links`, a symbolic link (on Windows, a reparse point)
// is refused with ERROR_SYMBOLIC_LINK; else it is followed.
std::FILE* platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                        bool no_links, int& error, FileFacts& facts);

// As platform_open_for_writing, for `name` in `folder`, which exists: an
// output written in place (a device).
std::FILE* platform_open_output_at(const PlatformOutputFolder* folder, const char* name, int& error,
                                   FileFacts& facts);

// The folder of the walk `folder` as a folder for outputs, held apart from
// it (POSIX: a copy of its descriptor), so that outputs beside a walk's
// inputs are made in the very folder the walk read. Returns it, or nullptr
// with `error` set.
PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error);

// A temporary output while it is written: what the platform holds of it,
// from platform_make_temporary until it is given its name or removed. A
// program's jobs each hold one of the record of temporaries that a second
// interrupt removes (platform_recorded_temporary); the library holds ones of
// its own, which no interrupt touches (platform_new_temporary).
struct PlatformTemporary;

// Slots of the record of temporaries: one a job.
inline constexpr int TEMPORARY_SLOTS = 128;

// The temporary of slot `slot` (0 to TEMPORARY_SLOTS - 1) of the record of
// temporaries, from which a second interrupt removes a temporary it holds
// (platform_note_interrupts). Free: it holds none.
PlatformTemporary* platform_recorded_temporary(int slot);

// Returns a temporary of the caller's own, holding none, which no interrupt
// removes; nullptr when there is no memory.
PlatformTemporary* platform_new_temporary();

// Frees `temporary`, from platform_new_temporary, holding none. Null is left
// alone.
void platform_free_temporary(PlatformTemporary* temporary);

// Makes a new file in `folder` for the output `name`, under a temporary name
// that says what it is and that no later run takes for an input or an
// output: ".NAME.partial." and six letters or digits, NAME cut short
// before its extension where the whole would be too long
// (make_temporary_name), made exclusively (never an existing file,
// never through a symbolic link). When `old` is an OUTPUT_FILE, the file
// takes its owner and group where the process may give them (else its
// group alone, where the process belongs to it), and with either its
// permission bits less the set-user-ID, set-group-ID and sticky bits and,
// on Linux, its access ACL; with neither, the bits of a new file, never
// more than the old ones'. Else mode 0666 less the umask. The temporary is
// held in `slot`, which holds none yet. Returns the
// stream for reading and writing, with `facts` filled in (a regular, empty
// file, its identity possibly left unknown: 0, 0); or nullptr with
// `error` set, nothing made and the slot left free. On Windows the file
// takes instead what a program that saves over a file keeps of it: its
// access list (DACL, never one more open than the old output's), its
// hidden, system and not-indexed attributes and the time it was made; an
// old output whose access list cannot be read is not replaced (EACCES).
std::FILE* platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                   const OutputLook& old, PlatformTemporary* slot, int& error,
                                   FileFacts& facts);

// True when a new output in `folder` (platform_make_temporary with nothing
// at its name) begins as a file with no name (Linux: O_TMPFILE, on the file
// systems where that measured cheaper), to be given its name once whole
// (platform_link_temporary); false where it begins as a named temporary.
// Asked of the system once a folder.
bool platform_new_outputs_unnamed(const PlatformOutputFolder* folder);

// Gives the temporary of `slot`, closed by now, the name `name` in `folder`
// where nothing stands at it, and frees the slot. Returns 0; EEXIST when
// something stands there, the temporary kept in the slot for
// platform_replace_with_temporary (or platform_remove_temporary); or
// another errno value with the temporary removed and the slot free. A named
// temporary, made where the name was seen free, is renamed over whatever
// took the name since, as platform_replace_with_temporary does: it has no
// open descriptor left to take the bits of what came.
int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name);

// Gives the temporary of `slot`, kept by platform_link_temporary, what
// `old`, the output `name` in `folder`, hands on when it is an OUTPUT_FILE,
// as platform_make_temporary would have given it. Returns 0, or the errno
// value of the change that failed, the temporary left to be removed.
int platform_temporary_takes_after(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                   const char* name, const OutputLook& old);

// Renames the temporary of `slot`, closed by now, over `name` in `folder`,
// in one step that replaces whatever file or link was there (POSIX rename;
// Windows a rename of the temporary's own handle into the folder's,
// replacing), and frees the slot.
// Returns 0; or an errno value with the temporary removed and the slot free.
int platform_replace_with_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                    const char* name);

// Removes the temporary of `slot`, if it holds one, and frees the slot.
void platform_remove_temporary(PlatformTemporary* slot);

// Asks the system to put `folder`'s entries (a rename into it) on stable
// storage. Returns 0 or an errno value. Windows writes a rename through
// when the file system journals it: nothing to ask.
int platform_sync_folder(const PlatformOutputFolder* folder);

// Asks the C library's allocator to keep memory that is freed for the next
// allocations, rather than give it back to the system each time: a process
// that opens and closes many channels in turn then reuses the same windows,
// instead of having fresh pages zeroed and mapped for each file. Harmless
// where the allocator has no such setting.
void platform_keep_freed_memory();
