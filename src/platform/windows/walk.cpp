/*
 * Lists folders entry by entry and answers questions about names and times. A PlatformFolder owns
 * a directory handle and a buffer that the system fills with a batch of entries;
 * platform_read_folder steps through the batch and fetches another when it runs out. Both ways of
 * opening a folder end in folder_of, which takes over the handle and either keeps it in the folder
 * or closes it. Entries below an open folder are looked up through its handle, so it stays open
 * while they are needed.
 */
#include "platform/walk.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "handles.h"
#include "platform/file_error.h"
#include "platform/file_io.h"

// The helpers these sources share (handles.h).
using namespace windows;

namespace {

// Makes a folder of the open `handle`, which must be one, and not a reparse
// point either. Returns it, or nullptr with `error` set and the handle
// closed.
PlatformFolder* folder_of(HANDLE handle, int& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    error = 0;
    if (GetFileInformationByHandle(handle, &information) == 0) {
        error = errno_of(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_SYMBOLIC_LINK;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ENOTDIR;
    }
    // Allocated only after the checks pass, so that one exit serves a refused handle and a lack of
    // memory alike, and the first error found is the one reported.
    auto* opened =
        error == 0 ? static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder))) : nullptr;
    if (opened == nullptr) {
        error = error != 0 ? error : ENOMEM;
        (void)CloseHandle(handle);
        return nullptr;
    }
    opened->handle = handle;
    // Equal positions mean an empty batch, so the first read fetches one before it looks at the
    // entries, which malloc left unset.
    opened->next = 0;
    opened->filled = 0;
    return opened;
}

// How the walk opens a folder of its own.
constexpr EntryOpen SUBFOLDER =
    existing_entry(FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, REPARSE_REFUSED);

}  // namespace

PlatformFolder* platform_open_folder(const char* name, int& error) {
    // Opened as any name is, following links.
    const HANDLE handle =
        open_path(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    return handle != nullptr ? folder_of(handle, error) : nullptr;
}

PlatformFolder* platform_open_subfolder(PlatformFolder* parent, const char* name, int& error) {
    const HANDLE handle = open_entry(parent->handle, name, SUBFOLDER, error);
    return handle != nullptr ? folder_of(handle, error) : nullptr;
}

// Returns nullptr with error 0 at the end of the folder, and with error set on a failure. The name
// returned lies in the folder's own buffer: the next call overwrites it and closing the folder
// frees it.
const char* platform_read_folder(PlatformFolder* folder, EntryKind& kind, int& error) {
    for (;;) {
        if (folder->next >= folder->filled) {
            if (GetFileInformationByHandleEx(folder->handle, FileIdBothDirectoryInfo,
                                             folder->entries, sizeof folder->entries) == 0) {
                const DWORD failure = GetLastError();
                error = failure == ERROR_NO_MORE_FILES ? 0 : errno_of(failure);
                return nullptr;
            }
            folder->next = 0;
            // The call reports no byte count, so the whole buffer counts as filled; the batch
            // really ends at the entry whose NextEntryOffset is 0.
            folder->filled = sizeof folder->entries;
        }
        const auto* entry =
            reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(folder->entries + folder->next);
        // Offsets count from the current entry: at 112, an offset of 120 leads to 232. The step is
        // taken before the name is checked, so a call after ENAMETOOLONG goes on with the
        // following entry.
        folder->next =
            entry->NextEntryOffset == 0 ? folder->filled : folder->next + entry->NextEntryOffset;
        // FileNameLength is in bytes and the name has no terminator. A UTF-16 unit becomes at most
        // 3 bytes, so 255 units need room for 766 with the terminator.
        const std::size_t units = entry->FileNameLength / sizeof(wchar_t);
        if (3 * units + 1 > sizeof folder->name) {
            error = ENAMETOOLONG;
            return nullptr;
        }
        const char* name = folder->name;
        (void)to_wtf8(entry->FileName, units, folder->name);
        // Handing these out would lead a walk back into the same folder or its parent without end.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const DWORD attributes = entry->FileAttributes;
        // A reparse point (a symbolic link or a junction) is not followed.
        kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ENTRY_OTHER
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? ENTRY_FOLDER
                                                                : ENTRY_FILE;
        error = 0;
        return name;
    }
}

void platform_close_folder(PlatformFolder* folder) {
    (void)CloseHandle(folder->handle);
    std::free(folder);
}

bool platform_folder_best_shared(const PlatformFolder* /*folder*/) {
    return false;
}

int platform_file_kind(const char* name, EntryKind& kind) {
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    const int error = information_of(name, information, type);
    if (error == 0) {
        kind = type != FILE_TYPE_DISK                                           ? ENTRY_OTHER
               : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENTRY_FOLDER
                                                                                : ENTRY_FILE;
    }
    return error;
}

bool platform_is_separator(char c) {
    return c == '/' || c == '\\';
}

// Gives 3 for "C:\dir", 2 for "C:dir", 1 for "/dir" and 0 for "dir". Repeated separators all
// count, and the terminator ends the loop. An empty name fails the letter test, so its second byte
// is never read.
std::size_t platform_root_length(const char* name) {
    std::size_t length = 0;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
        name[1] == ':') {
        length = 2;
    }
    while (platform_is_separator(name[length])) {
        ++length;
    }
    return length;
}

// With a folder, the name is that of an entry in it; with nullptr, it is a path of its own.
int platform_modified_time(const PlatformFolder* folder, const char* name, FileTime& time) {
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD type = 0;
    int error = 0;
    if (folder != nullptr) {
        // The entry of the walk's folder, looked up in its handle: a reparse
        // point there has no time of its own to give.
        const HANDLE handle = open_entry(folder->handle, name, ENTRY_TO_LOOK_AT, error);
        if (handle != nullptr) {
            information_closing(handle, information, type);
        }
    } else {
        error = information_of(name, information, type);
    }
    if (error == 0 && type != FILE_TYPE_DISK) {
        return EINVAL;
    }
    if (error == 0) {
        time = modified_time(information);
    }
    return error;
}
