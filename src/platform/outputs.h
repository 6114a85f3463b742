// Whole outputs: the folders they are made in, held open; the temporaries
// they are written as, given their names only once whole; and the removal
// of the temporaries of the record by a second interrupt, which the
// interrupt handler does with the record's own means.
//
// A temporary made for an old output keeps of it, on POSIX, its owner and group where the
// process may give them (else its group alone, where the process belongs to it) and with either
// its permission bits less the set-user-ID, set-group-ID and sticky bits and, on Linux, its
// access ACL; with neither, a new file's bits, never more than the old ones'. On Windows it keeps
// what a program that saves over a file keeps: its access list (never one more open than the
// old output's), its hidden, system and not-indexed attributes and the time it was made.
#pragma once

#include <cstdint>

#include "platform/file_io.h"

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

// Opens the folder `name`, one component, inside `parent`, never through a symbolic link or a
// reparse point; with `make`, a missing one is made first. Returns it, or nullptr with `error`
// set to an errno value: ENOTDIR for a file or a symbolic link, ENOENT for one missing without
// `make`.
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
PlatformFile platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                          bool no_links, int& error, FileFacts& facts);

// As platform_open_for_writing, for `name` in `folder`, which exists: an
// output written in place (a device).
PlatformFile platform_open_output_at(const PlatformOutputFolder* folder, const char* name,
                                     int& error, FileFacts& facts);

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

// Makes the first interrupt (SIGINT or SIGTERM; Ctrl-C, Ctrl-Break or a console close on
// Windows) only note itself for platform_interrupted, and every later one remove the record's
// temporaries and end the process as it would have without this call. A system call that waits
// is not cut short by the first.
void platform_note_interrupts();

// Returns a temporary of the caller's own, holding none, which no interrupt
// removes; nullptr when there is no memory.
PlatformTemporary* platform_new_temporary();

// Frees `temporary`, from platform_new_temporary, holding none. Null is left
// alone.
void platform_free_temporary(PlatformTemporary* temporary);

// Makes a new file in `folder` for the output `name`, exclusively: unnamed where
// platform_new_outputs_unnamed says so for `alone`, else under a temporary name no later run takes
// (make_temporary_name); held in the free `slot`, taking what is kept of an OUTPUT_FILE `old`.
// Returns the file, open for reading and writing, `facts` filled in (identity possibly 0, 0); or
// one not open with `error` set (EACCES: the old output's access list unread), nothing made and
// the slot free.
PlatformFile platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                     const OutputLook& old, bool alone, PlatformTemporary* slot,
                                     int& error, FileFacts& facts);

// True when a new output in `folder` (platform_make_temporary with nothing at its name) made by
// a job that makes the folder's outputs `alone`, or beside others, begins as a file with no name
// (Linux: O_TMPFILE, where that measured cheaper), named once whole (platform_link_temporary);
// false where it begins as a named temporary. Asked of the system once a folder.
bool platform_new_outputs_unnamed(const PlatformOutputFolder* folder, bool alone);

// True when the temporary of `slot` is given its name while its file is still open, written
// out (POSIX: an unnamed file, named by its descriptor); false when it is named once its file
// is closed, so that what a close reports (a network file system's write-back) keeps
// the name from it.
bool platform_named_while_open(const PlatformTemporary* slot);

// Gives the temporary of `slot` (closed, or open as platform_named_while_open says) the name
// `name` in `folder` where nothing stands at it, and frees the slot. Returns 0; EEXIST when
// something stands there, the temporary kept for platform_replace_with_temporary (or
// platform_remove_temporary); or another errno value with the temporary removed, slot free.
int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name);

// Copies to the temporary of `slot`, kept by platform_link_temporary, the
// owner and permissions of `old`, the output `name` in `folder`, when it is
// an OUTPUT_FILE, as platform_make_temporary would have. Returns 0, or the
// errno value of the change that failed, the temporary left to be removed.
int platform_copy_owner_and_permissions(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                        const char* name, const OutputLook& old);

// Renames the temporary of `slot` (closed, or open as platform_named_while_open says) over
// `name` in `folder` in one step that replaces whatever file or link was there (POSIX rename;
// Windows a rename of its own handle into the folder's), and frees the slot. Returns 0; or an
// errno value with the temporary removed and the slot free.
int platform_replace_with_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                    const char* name);

// Removes the temporary of `slot`, if it holds one, and frees the slot.
void platform_remove_temporary(PlatformTemporary* slot);

// Asks the system to put `folder`'s entries (a rename into it) on stable
// storage. Returns 0 or an errno value. Windows writes a rename through
// when the file system journals it: nothing to ask.
int platform_sync_folder(const PlatformOutputFolder* folder);
