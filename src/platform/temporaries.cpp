// The record of temporaries and the temporaries of a caller's own, the same
// on every system: what a slot holds is the system's (temporary_record.h,
// from posix/ or windows/ as the build picks).
#include <cstdlib>
#include <new>

#include "platform/outputs.h"
#include "temporary_record.h"

PlatformTemporary platform_temporary_record[TEMPORARY_SLOTS];

PlatformTemporary* platform_recorded_temporary(int slot) {
    return &platform_temporary_record[slot];
}

PlatformTemporary* platform_new_temporary() {
    void* memory = std::malloc(sizeof(PlatformTemporary));
    return memory != nullptr ? new (memory) PlatformTemporary{} : nullptr;
}

void platform_free_temporary(PlatformTemporary* temporary) {
    if (temporary != nullptr) {
        temporary->~PlatformTemporary();
        std::free(temporary);
    }
}
