#include "writer_thread.h"

#include <atomic>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/threads.h"

namespace {

// A caller that found no spare window waits until this many are spare, and
// a writer that found no window to write waits until this many are handed,
// so that each wait spans several windows rather than one: a wait and its
// wake-up cost system calls and switches. At most half the windows, so that
// the two never wait for each other.
constexpr int RESUME_AT = WINDOWS_IN_FLIGHT / 2;

// Writer threads running now in the process.
std::atomic<int> writers_running{0};

}  // namespace

// A window handed to the thread.
struct HandedWindow {
    unsigned char* bytes;
    std::size_t count;
    std::uint64_t order;  // its place among the process's events
};

// The fields below `monitor` are shared between the thread and the caller,
// read and written only with its lock held. `file` is the thread's while it
// runs; `thread` and `windows` are only the caller's.
struct WriterThread {
    PlatformFile file;
    PlatformThread* thread;                   // nullptr while no thread runs
    WriterWindow windows[WINDOWS_IN_FLIGHT];  // the memory of every window, to be freed
    PlatformMonitor* monitor;
    HandedWindow queue[WINDOWS_IN_FLIGHT];  // handed, not yet written, oldest at `first`
    int first;
    int queued;
    unsigned char* spares[WINDOWS_IN_FLIGHT];  // written, free to be filled again
    int spare_count;
    bool stopping;        // the thread is to end once the queue is empty
    bool caller_waiting;  // the caller waits for spare windows
    bool thread_waiting;  // the thread waits for windows to write
    int error;            // the first failed write's errno value, 0 for none
    std::uint64_t order;  // the place of the window that failed
};

namespace {

// Body of the thread of a writer (`argument`): writes the windows handed to
// it in order and hands each back as a spare. After a failed write it writes
// nothing more, but still hands the windows back, so that the caller never
// waits for ever. Returns once stopped with nothing queued.
void run_writer(void* argument) {
    WriterThread& writer = *static_cast<WriterThread*>(argument);
    platform_lock(writer.monitor);
    for (;;) {
        if (writer.queued == 0 && !writer.stopping) {
            writer.thread_waiting = true;
            while (writer.queued < RESUME_AT && !writer.stopping) {
                platform_wait(writer.monitor);
            }
            writer.thread_waiting = false;
        }
        if (writer.queued == 0) {
            break;
        }
        const HandedWindow handed = writer.queue[writer.first];
        const bool failed = writer.error != 0;
        platform_unlock(writer.monitor);
        const int error = failed ? 0 : platform_write(writer.file, handed.bytes, handed.count);
        platform_lock(writer.monitor);
        if (error != 0) {
            writer.error = error;
            writer.order = handed.order;
        }
        writer.first = (writer.first + 1) % WINDOWS_IN_FLIGHT;
        --writer.queued;
        writer.spares[writer.spare_count++] = handed.bytes;
        if (writer.caller_waiting && (writer.spare_count >= RESUME_AT || writer.queued == 0)) {
            platform_wake(writer.monitor);
        }
    }
    platform_unlock(writer.monitor);
}

}  // namespace

WriterThread* make_writer(PlatformFile file, const WriterWindow (&windows)[WINDOWS_IN_FLIGHT]) {
    auto* writer = static_cast<WriterThread*>(std::calloc(1, sizeof(WriterThread)));
    if (writer == nullptr) {
        return nullptr;
    }
    writer->monitor = platform_make_monitor();
    if (writer->monitor == nullptr) {
        std::free(writer);
        return nullptr;
    }
    writer->file = file;
    for (int i = 0; i < WINDOWS_IN_FLIGHT; ++i) {
        writer->windows[i] = windows[i];
        if (i > 0) {
            writer->spares[writer->spare_count++] = windows[i].bytes;
        }
    }
    return writer;
}

void free_writer(WriterThread* writer) {
    if (writer == nullptr) {
        return;
    }
    for (const WriterWindow& window : writer->windows) {
        std::free(window.allocation);
    }
    platform_free_monitor(writer->monitor);
    std::free(writer);
}

bool writer_slot_free() {
    return writers_running.load(std::memory_order_relaxed) < WRITER_THREADS_AT_MOST;
}

WriterStart start_writer(WriterThread* writer) {
    if (writers_running.fetch_add(1, std::memory_order_relaxed) >= WRITER_THREADS_AT_MOST) {
        writers_running.fetch_sub(1, std::memory_order_relaxed);
        return WRITER_BUSY;
    }
    // The thread is not running yet: no lock is needed.
    writer->stopping = false;
    writer->thread = platform_start_thread(run_writer, writer);
    if (writer->thread == nullptr) {
        writers_running.fetch_sub(1, std::memory_order_relaxed);
        return WRITER_FAILED;
    }
    return WRITER_STARTED;
}

bool writer_running(const WriterThread* writer) {
    return writer != nullptr && writer->thread != nullptr;
}

unsigned char* hand_to_writer(WriterThread* writer, unsigned char* bytes, std::size_t count,
                              std::uint64_t order) {
    platform_lock(writer->monitor);
    unsigned char* next = nullptr;
    if (writer->error == 0) {
        const int last = (writer->first + writer->queued) % WINDOWS_IN_FLIGHT;
        writer->queue[last] = HandedWindow{.bytes = bytes, .count = count, .order = order};
        ++writer->queued;
        if (writer->thread_waiting && writer->queued >= RESUME_AT) {
            platform_wake(writer->monitor);
        }
        if (writer->spare_count == 0) {
            writer->caller_waiting = true;
            while (writer->spare_count < RESUME_AT && writer->queued > 0) {
                platform_wait(writer->monitor);
            }
            writer->caller_waiting = false;
        }
        next = writer->spares[--writer->spare_count];
    }
    platform_unlock(writer->monitor);
    return next;
}

void stop_writer(WriterThread* writer) {
    platform_lock(writer->monitor);
    writer->stopping = true;
    platform_wake(writer->monitor);
    platform_unlock(writer->monitor);
    platform_join_thread(writer->thread);
    writer->thread = nullptr;
    writers_running.fetch_sub(1, std::memory_order_relaxed);
}

int writer_failure(WriterThread* writer, std::uint64_t& order) {
    platform_lock(writer->monitor);
    const int error = writer->error;
    order = writer->order;
    platform_unlock(writer->monitor);
    return error;
}
