// The record of temporaries on POSIX systems: what a slot holds, and the
// record itself, from which platform_recorded_temporary hands out slots and
// the signal handler removes what they hold (outputs.cpp).
#pragma once

#include <atomic>

#include "platform/outputs.h"
#include "platform/temporary_name.h"

// One slot of the record of temporaries. `live` is set once the file is
// made and cleared before the slot changes, so that the signal handler,
// which reads the slot, only ever removes a file this process made. The name
// is a file name, never longer than NAME_MAX. A temporary made unnamed
// (O_TMPFILE) has no name to remove: the system frees it when its last
// descriptor closes, whatever ends the process; the slot notes that
// descriptor, the stream's own, by which the file is given its name before
// the stream is closed.
struct PlatformTemporary {
    int folder;
    int unnamed;
    std::atomic<bool> live;
    bool unnamed_held;
    bool taken;  // the unnamed file's name was found taken: it goes through a named one
    char name[TEMPORARY_NAME_MOST + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free);

// The record of temporaries: one slot a job.
extern PlatformTemporary platform_temporary_record[TEMPORARY_SLOTS];
