/*
 * Wraps POSIX threads, and a mutex paired with one condition variable, in malloc'd structs held by
 * pointer. A thread's struct carries the body and argument to run_thread and stays allocated until
 * the join frees it, so a started thread is joined exactly once. A waiter locks, tests its
 * condition and waits in a loop; whoever changes that condition does so under the same lock, then
 * wakes.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

struct PlatformThread {
    pthread_t thread;
    void (*body)(void*);
    void* argument;
};

struct PlatformMonitor {
    pthread_mutex_t lock;
    pthread_cond_t condition;
};

namespace {

void* run_thread(void* started) {
    const PlatformThread* thread = static_cast<PlatformThread*>(started);
    thread->body(thread->argument);
    return nullptr;
}

}  // namespace

PlatformThread* platform_start_thread(void (*body)(void*), void* argument) {
    auto* thread = static_cast<PlatformThread*>(std::malloc(sizeof(PlatformThread)));
    if (thread == nullptr) {
        return nullptr;
    }
    // Both fields are set before pthread_create, since the new thread may read them at once.
    thread->body = body;
    thread->argument = argument;
    if (pthread_create(&thread->thread, nullptr, run_thread, thread) != 0) {
        std::free(thread);
        return nullptr;
    }
    return thread;
}

void platform_join_thread(PlatformThread* thread) {
    (void)pthread_join(thread->thread, nullptr);
    std::free(thread);
}

PlatformMonitor* platform_make_monitor() {
    auto* monitor = static_cast<PlatformMonitor*>(std::malloc(sizeof(PlatformMonitor)));
    if (monitor == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(&monitor->lock, nullptr) != 0) {
        std::free(monitor);
        return nullptr;
    }
    // The mutex already exists here, so a failure must destroy it before freeing.
    if (pthread_cond_init(&monitor->condition, nullptr) != 0) {
        (void)pthread_mutex_destroy(&monitor->lock);
        std::free(monitor);
        return nullptr;
    }
    return monitor;
}

void platform_free_monitor(PlatformMonitor* monitor) {
    (void)pthread_cond_destroy(&monitor->condition);
    (void)pthread_mutex_destroy(&monitor->lock);
    std::free(monitor);
}

void platform_lock(PlatformMonitor* monitor) {
    (void)pthread_mutex_lock(&monitor->lock);
}

void platform_unlock(PlatformMonitor* monitor) {
    (void)pthread_mutex_unlock(&monitor->lock);
}

void platform_wait(PlatformMonitor* monitor) {
    (void)pthread_cond_wait(&monitor->condition, &monitor->lock);
}

// Broadcasts because waiters with different conditions may share the one variable.
void platform_wake(PlatformMonitor* monitor) {
    (void)pthread_cond_broadcast(&monitor->condition);
}

int platform_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The affinity mask comes first: a process pinned to 2 of 8 processors gets 2, not 8.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
    // Reached when the mask cannot be read; sysconf's -1 becomes 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
