#include <atomic>

#include "platform/interrupt_count.h"
#include "platform/process.h"

namespace {

// The interrupts seen, and whether later ones only note themselves too
// (platform_note_later_interrupts). Lock-free, so a signal handler may
// change them.
std::atomic<int> interrupts_seen{0};
std::atomic<bool> later_noted{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

bool interrupt_only_noted() {
    return interrupts_seen.fetch_add(1) == 0 || later_noted.load();
}

bool platform_interrupted() {
    return interrupts_seen.load(std::memory_order_relaxed) > 0;
}

void platform_note_later_interrupts() {
    later_noted.store(true);
}

int platform_interrupts() {
    return interrupts_seen.load(std::memory_order_relaxed);
}
