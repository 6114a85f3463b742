// What the Windows tests ask of Windows that a shell on Linux cannot do,
// run under Wine like the programs under test:
//   windows_tool run PROGRAM ARGUMENT...
//       runs PROGRAM with the ARGUMENTs in its wide command line, each
//       "\uXXXX" in them the one UTF-16 unit XXXX (a surrogate alone too),
//       and exits with its status; the standard streams are this tool's;
//   windows_tool access FILE      prints FILE's access list (DACL) in SDDL;
//   windows_tool attributes FILE  prints FILE's attributes, in hexadecimal;
//   windows_tool set-attributes FILE HEX
//   windows_tool made FILE        prints the time FILE was made, in 100 ns;
//   windows_tool set-made FILE TICKS
// Each exits with status 0, or 1 with a line on standard error.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Ends the tool with status 1 after a line naming `what` and the last
// Windows error.
[[noreturn]] void fail(const wchar_t* what) {
    std::fprintf(stderr, "windows_tool: %ls: error %lu\n", what, GetLastError());
    std::exit(1);
}

// `plain` with each "\uXXXX" the unit XXXX.
std::wstring unescaped(const std::wstring& plain) {
    std::wstring wide;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain.compare(i, 2, L"\\u") == 0 && i + 6 <= plain.size()) {
            wide += static_cast<wchar_t>(std::wcstoul(plain.substr(i + 2, 4).c_str(), nullptr, 16));
            i += 5;
        } else {
            wide += plain[i];
        }
    }
    return wide;
}

// `argument` quoted for a command line as the C runtime parses it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring line = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(2 * slashes, L'\\');
    return line + L"\"";
}

int run(int count, wchar_t* arguments[]) {
    std::wstring line;
    for (int i = 0; i < count; ++i) {
        line += (i > 0 ? L" " : L"") + quoted(unescaped(arguments[i]));
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &process) == 0) {
        fail(L"CreateProcessW");
    }
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    (void)GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

// Opens `name` with `access`, a folder too.
HANDLE open(const wchar_t* name, DWORD access) {
    const HANDLE handle = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(name);
    }
    return handle;
}

int access(const wchar_t* name) {
    PSECURITY_DESCRIPTOR security = nullptr;
    PACL list = nullptr;
    if (GetNamedSecurityInfoW(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &list, nullptr, &security) != ERROR_SUCCESS) {
        fail(name);
    }
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) == 0) {
        fail(L"ConvertSecurityDescriptorToStringSecurityDescriptorW");
    }
    std::printf("%ls\n", text);
    return 0;
}

int attributes(const wchar_t* name, const wchar_t* value) {
    if (value != nullptr) {
        if (SetFileAttributesW(name, std::wcstoul(value, nullptr, 16)) == 0) {
            fail(name);
        }
        return 0;
    }
    const DWORD found = GetFileAttributesW(name);
    if (found == INVALID_FILE_ATTRIBUTES) {
        fail(name);
    }
    std::printf("%lx\n", found);
    return 0;
}

int made(const wchar_t* name, const wchar_t* value) {
    const HANDLE handle =
        open(name, value != nullptr ? FILE_WRITE_ATTRIBUTES : FILE_READ_ATTRIBUTES);
    FILETIME time{};
    if (value != nullptr) {
        const unsigned long long ticks = std::wcstoull(value, nullptr, 10);
        time.dwLowDateTime = static_cast<DWORD>(ticks);
        time.dwHighDateTime = static_cast<DWORD>(ticks >> 32U);
        if (SetFileTime(handle, &time, nullptr, nullptr) == 0) {
            fail(name);
        }
        return 0;
    }
    if (GetFileTime(handle, &time, nullptr, nullptr) == 0) {
        fail(name);
    }
    std::printf("%llu\n",
                (static_cast<unsigned long long>(time.dwHighDateTime) << 32U) | time.dwLowDateTime);
    return 0;
}

}  // namespace

int main() {
    // The tool's own arguments, whole: the C runtime's would be in the code
    // page.
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        fail(L"CommandLineToArgvW");
    }
    const std::wstring verb = count > 2 ? arguments[1] : L"";
    const wchar_t* value = count > 3 ? arguments[3] : nullptr;
    if (verb == L"run") {
        return run(count - 2, arguments + 2);
    }
    if (verb == L"access") {
        return access(arguments[2]);
    }
    if (verb == L"attributes" || verb == L"set-attributes") {
        return attributes(arguments[2], verb == L"set-attributes" ? value : nullptr);
    }
    if (verb == L"made" || verb == L"set-made") {
        return made(arguments[2], verb == L"set-made" ? value : nullptr);
    }
    std::fprintf(stderr,
                 "usage: windows_tool run|access|attributes|set-attributes|made|set-made ...\n");
    return 2;
}
