#include "platform/outputs.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "handles.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/interrupt_count.h"
#include "platform/temporary_name.h"
#include "temporary_record.h"

extern "C" {
// The folder enumeration of ntdll, which winternl.h leaves out.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID routine, PVOID context,
                                    PIO_STATUS_BLOCK status, PVOID entries, ULONG size,
                                    FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                    PUNICODE_STRING mask, BOOLEAN restart);
}

// The helpers these sources share (handles.h).
using namespace windows;

// A folder that outputs are made in, open by a handle.
struct PlatformOutputFolder {
    HANDLE handle;
};

namespace {

// Marks the file of `handle`, opened with DELETE access, to be removed once
// its last handle closes. Returns 0 or an errno value.
int remove_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION disposition{};
    disposition.DoDeleteFile = TRUE;
    IO_STATUS_BLOCK status{};
    const NTSTATUS marked = NtSetInformationFile(handle, &status, &disposition, sizeof disposition,
                                                 FileDispositionInformation);
    return marked < 0 ? errno_of_status(marked) : 0;
}

// Removes every temporary in the record, from the interrupt handler's
// thread. Their handles stay open: the files go when the process ends,
// once the streams that write them are closed too.
void remove_live_temporaries() {
    for (PlatformTemporary& slot : platform_temporary_record) {
        const HANDLE handle = slot.handle.exchange(nullptr, std::memory_order_acq_rel);
        if (handle != nullptr) {
            (void)remove_on_close(handle);
        }
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI note_interrupt(DWORD /*event*/) {
    // The first is noted; a later one removes the temporaries and goes on to
    // the default handler, which ends the process.
    if (interrupt_only_noted()) {
        return TRUE;
    }
    remove_live_temporaries();
    return FALSE;
}

// An output folder holding `handle`, or nullptr with `error` set (ENOMEM,
// the handle closed) when there is no memory.
PlatformOutputFolder* output_folder_holding(HANDLE handle, int& error) {
    auto* folder = static_cast<PlatformOutputFolder*>(std::malloc(sizeof(PlatformOutputFolder)));
    if (folder == nullptr) {
        (void)CloseHandle(handle);
        error = ENOMEM;
        return nullptr;
    }
    folder->handle = handle;
    return folder;
}

// True when the entry `name` (WTF-8) of the open folder `folder` is listed
// there as a reparse point. A handle opened on a reparse point as itself
// says so already; Wine, which opens through a symbolic link of its system
// whatever it is asked, says so only in the listing. The folder is opened anew for the look-up,
// since a handle keeps the first name it was asked to list.
bool listed_as_reparse_point(HANDLE folder, const char* name) {
    constexpr EntryOpen itself =
        existing_entry(FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, REPARSE_FOLLOWED);
    int error = 0;
    std::size_t units = 0;
    wchar_t* wide = wide_name(name, units, error);
    HANDLE listing = nullptr;
    if (wide == nullptr || units > MOST_UNITS || open_in(folder, L"", 0, itself, listing) < 0) {
        std::free(wide);
        return false;
    }
    UNICODE_STRING mask{};
    mask.Buffer = wide;
    mask.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
    alignas(
        LONGLONG) unsigned char entry[sizeof(FILE_DIRECTORY_INFORMATION) + 512 * sizeof(wchar_t)];
    IO_STATUS_BLOCK status{};
    const NTSTATUS listed =
        NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &status, entry, sizeof entry,
                             FileDirectoryInformation, TRUE, &mask, TRUE);
    (void)CloseHandle(listing);
    std::free(wide);
    return listed >= 0 &&
           (reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(entry)->FileAttributes &
            FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

void platform_note_interrupts() {
    (void)SetConsoleCtrlHandler(note_interrupt, TRUE);
}

namespace {

// How an output folder is opened.
constexpr ACCESS_MASK OUTPUT_FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// An output folder of the open `handle`, once it is seen to be a folder.
// Returns it, or nullptr with `error` set (ENOTDIR for another file) and
// the handle closed.
PlatformOutputFolder* checked_output_folder(HANDLE handle, int& error) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                    ? ENOTDIR
                    : errno_of(GetLastError());
        (void)CloseHandle(handle);
        return nullptr;
    }
    return output_folder_holding(handle, error);
}

}  // namespace

PlatformOutputFolder* platform_open_output_folder(const char* path, bool make, int& error) {
    const char* name = path[0] != 0 ? path : ".";
    if (make) {
        wchar_t* wide = system_path(name, error);
        if (wide == nullptr) {
            return nullptr;
        }
        const bool made = CreateDirectoryW(wide, nullptr) != 0;
        const DWORD failure = GetLastError();
        std::free(wide);
        if (!made && failure != ERROR_ALREADY_EXISTS) {
            error = errno_of(failure);
            return nullptr;
        }
    }
    const HANDLE handle =
        open_path(name, OUTPUT_FOLDER_ACCESS | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, error);
    return handle != nullptr ? checked_output_folder(handle, error) : nullptr;
}

PlatformOutputFolder* platform_enter_output_folder(const PlatformOutputFolder* parent,
                                                   const char* name, bool make, int& error) {
    const EntryOpen entered{.access = OUTPUT_FOLDER_ACCESS,
                            .disposition = make ? ULONG{FILE_OPEN_IF} : ULONG{FILE_OPEN},
                            .options = FILE_DIRECTORY_FILE,
                            .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            .reparse = REPARSE_REFUSED,
                            .attributes = FILE_ATTRIBUTE_NORMAL,
                            .security = nullptr};
    HANDLE handle = open_entry(parent->handle, name, entered, error);
    // A reparse point, met by the open or only listed (Wine), is no folder.
    if (handle != nullptr && listed_as_reparse_point(parent->handle, name)) {
        (void)CloseHandle(handle);
        handle = nullptr;
        error = ERROR_SYMBOLIC_LINK;
    }
    if (handle == nullptr) {
        error = error == ERROR_SYMBOLIC_LINK ? ENOTDIR : error;
        return nullptr;
    }
    return checked_output_folder(handle, error);
}

PlatformOutputFolder* platform_output_folder_of(const PlatformFolder* folder, int& error) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), folder->handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        error = errno_of(GetLastError());
        return nullptr;
    }
    return output_folder_holding(copy, error);
}

void platform_close_output_folder(PlatformOutputFolder* folder) {
    (void)CloseHandle(folder->handle);
    std::free(folder);
}

int platform_look_at_output(const PlatformOutputFolder* folder, const char* name,
                            OutputLook& look) {
    look = OutputLook{};
    EntryOpen how = ENTRY_TO_LOOK_AT;
    how.reparse = REPARSE_OPENED;
    int error = 0;
    HANDLE handle = open_entry(folder->handle, name, how, error);
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle != nullptr && GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        look.link = true;
        (void)CloseHandle(handle);
        how.reparse = REPARSE_FOLLOWED;
        handle = open_entry(folder->handle, name, how, error);
    }
    if (handle == nullptr) {
        // Nothing there, or a link that leads nowhere, is a missing output.
        // What is there but cannot be looked into is written in place, as a
        // device, and its open says what is wrong.
        look.kind = error == ENOENT ? OUTPUT_MISSING : OUTPUT_DEVICE;
        return 0;
    }
    DWORD type = 0;
    information_closing(handle, information, type);
    // A file that is neither on a disk nor a pipe is written in place, as a
    // device.
    look.kind = type == FILE_TYPE_PIPE                                           ? OUTPUT_OTHER
                : type != FILE_TYPE_DISK                                         ? OUTPUT_DEVICE
                : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? OUTPUT_FOLDER
                                                                                 : OUTPUT_FILE;
    look.identity[0] = information.dwVolumeSerialNumber;
    look.identity[1] =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    look.modified = modified_time(information);
    return 0;
}

PlatformFile platform_open_for_reading_at(const PlatformOutputFolder* folder, const char* name,
                                          bool no_links, int& error, FileFacts& facts) {
    EntryOpen how = ENTRY_TO_READ;
    how.reparse = no_links ? REPARSE_REFUSED : REPARSE_FOLLOWED;
    const HANDLE handle = open_entry(folder->handle, name, how, error);
    return handle != nullptr ? checked_file(handle, false, error, facts) : PlatformFile{};
}

PlatformFile platform_open_output_at(const PlatformOutputFolder* folder, const char* name,
                                     int& error, FileFacts& facts) {
    EntryOpen how = ENTRY_TO_WRITE;
    how.reparse = REPARSE_FOLLOWED;
    const HANDLE handle = open_entry(folder->handle, name, how, error);
    return handle != nullptr ? checked_file(handle, true, error, facts) : PlatformFile{};
}

namespace {

// What a new output keeps of the old one it replaces, as Windows keeps it
// when a program saves over a file: its access list (DACL), its hidden,
// system and not-indexed attributes, and the time it was made.
struct KeptOfOld {
    PSECURITY_DESCRIPTOR security;  // from LocalAlloc; nullptr when nothing is kept
    PACL access;                    // inside `security`
    bool inherits;                  // the list takes entries from the folder's
    ULONG attributes;
    LARGE_INTEGER made;
};

// The attributes a new output takes from the old one.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// True when the access list `list` holds an entry inherited from its
// folder's. Wine's lists, made up from POSIX bits, hold none.
bool takes_inherited(const ACL* list) {
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(const_cast<ACL*>(list), i, &entry) != 0 &&
            (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) != 0) {
            return true;
        }
    }
    return false;
}

// Reads into `kept` what a new output keeps of the old file `name` in
// `folder`, following a link as the look at it did. Returns 0, or an errno
// value: an old output whose access list cannot be read is not replaced,
// since its new content would have to guess at who may read it.
int keep_of_old(const PlatformOutputFolder* folder, const char* name, KeptOfOld& kept) {
    constexpr EntryOpen old =
        existing_entry(READ_CONTROL, FILE_NON_DIRECTORY_FILE, REPARSE_FOLLOWED);
    int error = 0;
    const HANDLE handle = open_entry(folder->handle, name, old, error);
    if (handle == nullptr) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const DWORD failure =
        GetFileInformationByHandle(handle, &information) == 0
            ? GetLastError()
            : GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &kept.access, nullptr, &kept.security);
    (void)CloseHandle(handle);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (failure != ERROR_SUCCESS ||
        GetSecurityDescriptorControl(kept.security, &control, &revision) == 0) {
        (void)LocalFree(kept.security);
        kept = KeptOfOld{};
        return errno_of(failure != ERROR_SUCCESS ? failure : GetLastError());
    }
    kept.inherits = (control & SE_DACL_PROTECTED) == 0 && takes_inherited(kept.access);
    // The new file is made with the old one's list as it stands, entries
    // once inherited among them, taking none from the folder; one that
    // inherits is given the folder's entries again once made (keep_access).
    (void)SetSecurityDescriptorControl(kept.security, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    kept.attributes = information.dwFileAttributes & KEPT_ATTRIBUTES;
    kept.made.LowPart = information.ftCreationTime.dwLowDateTime;
    kept.made.HighPart = static_cast<LONG>(information.ftCreationTime.dwHighDateTime);
    return 0;
}

// True when the access lists `first` and `second` hold the same entries in
// the same order (a null list, which grants all, only equals another).
bool same_entries(const ACL* first, const ACL* second) {
    if (first == nullptr || second == nullptr) {
        return first == second;
    }
    if (first->AceCount != second->AceCount) {
        return false;
    }
    for (DWORD i = 0; i < first->AceCount; ++i) {
        void* one = nullptr;
        void* other = nullptr;
        if (GetAce(const_cast<ACL*>(first), i, &one) == 0 ||
            GetAce(const_cast<ACL*>(second), i, &other) == 0) {
            return false;
        }
        const WORD size = static_cast<const ACE_HEADER*>(one)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(other)->AceSize ||
            std::memcmp(one, other, size) != 0) {
            return false;
        }
    }
    return true;
}

// Gives the new file of `handle`, made with the old output's access list alone, the folder's
// inherited entries again where the old list took some, as long as that gives the very list
// the old output had. Returns 0, or an errno value when the file may be left more open than the
// old output.
int keep_access(HANDLE handle, const KeptOfOld& kept) {
    // So later changes to the folder's list reach it as they would have reached the old output;
    // never a wider list, as the folder's may have changed since. No other process can open the
    // file meanwhile (it is shared with none).
    if (!kept.inherits ||
        SetSecurityInfo(handle, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, kept.access, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    PSECURITY_DESCRIPTOR security = nullptr;
    PACL access = nullptr;
    const bool same = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &access, nullptr, &security) == ERROR_SUCCESS &&
                      same_entries(access, kept.access);
    (void)LocalFree(security);
    if (same) {
        return 0;
    }
    const DWORD failure = SetSecurityInfo(
        handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, kept.access, nullptr);
    return failure == ERROR_SUCCESS ? 0 : errno_of(failure);
}

// Gives the new file of `handle` the old output's attributes and the time
// it was made. Neither matters to who may read it: a file system that
// keeps no such thing (Wine keeps no time of making) leaves the file as it
// is, and that is no failure.
void keep_attributes(HANDLE handle, const KeptOfOld& kept) {
    FILE_BASIC_INFORMATION basic{};
    basic.CreationTime = kept.made;
    basic.FileAttributes = kept.attributes;
    IO_STATUS_BLOCK status{};
    (void)NtSetInformationFile(handle, &status, &basic, sizeof basic, FileBasicInformation);
}

// Makes the temporary for `name` in `folder`, with `security` (nullptr
// for the folder's), under a new name until one is free. Returns the
// status of the last NtCreateFile, with `handle` set on success.
NTSTATUS make_temporary_file(const PlatformOutputFolder* folder, const char* name,
                             PSECURITY_DESCRIPTOR security, HANDLE& handle, int& error) {
    constexpr auto name_taken = static_cast<NTSTATUS>(0xC0000035);
    // FILE_CREATE fails on anything there, a link included. Shared with no
    // other open, the file is the process's alone until it is renamed.
    const EntryOpen made{.access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL |
                                   WRITE_DAC | FILE_WRITE_ATTRIBUTES,
                         .disposition = FILE_CREATE,
                         .options = FILE_NON_DIRECTORY_FILE,
                         .share = 0,
                         .reparse = REPARSE_OPENED,
                         .attributes = FILE_ATTRIBUTE_NORMAL,
                         .security = security};
    NTSTATUS status = name_taken;
    for (int tries = 0; status == name_taken && tries < 100; ++tries) {
        char temporary[TEMPORARY_NAME_MOST + 1];
        make_temporary_name(
            name, std::uint64_t{GetCurrentProcessId()} << 40U ^ GetTickCount64() << 10U, temporary);
        wchar_t wide[TEMPORARY_NAME_MOST + 1];
        const long units = to_wide(temporary, std::strlen(temporary), wide, false);
        if (units < 0) {
            error = EILSEQ;
            return name_taken;
        }
        status = open_in(folder->handle, wide, static_cast<std::size_t>(units), made, handle);
    }
    if (status < 0) {
        error = errno_of_status(status);
    }
    return status;
}

}  // namespace

PlatformFile platform_make_temporary(const PlatformOutputFolder* folder, const char* name,
                                     const OutputLook& old, bool /*alone*/, PlatformTemporary* slot,
                                     int& error, FileFacts& facts) {
    KeptOfOld kept{};
    // An old output gone since it was looked at leaves nothing to keep.
    error = old.kind == OUTPUT_FILE ? keep_of_old(folder, name, kept) : 0;
    if (error != 0 && error != ENOENT) {
        return PlatformFile{};
    }
    HANDLE handle = nullptr;
    const NTSTATUS made = make_temporary_file(folder, name, kept.security, handle, error);
    if (made >= 0 && kept.security != nullptr) {
        error = keep_access(handle, kept);
        keep_attributes(handle, kept);
    }
    (void)LocalFree(kept.security);
    if (made < 0) {
        return PlatformFile{};
    }
    slot->handle.store(handle, std::memory_order_release);
    HANDLE copy = nullptr;
    if (error == 0 && DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0,
                                      FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        error = errno_of(GetLastError());
    }
    PlatformFile file = error == 0 ? file_of(copy, _O_RDWR, error) : PlatformFile{};
    if (platform_is_open(file)) {
        error = descriptor_facts(file.descriptor, facts);
        if (error != 0) {
            (void)_close(file.descriptor);
            file = PlatformFile{};
        }
    }
    if (!platform_is_open(file)) {
        platform_remove_temporary(slot);
    }
    return file;
}

int platform_replace_with_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                                    const char* name) {
    const HANDLE handle = slot->handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle == nullptr) {
        // A second interrupt took the temporary, to remove it.
        return EINTR;
    }
    std::size_t units = 0;
    int error = 0;
    wchar_t* wide = wide_name(name, units, error);
    const std::size_t size = sizeof(FILE_RENAME_INFORMATION) + units * sizeof(wchar_t);
    auto* rename = wide != nullptr && units <= MOST_UNITS
                       ? static_cast<FILE_RENAME_INFORMATION*>(std::malloc(size))
                       : nullptr;
    if (rename != nullptr) {
        // Renamed through its own handle into the folder's: one step that
        // replaces whatever file or link is at `name`.
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = folder->handle;
        rename->FileNameLength = static_cast<ULONG>(units * sizeof(wchar_t));
        std::memcpy(rename->FileName, wide, units * sizeof(wchar_t));
        IO_STATUS_BLOCK status{};
        const NTSTATUS renamed = NtSetInformationFile(
            handle, &status, rename, static_cast<ULONG>(size), FileRenameInformation);
        error = renamed < 0 ? errno_of_status(renamed) : 0;
    } else if (error == 0) {
        error = wide != nullptr ? ENAMETOOLONG : ENOMEM;
    }
    std::free(rename);
    std::free(wide);
    if (error != 0) {
        (void)remove_on_close(handle);
    }
    (void)CloseHandle(handle);
    return error;
}

bool platform_named_while_open(const PlatformTemporary* /*slot*/) {
    return false;
}

// Every temporary has a name here: each is renamed over what stands at its
// output's name.
bool platform_new_outputs_unnamed(const PlatformOutputFolder* /*folder*/, bool /*alone*/) {
    return false;
}

int platform_link_temporary(const PlatformOutputFolder* folder, PlatformTemporary* slot,
                            const char* name) {
    return platform_replace_with_temporary(folder, slot, name);
}

int platform_copy_owner_and_permissions(const PlatformOutputFolder* /*folder*/,
                                        PlatformTemporary* /*slot*/, const char* /*name*/,
                                        const OutputLook& /*old*/) {
    return 0;
}

void platform_remove_temporary(PlatformTemporary* slot) {
    const HANDLE handle = slot->handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) {
        (void)remove_on_close(handle);
        (void)CloseHandle(handle);
    }
}

int platform_sync_folder(const PlatformOutputFolder* /*folder*/) {
    return 0;
}
