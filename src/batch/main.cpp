// dt3conv-batch [OPTION]... [FILE]...: converts each FILE.dt into FILE.dt3,
// several at once, exactly as dt3conv converts one.
//
// The names come from the command line, or from standard input with no
// FILE or with "-". Each worker converts with a converter of its own, whose
// channels no other worker touches. What the workers share: the source of
// names (under `names_lock`), the counts, the progress line and standard
// error (under `output_lock`, held for each whole line), the order of
// failures (the channels' own clock, atomic) and the kernel choice (made once,
// atomically); besides, the channels count the writer threads running, at
// most four in the process whatever the number of jobs.
// Every failure prints one line "dt3conv-batch: NAME:
// reason"; the exit status is 0 when every file converted, 1 when any did
// not or the run was interrupted, 2 for a usage error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "byte_file.h"
#include "convert_file.h"
#include "filter.h"
#include "message_line.h"
#include "name_source.h"
#include "output_name.h"
#include "platform.h"
#include "progress.h"
#include "settings.h"
#include "token_kernel.h"

namespace {

constexpr const char* PROGRAM = "dt3conv-batch";

// What the workers share.
struct Batch {
    NameSource source;
    PlatformMonitor* names_lock;
    PlatformMonitor* output_lock;
    bool sync;
    // Under output_lock:
    long long converted;
    long long failed;
    long long taken;
    bool all_taken;  // the source is used up: `taken` is the whole count
    long long left;  // names taken after an interrupt, not converted
    long long bytes;
    Progress progress;
};

struct Worker {
    Batch* batch;
    PlatformThread* thread;
};

// Writes `message` (empty for none) and counts one more file, converted or
// not.
void finish_file(Batch& batch, MessageLine& message, bool converted, long long bytes) {
    platform_lock(batch.output_lock);
    if (converted) {
        ++batch.converted;
    } else {
        ++batch.failed;
        erase_progress(batch.progress);
        (void)write_line(message, stderr, PROGRAM);
    }
    batch.bytes += bytes;
    const ProgressCounts counts{batch.converted, batch.failed, batch.taken, batch.all_taken,
                                batch.bytes};
    draw_progress(batch.progress, counts, PROGRAM);
    platform_unlock(batch.output_lock);
    drop_line(message);
}

// Lets go of the place of the name before, then takes the next name of the
// batch into `name` and `place`. Returns its result, or NAMES_DONE once an
// interrupt has come, also when it came while the name was awaited.
NameResult take_name(Batch& batch, NameBuffer& name, NamePlace& place, int& error) {
    platform_lock(batch.names_lock);
    release_place(place);
    NameResult result =
        platform_interrupted() ? NAMES_DONE : next_name(batch.source, name, place, error);
    platform_unlock(batch.names_lock);
    platform_lock(batch.output_lock);
    if (result != NAMES_DONE && platform_interrupted()) {
        ++batch.left;
        result = NAMES_DONE;
    } else if (result == NAMES_DONE) {
        batch.all_taken = !platform_interrupted();
    } else {
        ++batch.taken;
    }
    platform_unlock(batch.output_lock);
    return result;
}

// True when `name` names a folder, following symbolic links.
bool is_folder(const char* name) {
    EntryKind kind = ENTRY_OTHER;
    return platform_file_kind(name, kind) == 0 && kind == ENTRY_FOLDER;
}

// Puts into `message` why `name`, given to convert, is none to convert:
// a folder given without -r, which -r would walk, or a name that is not
// that of an input.
void refuse_name(const char* name, MessageLine& message) {
    add_failure(message, PROGRAM, name,
                is_folder(name) ? "Is a directory (-r converts the *.dt files below it)"
                                : "Name does not end in .dt");
}

// Converts names taken from the batch until there are none or an
// interrupt came, with a converter of the worker's own. A worker that can
// have none leaves its share to the others.
void run_worker(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    Batch& batch = *worker.batch;
    Converter converter{};
    if (!open_converter(converter, chosen_kernel().rewrite)) {
        return;
    }
    NameBuffer name{};
    NameBuffer output_name{};
    NamePlace place{};
    for (;;) {
        int error = 0;
        const NameResult result = take_name(batch, name, place, error);
        if (result == NAMES_DONE) {
            break;
        }
        MessageLine message{};
        if (result == NAME_FAILED) {
            add_text(message, PROGRAM);
            add_text(message, ": ");
            if (name.text != nullptr) {
                add_name_bytes(message, name.text, name.length);
            } else {
                add_text(message, "-");
            }
            add_text(message, ": ");
            add_text(message, error_text(error));
            finish_file(batch, message, false, 0);
            continue;
        }
        if (!ends_in_dt(name.text)) {
            refuse_name(name.text, message);
            finish_file(batch, message, false, 0);
            continue;
        }
        if (!make_output_name(name.text, output_name)) {
            add_failure(message, PROGRAM, name.text, error_text(ENOMEM));
            finish_file(batch, message, false, 0);
            continue;
        }
        const Conversion job{name.text,
                             output_name.text,
                             PROGRAM,
                             batch.sync,
                             place.folder != nullptr ? place.folder->folder : nullptr,
                             place.leaf,
                             false,
                             false};
        long long bytes = 0;
        const bool converted = convert_file(converter, job, message, &bytes);
        // "a.dt", a folder, is given without -r: a walk has no folder to give.
        if (!converted && !batch.source.recursive && is_folder(name.text)) {
            drop_line(message);
            refuse_name(name.text, message);
        }
        finish_file(batch, message, converted, bytes);
    }
    platform_lock(batch.names_lock);
    release_place(place);
    platform_unlock(batch.names_lock);
    free_name(name);
    free_name(output_name);
    close_converter(converter);
}

// Says in one line, after an interrupt, how many files the run converted
// and how many names it knows of that it did not: those that failed, those
// taken after the interrupt and the operands not reached. What standard
// input and the walks would still give is not read for it.
void report_interrupt(const Batch& batch) {
    const long long converted = batch.converted;
    const long long left = batch.failed + batch.left + operands_left(batch.source);
    (void)std::fprintf(stderr,
                       "%s: Interrupted: %lld file%s converted, %lld known name%s not converted\n",
                       PROGRAM, converted, converted == 1 ? "" : "s", left, left == 1 ? "" : "s");
}

// Runs `jobs` workers over `batch` until the names are done or an interrupt
// came. The first worker is this thread; a worker that cannot be started
// leaves its share to the others.
void run_workers(Batch& batch, int jobs) {
    Worker workers[MOST_JOBS] = {};
    workers[0].batch = &batch;
    for (int i = 1; i < jobs; ++i) {
        workers[i].batch = &batch;
        workers[i].thread = platform_start_thread(run_worker, &workers[i]);
    }
    run_worker(&workers[0]);
    for (int i = 1; i < jobs; ++i) {
        if (workers[i].thread != nullptr) {
            platform_join_thread(workers[i].thread);
        }
    }
}

// Sets `batch` up for `settings`, over the `operands` left in argv[1] on;
// when there are none, standard input, or with -r the current folder. Ends
// the process when its locks cannot be made.
void start_batch(Batch& batch, const Settings& settings, char* argv[], int operands) {
    static char standard_input[] = "-";
    static char current_folder[] = ".";
    static char* read_input[] = {standard_input};
    static char* walk_current[] = {current_folder};
    char** no_operand = settings.recursive ? walk_current : read_input;
    batch.source.operands = operands > 0 ? argv + 1 : no_operand;
    batch.source.operand_count = operands > 0 ? operands : 1;
    batch.source.null_separated = settings.null_separated;
    batch.source.recursive = settings.recursive;
    batch.sync = settings.sync;
    batch.names_lock = platform_make_monitor();
    batch.output_lock = platform_make_monitor();
    if (batch.names_lock == nullptr || batch.output_lock == nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error_text(ENOMEM));
        std::exit(EXIT_FAILURE);
    }
    batch.progress = start_progress(!settings.quiet && platform_is_terminal(stderr));
}

}  // namespace

int main(int argc, char* argv[]) {
    // Seen before they are opened onto the null device, which a filter must
    // not take for the stream it was given.
    const unsigned closed = platform_closed_standard_streams();
    // As dt3conv: a closed standard descriptor would be taken by a file.
    const char* device = nullptr;
    const int error = platform_open_standard_streams(device);
    if (error != 0) {
        MessageLine message{};
        add_failure(message, PROGRAM, device, error_text(error));
        (void)write_line(message, stderr, PROGRAM);
        std::exit(EXIT_FAILURE);
    }
    platform_report_file_size_limit();
    platform_keep_freed_memory();
    (void)std::atexit(close_all_files);

    Settings settings{};
    const int operands = read_settings(argc, argv, PROGRAM, settings);
    if (settings.to_standard_output) {
        convert_to_standard_output(settings, operands, argv, closed, PROGRAM);
    }
    Batch batch{};
    start_batch(batch, settings, argv, operands);
    platform_note_interrupts();
    run_workers(batch, settings.jobs);

    erase_progress(batch.progress);
    const bool interrupted = platform_interrupted();
    if (interrupted) {
        report_interrupt(batch);
    }
    end_names(batch.source);
    std::exit(interrupted || batch.failed > 0 ? EXIT_FAILURE : EXIT_SUCCESS);
}
