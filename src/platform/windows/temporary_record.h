// The record of temporaries on Windows: what a slot holds, and the record
// itself, from which platform_recorded_temporary hands out slots and the
// interrupt handler removes what they hold (outputs.cpp).
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/outputs.h"

// A temporary: the handle of one made and not yet renamed or removed, or
// nullptr. Whoever takes the handle out (its holder, or for one of the
// record the interrupt handler's thread) owns it, so that no two ever act on
// one handle. A temporary is removed through its own handle, never by its
// name.
struct PlatformTemporary {
    std::atomic<HANDLE> handle;
};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

// The record of temporaries: one slot a job.
extern PlatformTemporary platform_temporary_record[TEMPORARY_SLOTS];
