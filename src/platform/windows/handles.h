// What the Windows sources of the platform layer share: names converted
// between UTF-8 and UTF-16, Windows errors as errno values, and files opened
// by handles, by path or relative to an open folder's handle.
//
// Names are UTF-8 inside the program and UTF-16 for the system. Since a
// Windows name may hold a surrogate of UTF-16 that stands alone, which no
// UTF-8 can, such a surrogate is taken as the three bytes UTF-8 would give
// its value (the form known as WTF-8), so that every name the system gives
// comes back to it as it was.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

#include "platform/file_io.h"

// A folder, open by a handle, and the entries last read from it.
struct PlatformFolder {
    HANDLE handle;
    std::size_t next;  // offset in `entries` of the next entry, or `filled` when none
    std::size_t filled;
    char name[3 * 256 + 1];  // the name last returned: 255 units of UTF-16 at most
    alignas(LONGLONG) unsigned char entries[16 * 1024];
};

namespace windows {

// Converts the `length` bytes of WTF-8 at `text` into UTF-16 at `wide`,
// which has room for `length` + 1 units (never fewer than it takes), and a
// NUL after them. With `replace`, a byte that starts no character becomes
// U+FFFD. Returns the units written, or -1 (without `replace`) when `text`
// is no WTF-8.
long to_wide(const char* text, std::size_t length, wchar_t* wide, bool replace);

// The UTF-16 of the whole WTF-8 name `name`, NUL-ended, from malloc, with
// its length in `units`. Returns nullptr with `error` set: EILSEQ for
// bytes that no Windows name holds, ENOMEM.
wchar_t* wide_name(const char* name, std::size_t& units, int& error);

// Writes the WTF-8 of the `count` UTF-16 units at `wide` into `text`, which
// has room for 3 * `count` + 1 bytes, and a NUL after them: a pair of
// surrogates as the one character they make, one alone as its own three
// bytes. Returns the bytes written.
std::size_t to_wtf8(const wchar_t* wide, std::size_t count, char* text);

// The errno value for the Windows error `failure` of an open, a look-up, a
// creation or a rename.
int errno_of(DWORD failure);

// The errno value for the failed status `status` of an ntdll call.
int errno_of_status(NTSTATUS status);

// The path the system is given for `name`: its full path from the current folder, after the
// clean-up any Windows name has, in the "\\?\" form that no path length limit holds to; a
// device's name, or a name in that form already, as it is. Returns it, NUL-ended, from malloc;
// or nullptr with `error` set.
wchar_t* system_path(const char* name, int& error);

// What an open does with a reparse point (a symbolic link, a junction) in
// an entry's place.
enum ReparseRule : unsigned char {
    REPARSE_FOLLOWED,  // opens what it leads to
    REPARSE_OPENED,    // opens the reparse point itself
    REPARSE_REFUSED,   // fails with ERROR_SYMBOLIC_LINK
};

// How an entry of an open folder is opened (open_in).
struct EntryOpen {
    ACCESS_MASK access;
    ULONG disposition;  // FILE_OPEN, FILE_OPEN_IF or FILE_CREATE
    ULONG options;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or 0
    ULONG share;
    ReparseRule reparse;
    ULONG attributes;               // of a file made
    PSECURITY_DESCRIPTOR security;  // of a file made; nullptr for what the folder gives
};

// An open of an existing entry with `access`, `options` and `reparse`,
// sharing the file with every other open.
constexpr EntryOpen existing_entry(ACCESS_MASK access, ULONG options, ReparseRule reparse) {
    return EntryOpen{.access = access,
                     .disposition = FILE_OPEN,
                     .options = options,
                     .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     .reparse = reparse,
                     .attributes = 0,
                     .security = nullptr};
}

// Opens the entry of `folder` named by the `units` UTF-16 units at `name`
// as `how` says: looked up in the folder's handle, not along a path.
// Returns the status of NtCreateFile, with `handle` set on success.
NTSTATUS open_in(HANDLE folder, const wchar_t* name, std::size_t units, const EntryOpen& how,
                 HANDLE& handle);

// The longest name NtCreateFile takes, in UTF-16 units.
inline constexpr std::size_t MOST_UNITS = 32767;

// Opens the entry `name` (WTF-8) of the open folder `folder` as `how` says.
// Returns the handle, or nullptr with `error` set: an errno value, or
// ERROR_SYMBOLIC_LINK for a reparse point that `how` refuses.
HANDLE open_entry(HANDLE folder, const char* name, const EntryOpen& how, int& error);

// Opens the file at `name` (WTF-8), following reparse points as any name
// is followed, with `access`, `share` and `disposition` of CreateFileW, a
// folder too. Returns the handle, or nullptr with `error` set.
HANDLE open_path(const char* name, DWORD access, DWORD share, DWORD disposition, int& error);

// A descriptor of the C runtime, in binary mode, with `flags` (_O_RDONLY or _O_RDWR), that owns
// the open `handle` from now on. Returns it, or one not open with `error` set and the handle
// closed.
PlatformFile file_of(HANDLE handle, int flags, int& error);

// Fills `facts` for the file under the C runtime's `descriptor`, as platform_file_facts does.
// Returns 0, or an errno value when the file's status cannot be had.
int descriptor_facts(int descriptor, FileFacts& facts);

// The modification time of the file information `information`.
FileTime modified_time(const BY_HANDLE_FILE_INFORMATION& information);

// The information and the kind of the open `handle`, closed then. A file
// that gives no information (Wine's devices) has the kind
// FILE_TYPE_UNKNOWN.
void information_closing(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information, DWORD& type);

// Opens `name` (WTF-8), following links, to read its information and kind
// (information_closing). Returns 0 or an errno value.
int information_of(const char* name, BY_HANDLE_FILE_INFORMATION& information, DWORD& type);

// Makes a file of `handle`, just opened for reading and, with `writing`, for writing, once its
// file is seen to be a regular file (or, for writing, a device). Returns the file, with `facts`
// filled in; or one not open with `error` set and the handle closed: EISDIR for a folder,
// ERROR_NOT_REGULAR or ERROR_NOT_SEEKABLE for a file of the wrong kind.
PlatformFile checked_file(HANDLE handle, bool writing, int& error, FileFacts& facts);

// How an entry of an open folder is opened to be read or written.
inline constexpr EntryOpen ENTRY_TO_READ{.access = GENERIC_READ,
                                         .disposition = FILE_OPEN,
                                         .options = FILE_NON_DIRECTORY_FILE,
                                         .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         .reparse = REPARSE_REFUSED,
                                         .attributes = FILE_ATTRIBUTE_NORMAL,
                                         .security = nullptr};
inline constexpr EntryOpen ENTRY_TO_WRITE{.access = GENERIC_READ | GENERIC_WRITE,
                                          .disposition = FILE_OPEN_IF,
                                          .options = FILE_NON_DIRECTORY_FILE,
                                          .share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          .reparse = REPARSE_REFUSED,
                                          .attributes = FILE_ATTRIBUTE_NORMAL,
                                          .security = nullptr};

// How an entry is opened to be looked at, never through a reparse point.
inline constexpr EntryOpen ENTRY_TO_LOOK_AT = existing_entry(0, 0, REPARSE_REFUSED);

}  // namespace windows
