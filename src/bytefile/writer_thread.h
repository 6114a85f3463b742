// Writer threads: a thread that writes the full windows a channel hands it to
// the channel's file, in order, while the channel's caller fills the next
// window. The channel decides when a writer starts and stops and what a
// writer's failure means to it; this module holds the thread, its queue of
// windows handed and not yet written, its spare windows, the lock and the
// waits between the two threads, and the writer's first failure.
//
// The rule everything relies on: while a writer runs (from start_writer to
// stop_writer), only it touches the file. The caller touches neither the
// file nor a window once handed, until the window comes back as the one to
// fill.
//
// Each window has one owner at a time. A writer owns the memory of all its
// WINDOWS_IN_FLIGHT windows from make_writer to free_writer, the one the
// channel fills included; the channel only ever holds one of them, handed
// to it.
// Of the bytes, the channel may touch those of the window it fills, the
// writer those of the windows in its queue; a spare window is nobody's to
// touch until it is handed to the channel again.
//
// At most WRITER_THREADS_AT_MOST writers run at once in the process, counted
// atomically: start_writer refuses one more. Apart from that count, a writer
// shares nothing with another, so channels on distinct threads may each have
// one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

// Windows of a writer: the one its channel fills and those handed to the
// thread, written or waiting. Four of 1 MiB measured fastest of the counts
// and sizes tried, on ext4 and in tmpfs, and keep the peak memory of a
// conversion low (bench/README.md).
inline constexpr int WINDOWS_IN_FLIGHT = 4;

// Writer threads that may run at once in the process. A writer pays when one
// conversion's writes would otherwise stop its converting; where several
// conversions run at once, on threads of their own, one's converting already
// overlaps another's writing, and each writer more costs a thread and
// WINDOWS_IN_FLIGHT windows (4 MiB of 1 MiB windows). Four lets a few
// large conversions write behind and keeps a many-threaded program from
// doubling its threads.
inline constexpr int WRITER_THREADS_AT_MOST = 4;

// One window's memory: what was allocated, to be freed, and where the
// window's bytes start inside it.
struct WriterWindow {
    void* allocation;
    unsigned char* bytes;
};

// A writer: its thread, when one runs, and its windows (writer_thread.cpp).
struct WriterThread;

// Makes a writer for `file`, with no thread yet. It owns `windows` from now
// on: the first is the one the channel fills now, the others its spares.
// Returns nullptr when it cannot be made; the windows are then still the
// caller's.
WriterThread* make_writer(PlatformFile file, const WriterWindow (&windows)[WINDOWS_IN_FLIGHT]);

// Frees `writer` (no thread running) and every window it owns, the one the
// channel holds included. A null writer is left alone.
void free_writer(WriterThread* writer);

// True when fewer than WRITER_THREADS_AT_MOST writers run now. Only a hint:
// another thread may start one before start_writer is called.
bool writer_slot_free();

// What start_writer did.
enum WriterStart : unsigned char {
    WRITER_STARTED,
    WRITER_BUSY,    // WRITER_THREADS_AT_MOST run already: nothing started
    WRITER_FAILED,  // no thread could be had: nothing started
};

// Starts the thread of `writer` (none running).
WriterStart start_writer(WriterThread* writer);

// True while the thread of `writer` runs (a null writer has none).
bool writer_running(const WriterThread* writer);

// Hands the first `count` bytes of `bytes`, the window the channel fills, to
// the running thread of `writer`, taking `order` as their place among the
// process's events, and returns the window to fill next: a spare, waiting for
// one while every window is in flight. Returns nullptr, handing nothing (the
// channel keeps `bytes`), once a write on the thread has failed.
unsigned char* hand_to_writer(WriterThread* writer, unsigned char* bytes, std::size_t count,
                              std::uint64_t order);

// Waits until the running thread of `writer` has written every window handed
// to it, or handed it back after a failure, and ends the thread: the file is
// the caller's again.
void stop_writer(WriterThread* writer);

// The first failure of a write on the thread of `writer`: 0 for none, else
// its errno value, with `order` set to the place its window was handed at.
int writer_failure(WriterThread* writer, std::uint64_t& order);
