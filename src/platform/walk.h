// The walk of folders: each folder opened, listed and entered relative to
// its parent, never through a link put in an entry's place; and the syntax
// of the names walked.
#pragma once

#include <cstddef>

#include "platform/file_io.h"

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

// Opens the entry `name` of the open folder `parent` as a folder, relative to `parent` itself
// and never through a symbolic link (on Windows, a reparse point). Returns the folder, or
// nullptr with `error` set to an errno value, ERROR_SYMBOLIC_LINK for a link, or ENOTDIR for
// another file that is no folder.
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
