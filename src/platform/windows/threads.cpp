/*
 * Runs threads, and monitors that pair one lock with one condition, on Win32 primitives, each in
 * an allocated block that the caller holds by pointer. A thread's block carries the body and its
 * argument to run_thread and lasts until platform_join_thread frees it, so a started thread is
 * joined exactly once. A monitor is locked before it is waited on.
 */
#include "platform/threads.h"

#include <process.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

struct PlatformThread {
    HANDLE handle;
    void (*body)(void*);
    void* argument;
};

struct PlatformMonitor {
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
};

namespace {

unsigned __stdcall run_thread(void* started) {
    const PlatformThread* thread = static_cast<PlatformThread*>(started);
    thread->body(thread->argument);
    return 0;
}

}  // namespace

PlatformThread* platform_start_thread(void (*body)(void*), void* argument) {
    auto* thread = static_cast<PlatformThread*>(std::malloc(sizeof(PlatformThread)));
    if (thread == nullptr) {
        return nullptr;
    }
    // Set before the thread starts, as run_thread may read both before _beginthreadex returns.
    thread->body = body;
    thread->argument = argument;
    // Started through the C runtime, which keeps per-thread state (errno)
    // for the stream calls the thread makes.
    thread->handle =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_thread, thread, 0, nullptr));
    if (thread->handle == nullptr) {
        std::free(thread);
        return nullptr;
    }
    return thread;
}

void platform_join_thread(PlatformThread* thread) {
    (void)WaitForSingleObject(thread->handle, INFINITE);
    (void)CloseHandle(thread->handle);
    std::free(thread);
}

PlatformMonitor* platform_make_monitor() {
    auto* monitor = static_cast<PlatformMonitor*>(std::malloc(sizeof(PlatformMonitor)));
    if (monitor == nullptr) {
        return nullptr;
    }
    InitializeSRWLock(&monitor->lock);
    InitializeConditionVariable(&monitor->condition);
    return monitor;
}

void platform_free_monitor(PlatformMonitor* monitor) {
    // Neither an SRW lock nor a condition variable holds anything to release.
    std::free(monitor);
}

void platform_lock(PlatformMonitor* monitor) {
    AcquireSRWLockExclusive(&monitor->lock);
}

void platform_unlock(PlatformMonitor* monitor) {
    ReleaseSRWLockExclusive(&monitor->lock);
}

// The caller holds the lock, which is given up during the sleep and held again on return. A wake
// may be spurious, so the caller tests what it waits for in a loop.
void platform_wait(PlatformMonitor* monitor) {
    (void)SleepConditionVariableSRW(&monitor->condition, &monitor->lock, INFINITE, 0);
}

void platform_wake(PlatformMonitor* monitor) {
    WakeAllConditionVariable(&monitor->condition);
}

// Counts the processors this process may run on: a mask of binary 1011 gives 3. A failed call or
// an empty mask gives 1, so the count is never 0.
int platform_processor_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return std::popcount(static_cast<std::uint64_t>(process));
    }
    return 1;
}
