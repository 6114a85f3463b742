// dt3conv-batch [OPTION]... [FILE]...: converts each FILE.dt into FILE.dt3,
// several at once, exactly as dt3conv converts one.
//
// The names come from the command line, or from standard input with no
// FILE or with "-". Each worker converts with a converter of its own, on
// byte files of its own, and holds one slot of the record of temporaries.
// What the workers share: the source of names (under `names_lock`), the
// counts, the progress line and standard error (under `output_lock`, held
// for each whole line) and the kernel choice (made once, atomically);
// besides, the byte files count the writer threads running, at most four in
// the process whatever the number of jobs.
// Where each output goes and how it gets there whole (or is skipped, or
// checked) is outputs.h's. Every failure prints one line "dt3conv-batch:
// NAME: reason"; the exit status is 0 when every file converted, 1 when any
// did not or the run was interrupted, 2 for a usage error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert_file.h"
#include "exit_status.h"
#include "filter.h"
#include "message_line.h"
#include "name_source.h"
#include "output_name.h"
#include "outputs.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/outputs.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/threads.h"
#include "platform/walk.h"
#include "progress.h"
#include "run_files.h"
#include "settings.h"
#include "token_kernel.h"

namespace {

constexpr const char* PROGRAM = "dt3conv-batch";

// What the workers share.
struct Batch {
    NameSource source;
    int jobs;
    long long taken;  // names given out by `source`, under names_lock
    PlatformMonitor* names_lock;
    PlatformMonitor* output_lock;
    OutputRules rules;
    // Under output_lock:
    std::FILE* failed_names;  // the names not converted go here, each ended by a NUL
    int failed_names_error;   // the first failed write to it, 0 for none
    long long converted;
    long long skipped;
    long long failed;
    long long total;   // the names in all, once known; -1 before
    long long listed;  // names in the list of those not converted
    long long bytes;
    bool typing;  // names are being read from a terminal
    Progress progress;
    bool input_is_terminal;
    int running;  // workers not yet done with their names
    int waiting;  // workers waiting for a descriptor (wait_for_descriptor)
    RunFiles run_files;
};

struct Worker {
    Batch* batch;
    PlatformThread* thread;
    int slot;  // the worker's slot of the record of temporaries
};

// Adds `name` to the list of names not converted, if one is kept. The
// caller holds output_lock, or is the only thread.
void list_failed(Batch& batch, const char* name) {
    if (batch.failed_names == nullptr || batch.failed_names_error != 0) {
        return;
    }
    const std::size_t size = std::strlen(name) + 1;
    if (std::fwrite(name, 1, size, batch.failed_names) != size) {
        batch.failed_names_error = errno != 0 ? errno : EIO;
        return;
    }
    ++batch.listed;
}

// Writes `message` (empty for none) and counts one more file, `name`, as
// `outcome` says; a file not converted goes to the list of them (a name
// that could not be read from standard input, nullptr, is no name).
void finish_file(Batch& batch, MessageLine& message, OutputOutcome outcome, const char* name,
                 long long bytes) {
    platform_lock(batch.output_lock);
    if (outcome == OUTPUT_DONE) {
        ++batch.converted;
    } else if (outcome == OUTPUT_SKIPPED) {
        ++batch.skipped;
    } else {
        ++batch.failed;
        erase_progress(batch.progress);
        (void)write_line(message, stderr, PROGRAM);
        if (name != nullptr) {
            list_failed(batch, name);
        }
    }
    batch.bytes += bytes;
    const ProgressCounts counts{.converted = batch.converted + batch.skipped,
                                .failed = batch.failed,
                                .total = batch.total,
                                .bytes = batch.bytes,
                                .typing = batch.typing};
    draw_progress(batch.progress, counts, PROGRAM);
    // A file ended has closed its descriptors.
    if (batch.waiting > 0) {
        platform_wake(batch.output_lock);
    }
    platform_unlock(batch.output_lock);
    drop_line(message);
}

// Counts the name `name` (`length` bytes, or nullptr for none) that could
// not be read or walked, for `error` (RunName::error), as a failure with its
// line; a name with a NUL in it, or none read ("-"), is no name to list.
void fail_name(Batch& batch, const char* name, std::size_t length, int error) {
    MessageLine message{};
    add_text(message, PROGRAM);
    add_text(message, ": ");
    if (name != nullptr) {
        add_name_bytes(message, name, length);
    } else {
        add_text(message, "-");
    }
    add_text(message, ": ");
    add_text(message, error_text(error));
    const bool listed =
        name != nullptr && std::strlen(name) == length && std::strcmp(name, "-") != 0;
    finish_file(batch, message, OUTPUT_FAILED, listed ? name : nullptr, 0);
}

// Waits, for a worker whose file failed for want of a descriptor (too many
// files open), until another worker has ended a file, closing those it
// held. Returns true, for the file to be tried again; false at once, or
// as soon as it is so, when every other worker is done or waiting too,
// since none would then close one, and once an interrupt has come.
bool wait_for_descriptor(Batch& batch) {
    platform_lock(batch.output_lock);
    const long long ended = batch.converted + batch.skipped + batch.failed;
    ++batch.waiting;
    bool again = false;
    while (!platform_interrupted()) {
        if (batch.converted + batch.skipped + batch.failed != ended) {
            again = true;
            break;
        }
        if (batch.running - batch.waiting <= 0) {
            break;
        }
        platform_wait(batch.output_lock);
    }
    --batch.waiting;
    platform_unlock(batch.output_lock);
    return again;
}

// Counts the calling worker as done with its names, and wakes those that
// wait for a descriptor to see whether any other is left to close one.
void end_worker(Batch& batch) {
    platform_lock(batch.output_lock);
    --batch.running;
    platform_wake(batch.output_lock);
    platform_unlock(batch.output_lock);
}

// The text of name `index` of `run`, or nullptr for one that could not be
// read or kept.
const char* name_in(const NameRun& run, int index) {
    const RunName& name = run.names[index];
    return name.start == SIZE_MAX ? nullptr : run.text.text + name.start;
}

// Counts the names of `run` from `first` on, not converted, as not
// converted: lists those that are names, and counts a name that failed as a
// failure with its line (fail_name).
void leave_names(Batch& batch, const NameRun& run, int first) {
    for (int i = first; i < run.count; ++i) {
        const RunName& left = run.names[i];
        if (left.error != 0) {
            fail_name(batch, name_in(run, i), left.length, left.error);
            continue;
        }
        platform_lock(batch.output_lock);
        list_failed(batch, name_in(run, i));
        platform_unlock(batch.output_lock);
    }
}

// Lets go of the run before in `run`, then takes the next run of names of
// the batch into it. Returns the names taken, 0 once there are none or an
// interrupt has come, also when it came while a name was awaited; the
// names taken then are counted as not converted (leave_names).
int take_run(Batch& batch, NameRun& run) {
    platform_lock(batch.names_lock);
    const int count = platform_interrupted() ? 0 : next_run(batch.source, run, batch.jobs);
    const bool left = count > 0 && platform_interrupted();
    batch.taken += left ? 0 : count;
    // Known here, with the names given so far, the total is the same
    // whichever job stores it.
    const long long to_come = names_still_to_come(batch.source);
    const long long total = to_come >= 0 ? batch.taken + to_come : -1;
    const bool typing = batch.input_is_terminal && reads_input_ahead(batch.source);
    platform_unlock(batch.names_lock);
    platform_lock(batch.output_lock);
    if (!left && total >= 0) {
        batch.total = total;
    }
    batch.typing = typing;
    platform_unlock(batch.output_lock);
    if (left) {
        leave_names(batch, run, 0);
        return 0;
    }
    return count;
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

// Converts name `index` of `run` with `converter` and `outputs`, a worker's
// own, or reports its failure.
void convert_name(Batch& batch, const Converter& converter, OutputPlace& outputs,
                  const NameRun& run, int index) {
    const RunName& taken = run.names[index];
    const char* name = name_in(run, index);
    if (taken.error != 0) {
        fail_name(batch, name, taken.length, taken.error);
        return;
    }
    MessageLine message{};
    if (!ends_in_dt(name)) {
        refuse_name(name, message);
        finish_file(batch, message, OUTPUT_FAILED, name, 0);
        return;
    }
    const WalkPlace walked{.folder = run.folder != nullptr ? run.folder->folder : nullptr,
                           .leaf_start = run.folder != nullptr ? run.leaf_start : 0,
                           .serial = run.folder != nullptr ? run.folder->serial : 0,
                           .seen = taken.seen,
                           .mirrored = taken.mirrored};
    long long bytes = 0;
    OutputOutcome outcome =
        name_output(batch.rules, outputs, name, walked, message)
            ? convert_output(batch.rules, outputs, converter, name, walked, message, bytes)
            : OUTPUT_FAILED;
    // A low limit on open files slows the run down rather than fail it.
    while (outcome == OUTPUT_SHORT && wait_for_descriptor(batch)) {
        drop_line(message);
        outcome = convert_output(batch.rules, outputs, converter, name, walked, message, bytes);
    }
    if (outcome == OUTPUT_SHORT) {
        outcome = OUTPUT_FAILED;
    }
    // "a.dt", a folder, is given without -r: a walk has no folder to give.
    if (outcome == OUTPUT_FAILED && !batch.source.recursive && is_folder(name)) {
        drop_line(message);
        refuse_name(name, message);
    }
    finish_file(batch, message, outcome, name, bytes);
}

// Converts runs of names taken from the batch until there are none or an
// interrupt came, with a converter of the worker's own. A worker that can
// have none leaves its share to the others.
void run_worker(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    Batch& batch = *worker.batch;
    ConverterFiles* files = make_converter_files();
    if (files == nullptr) {
        end_worker(batch);
        return;
    }
    const Converter converter = converter_on(*files, chosen_kernel().rewrite);
    NameRun run{};
    OutputPlace outputs{};
    outputs.slot = platform_recorded_temporary(worker.slot);
    while (take_run(batch, run) > 0) {
        for (int i = 0; i < run.count; ++i) {
            if (platform_interrupted()) {
                leave_names(batch, run, i);
                break;
            }
            convert_name(batch, converter, outputs, run, i);
        }
    }
    platform_lock(batch.names_lock);
    end_run(run);
    platform_unlock(batch.names_lock);
    end_place(outputs);
    free_converter_files(files);
    end_worker(batch);
}

// After an interrupt, with a list of the names not converted: reads the
// names on, converting none, and lists each one, until they are done, as
// far as standard input holds them now, or until a second interrupt, which
// no longer ends the process. The workers have ended: no temporary is left.
void list_the_rest(Batch& batch) {
    platform_note_later_interrupts();
    batch.source.listing = true;
    NameRun run{};
    while (next_run(batch.source, run, 1) > 0) {
        leave_names(batch, run, 0);
    }
    end_run(run);
}

// Says in one line, after an interrupt, how many files the run converted
// and, by `settings`, how many it listed as not converted, or how the rest
// is converted.
void report_interrupt(const Batch& batch, const Settings& settings) {
    const InterruptCounts counts{
        .converted = batch.converted,
        .failed = batch.failed,
        .listed = batch.listed,
        .list = settings.failed_names,
        .list_whole = !batch.source.input_unread && !batch.source.listing_stopped,
        .check = settings.check,
    };
    MessageLine line{};
    add_interrupt_line(line, counts, PROGRAM);
    (void)write_line(line, stderr, PROGRAM);
}

// Runs `jobs` workers over `batch` until the names are done or an interrupt
// came. The first worker is this thread; a worker that cannot be started
// leaves its share to the others.
void run_workers(Batch& batch, int jobs) {
    Worker workers[MOST_JOBS] = {};
    workers[0].batch = &batch;
    // Each worker counts itself out at its end; one never started, at once.
    batch.running = jobs;
    for (int i = 1; i < jobs; ++i) {
        workers[i].batch = &batch;
        workers[i].slot = i;
        workers[i].thread = platform_start_thread(run_worker, &workers[i]);
        if (workers[i].thread == nullptr) {
            end_worker(batch);
        }
    }
    run_worker(&workers[0]);
    for (int i = 1; i < jobs; ++i) {
        if (workers[i].thread != nullptr) {
            platform_join_thread(workers[i].thread);
        }
    }
}

// The descriptors a job may hold at once: its input, its output (an unnamed
// one with a second), the folder of its outputs and the walk's folder that
// its input was found in.
constexpr int DESCRIPTORS_A_JOB = 5;

// Descriptors kept for the rest of the run: the three standard ones, the
// list of names, the folder of -o, and the folders of a walk eight deep.
constexpr int DESCRIPTORS_KEPT = 13;

// `jobs`, or fewer when the process may not open files enough for them all
// (platform_descriptor_limit), at least 1. A job that still finds none free
// waits for one (wait_for_descriptor).
int jobs_within_descriptors(int jobs) {
    const int limit = platform_descriptor_limit();
    const int room = limit > DESCRIPTORS_KEPT ? (limit - DESCRIPTORS_KEPT) / DESCRIPTORS_A_JOB : 0;
    return room < 1 ? 1 : room < jobs ? room : jobs;
}

// Prints "dt3conv-batch: NAME: reason" for `error` and ends the process with
// EXIT_STATUS_FAILURE.
[[noreturn]] void fail_at_start(const char* name, int error) {
    MessageLine message{};
    add_failure(message, PROGRAM, name, error_text(error));
    (void)write_line(message, stderr, PROGRAM);
    std::exit(EXIT_STATUS_FAILURE);
}

// Prints the usage error `error` and ends the process with
// EXIT_STATUS_USAGE.
[[noreturn]] void refuse_usage(const UsageError& error) {
    print_usage_error(PROGRAM, error);
    std::exit(EXIT_STATUS_USAGE);
}

// Opens the output folder of -o (made unless checking) and the list of
// --failed-names for `batch`, as `settings` asks. Ends the process when
// either cannot be had.
void open_outputs(Batch& batch, const Settings& settings) {
    batch.rules = OutputRules{.output_folder = settings.output_folder,
                              .root = nullptr,
                              .update = settings.update,
                              .check = settings.check,
                              .sync = settings.sync,
                              .alone = settings.jobs == 1,
                              .program = PROGRAM,
                              .run_files = &batch.run_files};
    if (settings.output_folder != nullptr) {
        int failure = 0;
        batch.rules.root =
            platform_open_output_folder(settings.output_folder, !settings.check, failure);
        if (batch.rules.root == nullptr) {
            fail_at_start(settings.output_folder, failure);
        }
    }
    if (settings.failed_names != nullptr) {
        batch.failed_names = std::strcmp(settings.failed_names, "-") == 0
                                 ? stdout
                                 : platform_open_file(settings.failed_names, "wb");
        if (batch.failed_names == nullptr) {
            fail_at_start(settings.failed_names, errno != 0 ? errno : EIO);
        }
        note_failed_names(batch.run_files, batch.failed_names);
    }
}

// Closes the list of --failed-names, if kept (`name`, "-" for standard
// output). Returns false, with one line said, when it could not be written.
bool end_failed_names(Batch& batch, const char* name) {
    if (batch.failed_names == nullptr) {
        return true;
    }
    const bool closed = batch.failed_names == stdout ? std::fflush(stdout) == 0
                                                     : std::fclose(batch.failed_names) == 0;
    if (!closed && batch.failed_names_error == 0) {
        batch.failed_names_error = errno != 0 ? errno : EIO;
    }
    if (batch.failed_names_error == 0) {
        return true;
    }
    MessageLine message{};
    add_failure(message, PROGRAM, batch.failed_names == stdout ? "standard output" : name,
                error_text(batch.failed_names_error));
    (void)write_line(message, stderr, PROGRAM);
    return false;
}

// Prints the summary of the run on standard error: the files converted (or
// matched, for a check), skipped and failed, the bytes read, the time and
// the rate.
void print_summary(const Batch& batch, bool check) {
    const double mebibytes = static_cast<double>(batch.bytes) / 1048576.0;
    const double seconds =
        static_cast<double>(platform_milliseconds() - batch.progress.started) / 1000.0;
    (void)std::fprintf(stderr,
                       "%s: %lld %s, %lld skipped, %lld failed, %.1f MiB in %.2f s, %.1f MiB/s\n",
                       PROGRAM, batch.converted, check ? "matched" : "converted", batch.skipped,
                       batch.failed, mebibytes, seconds, seconds > 0 ? mebibytes / seconds : 0.0);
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
    batch.source =
        make_name_source(operands > 0 ? argv + 1 : no_operand, operands > 0 ? operands : 1,
                         settings.null_separated, settings.recursive);
    batch.jobs = settings.jobs;
    open_outputs(batch, settings);
    batch.names_lock = platform_make_monitor();
    batch.output_lock = platform_make_monitor();
    if (batch.names_lock == nullptr || batch.output_lock == nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error_text(ENOMEM));
        std::exit(EXIT_STATUS_FAILURE);
    }
    batch.progress = start_progress(!settings.quiet && platform_is_terminal(stderr));
    batch.input_is_terminal = platform_is_terminal(stdin);
    batch.typing = batch.input_is_terminal && reads_input_ahead(batch.source);
    const long long to_come = names_still_to_come(batch.source);
    batch.total = to_come >= 0 ? to_come : -1;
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
        std::exit(EXIT_STATUS_FAILURE);
    }
    if (platform_utf8_arguments(argc, argv) != 0) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error_text(ENOMEM));
        std::exit(EXIT_STATUS_FAILURE);
    }
    platform_ignore_file_size_signal();
    platform_keep_freed_memory();

    Settings settings{};
    int operands = 0;
    UsageError usage{};
    switch (read_settings(argc, argv, settings, operands, usage)) {
    case SETTINGS_RUN:
        break;
    case SETTINGS_HELP:
        std::exit(print_help(PROGRAM));
    case SETTINGS_VERSION:
        std::exit(print_version(PROGRAM));
    case SETTINGS_REFUSED:
        refuse_usage(usage);
    }
    // A reader of standard output or error that has gone makes a write fail
    // (EPIPE), as /dev/full does, rather than end the run in the middle of
    // its files.
    platform_report_broken_pipe();
    Batch batch{};
    if (!note_run_files(batch.run_files, settings, argv + 1, operands, usage)) {
        refuse_usage(usage);
    }
    if (settings.to_standard_output) {
        std::exit(convert_to_standard_output(settings, operands, argv, closed, PROGRAM));
    }
    settings.jobs = jobs_within_descriptors(settings.jobs);
    start_batch(batch, settings, argv, operands);
    platform_note_interrupts();
    run_workers(batch, settings.jobs);

    erase_progress(batch.progress);
    const bool interrupted = platform_interrupted();
    if (interrupted) {
        if (batch.failed_names != nullptr) {
            list_the_rest(batch);
        }
        report_interrupt(batch, settings);
    }
    end_names(batch.source);
    const bool listed = end_failed_names(batch, settings.failed_names);
    if (settings.verbose || (!settings.quiet && platform_is_terminal(stderr))) {
        print_summary(batch, settings.check);
    }
    if (batch.rules.root != nullptr) {
        platform_close_output_folder(batch.rules.root);
    }
    std::exit(interrupted || batch.failed > 0 || !listed ? EXIT_STATUS_FAILURE
                                                         : EXIT_STATUS_SUCCESS);
}
