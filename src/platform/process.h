// The process as the system starts it and ends it: its standard streams,
// its arguments in UTF-8, the signals of a broken pipe and of the file-size
// limit, the interrupts it has seen, the reading of standard input that an
// interrupt cuts short, its clock and its allocator. Every name given or
// returned by the platform layer is UTF-8, on Windows too, whatever its code
// page (a surrogate of UTF-16 alone in a Windows name as its three bytes:
// WTF-8), so that each name the system gives comes back to it as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_io.h"

// Makes sure the standard descriptors (input, output and error) are open, opening the null
// device onto each closed one; to be called first, before any file is opened. Returns 0, or the
// errno value of the open that failed with `device` set to the null device's name; the
// descriptors opened before the failure stay.
int platform_open_standard_streams(const char*& device);

// The standard descriptors (0 input, 1 output, 2 error) that are closed now:
// bit N set for descriptor N. For a program that must not take the null
// device for a stream it was given, to be called before
// platform_open_standard_streams, which opens it onto each of them.
unsigned platform_closed_standard_streams();

// Replaces `count` and `arguments`, main's, by the program's arguments in UTF-8, as the rest of
// the program takes every name: on Windows from the wide-character command line, wildcards
// expanded, held for the process's life; on POSIX left as they are, the system's bytes already.
// Returns 0, or ENOMEM with them left.
int platform_utf8_arguments(int& count, char**& arguments);

// Writes the `length` bytes of UTF-8 text at `text` to `stream`: on a
// Windows console as the characters they are (WriteConsoleW), a byte of
// no character shown as U+FFFD; anywhere else (a file, a pipe, a POSIX
// terminal) as the bytes they are. Returns false when the write failed.
bool platform_write_text(std::FILE* stream, const char* text, std::size_t length);

// Ignores the signal of a write beyond the process's file-size limit
// (SIGXFSZ, where there is one), so that the write fails with EFBIG and is
// reported like any other failed write. To be called at start-up.
void platform_ignore_file_size_signal();

// Makes a write to a pipe or a socket whose reader has gone fail with an
// error (EPIPE) rather than end the process by a signal, so that it is
// handled like any other failed write. To be called once, at start-up.
void platform_report_broken_pipe();

// Ends the process, with no word said, as a write to a pipe whose reader has gone ends it by
// default: on POSIX by raising SIGPIPE again with its default action, when the process was
// started with it not ignored (as platform_report_broken_pipe found it). Else returns, for the
// caller to report the failure as any other (always on Windows, which has no such signal).
void platform_end_by_broken_pipe();

// The most files the process may have open at once (POSIX: the soft
// RLIMIT_NOFILE), or INT_MAX when it is unlimited, or far more than a run
// opens (Windows: no limit of the kind).
int platform_descriptor_limit();

// The process's standard input (`output` false) or output (`output` true) as a file for a byte
// file (its descriptor, which closing it closes), switched to binary mode, untouched otherwise,
// with `facts` filled in, its identity left 0, 0 unless it is a regular file. Returns one not
// open with `error` set to an errno value when its status cannot be had.
PlatformFile platform_standard_stream(bool output, int& error, FileFacts& facts);

// Milliseconds from some fixed moment, never going back.
std::int64_t platform_milliseconds();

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

// Reads up to `count` bytes of standard input into `bytes`, waiting as a plain read does, but
// giving the wait up soon after an interrupt has come (platform_interrupted). Returns the bytes
// read, 0 at the end of input or once interrupted, or -1 with `error` set to an errno value.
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

// Asks the C library's allocator to keep memory that is freed for the next
// allocations, rather than give it back to the system each time: a process
// that opens and closes many channels in turn then reuses the same windows,
// instead of having fresh pages zeroed and mapped for each file. Harmless
// where the allocator has no such setting.
void platform_keep_freed_memory();
