// The few services that differ between POSIX systems and Windows. Each
// platform has one source file that implements them (platform_posix.cpp,
// platform_windows.cpp); the build picks one. Nothing else in the program
// tests which platform it is on.
#pragma once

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

// Makes a write beyond the process's file-size limit fail with an error
// (EFBIG) rather than end the process by a signal, so that it is reported
// like any other failed write. To be called at start-up.
void platform_report_file_size_limit();

// Opens `name` for reading only, in binary mode, and only if it is a regular
// file. Never creates the file and never blocks (a FIFO with no writer is
// refused, not waited on). Returns the stream, or nullptr with `error` set to
// an errno value or ERROR_NOT_REGULAR.
std::FILE* platform_open_for_reading(const char* name, int& error);

// Returns the error to report when `name` could not be opened for writing
// with errno value `error`: `error` itself, or a clearer one where the
// platform's is misleading (EISDIR for a folder on Windows,
// ERROR_NOT_SEEKABLE for a socket).
int platform_open_error(const char* name, int error);

// Checks the file under `stream`, just opened as an output, before anything
// is written to it: it must be one that can be positioned, a regular file or
// a device. Returns 0 when it is, ERROR_NOT_SEEKABLE for a FIFO, a socket or
// any other kind, or an errno value when its kind cannot be found.
int platform_output_error(std::FILE* stream);

// Moves the position of `stream` to `offset` from `whence` (SEEK_SET,
// SEEK_END) with 64-bit offsets. Returns true on success.
bool platform_seek(std::FILE* stream, std::int64_t offset, int whence);

// Returns the 64-bit position of `stream`, or -1 on failure.
std::int64_t platform_tell(std::FILE* stream);

// Truncates the file under `stream` (already flushed) to `length` bytes if it
// is a regular file; other files (devices) are left alone. Returns 0 or an
// errno value.
int platform_truncate(std::FILE* stream, std::int64_t length);

// True when both streams are open on the same file (same device and file
// number, or on Windows the same volume and file index).
bool platform_same_file(std::FILE* first, std::FILE* second);
