// Threads of the program's own, the monitors they wait on, and the
// processors they may run on.
#pragma once

// A thread of the program's own, and a monitor: a lock with one condition to
// wait on. The channels use them to write a large output behind the thread
// that fills it. Both are made with the C library's allocator, no C++ run
// time.
struct PlatformThread;
struct PlatformMonitor;

// Starts a thread that runs `body(argument)`. Returns it, or nullptr when no
// thread could be started (nothing is left to free then).
PlatformThread* platform_start_thread(void (*body)(void*), void* argument);

// Waits until `thread` has returned from its body, then frees it.
void platform_join_thread(PlatformThread* thread);

// Makes a monitor, unlocked. Returns nullptr when it cannot be made.
PlatformMonitor* platform_make_monitor();

// Frees `monitor`, which no thread holds or waits on.
void platform_free_monitor(PlatformMonitor* monitor);

// Takes the lock of `monitor`, waiting while another thread holds it.
void platform_lock(PlatformMonitor* monitor);

// Gives the lock of `monitor` up; the caller holds it.
void platform_unlock(PlatformMonitor* monitor);

// Gives the lock of `monitor` up, waits until woken (or, rarely, for no
// reason: callers test their condition again) and takes it back. The caller
// holds the lock.
void platform_wait(PlatformMonitor* monitor);

// Wakes every thread waiting on `monitor`.
void platform_wake(PlatformMonitor* monitor);

// The processors this process may run on, at least 1.
int platform_processor_count();
