// dt3conv-batch [OPTION]... [FILE]...: converts each FILE.dt into FILE.dt3,
// several at once, exactly as dt3conv converts one.
//
// The names come from the command line, or from standard input with no
// FILE or with "-". Each worker converts on two channels of its own, so no
// two workers ever touch one channel. What the workers share: the source of
// names (under `names_lock`), the counts and standard error (under
// `output_lock`, held for each whole line), the order of failures (the
// channels' own clock, atomic) and the kernel choice (made before the first
// worker starts); besides, the channels count the writer threads running, at
// most WRITER_THREADS_AT_MOST in the process whatever the number of jobs.
// Every failure prints one line "dt3conv-batch: NAME:
// reason"; the exit status is 0 when every file converted, 1 when any did
// not or the run was interrupted, 2 for a usage error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_file.h"
#include "convert_file.h"
#include "message_line.h"
#include "name_source.h"
#include "options.h"
#include "platform.h"
#include "token_kernel.h"

namespace {

constexpr const char* PROGRAM = "dt3conv-batch";

// Each job takes two channels of the table.
constexpr int MOST_JOBS = CHANNEL_COUNT / 2;

// The progress line: first drawn after this long, then redrawn at most
// this often (milliseconds).
constexpr std::int64_t PROGRESS_AFTER = 1000;
constexpr std::int64_t PROGRESS_EVERY = 100;

enum OptionId : int {
    OPT_NULL,
    OPT_RECURSIVE,
    OPT_JOBS,
    OPT_SYNC,
    OPT_QUIET,
    OPT_STDOUT,
    OPT_HELP,
    OPT_VERSION
};

constexpr OptionSpec OPTIONS[] = {
    {"null", '0', false},  {"recursive", 'r', false}, {"jobs", 'j', true},  {"sync", 0, false},
    {"quiet", 'q', false}, {"stdout", 'c', false},    {"help", 'h', false}, {"version", 'V', false},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

struct Settings {
    bool null_separated;
    bool recursive;
    bool sync;
    bool quiet;
    bool to_standard_output;
    int jobs;  // 0 until given
};

// What the workers share.
struct Batch {
    NameSource source;
    PlatformMonitor* names_lock;
    PlatformMonitor* output_lock;
    bool sync;
    bool progress;  // a progress line may be drawn on standard error
    // Under output_lock:
    long long converted;
    long long failed;
    long long taken;
    bool all_taken;  // the source is used up: `taken` is the whole count
    long long left;  // names taken after an interrupt, not converted
    long long bytes;
    std::int64_t started;
    std::int64_t drawn_at;
    std::size_t drawn_width;  // columns of the progress line on screen, 0 for none
};

struct Worker {
    Batch* batch;
    int number;  // from 0; its channels are 2 * number + 1 and 2 * number + 2
    PlatformThread* thread;
};

// Erases the progress line, if one is drawn. The caller holds output_lock.
void erase_progress(Batch& batch) {
    if (batch.drawn_width == 0) {
        return;
    }
    char blank[160];
    const std::size_t width =
        batch.drawn_width < sizeof blank - 2 ? batch.drawn_width : sizeof blank - 2;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', width);
    blank[width + 1] = '\r';
    (void)std::fwrite(blank, 1, width + 2, stderr);
    batch.drawn_width = 0;
}

// Draws the progress line when it is due. The caller holds output_lock.
void draw_progress(Batch& batch) {
    const std::int64_t now = platform_milliseconds();
    if (!batch.progress || now - batch.started < PROGRESS_AFTER ||
        now - batch.drawn_at < PROGRESS_EVERY) {
        return;
    }
    batch.drawn_at = now;
    const double mebibytes = static_cast<double>(batch.bytes) / 1048576.0;
    const double seconds = static_cast<double>(now - batch.started) / 1000.0;
    const long long done = batch.converted + batch.failed;
    char line[160];
    int length = 0;
    if (batch.all_taken) {
        length = std::snprintf(line, sizeof line, "\r%s: %lld of %lld files, %.1f MiB, %.1f MiB/s",
                               PROGRAM, done, batch.taken, mebibytes, mebibytes / seconds);
    } else {
        length = std::snprintf(line, sizeof line, "\r%s: %lld files, %.1f MiB, %.1f MiB/s", PROGRAM,
                               done, mebibytes, mebibytes / seconds);
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        return;
    }
    auto width = static_cast<std::size_t>(length) - 1;
    // A shorter line covers what is left of the one before.
    while (width < batch.drawn_width && static_cast<std::size_t>(length) < sizeof line - 1) {
        line[length++] = ' ';
        ++width;
    }
    (void)std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
    batch.drawn_width = width;
}

// Writes `message` (empty for none) and counts one more file, converted or
// not.
void finish_file(Batch& batch, MessageLine& message, bool converted, long long bytes) {
    platform_lock(batch.output_lock);
    if (converted) {
        ++batch.converted;
    } else {
        ++batch.failed;
        erase_progress(batch);
        (void)write_line(message, stderr, PROGRAM);
    }
    batch.bytes += bytes;
    draw_progress(batch);
    platform_unlock(batch.output_lock);
    drop_line(message);
}

// Takes the next name of the batch into `name`. Returns its result, or
// NAMES_DONE once an interrupt has come, also when it came while the name
// was awaited.
NameResult take_name(Batch& batch, NameBuffer& name, int& error) {
    platform_lock(batch.names_lock);
    NameResult result = platform_interrupted() ? NAMES_DONE : next_name(batch.source, name, error);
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

// Converts names taken from the batch until there are none or an
// interrupt came, on the worker's own two channels.
void run_worker(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    Batch& batch = *worker.batch;
    NameBuffer name{};
    NameBuffer output_name{};
    for (;;) {
        int error = 0;
        const NameResult result = take_name(batch, name, error);
        if (result == NAMES_DONE) {
            break;
        }
        MessageLine message{};
        if (result == NAME_FAILED) {
            add_failure(message, PROGRAM, name.text != nullptr ? name.text : "-",
                        error_text(error));
            finish_file(batch, message, false, 0);
            continue;
        }
        if (!ends_in_dt(name.text)) {
            // A folder is the likelier slip than a name, when -r was left out.
            add_failure(
                message, PROGRAM, name.text,
                platform_is_folder(name.text) ? error_text(EISDIR) : "Name does not end in .dt");
            finish_file(batch, message, false, 0);
            continue;
        }
        const std::size_t length = std::strlen(name.text);
        if (!reserve_name(output_name, length + 1)) {
            add_failure(message, PROGRAM, name.text, error_text(ENOMEM));
            finish_file(batch, message, false, 0);
            continue;
        }
        std::memcpy(output_name.text, name.text, length);
        output_name.text[length] = '3';
        output_name.text[length + 1] = 0;
        const Conversion job{2 * worker.number + 1,
                             2 * worker.number + 2,
                             name.text,
                             output_name.text,
                             PROGRAM,
                             batch.sync,
                             false,
                             false};
        long long bytes = 0;
        const bool converted = convert_file(job, message, &bytes);
        finish_file(batch, message, converted, bytes);
    }
    free_name(name);
    free_name(output_name);
}

// Prints "dt3conv-batch: WORD: reason" (with ": VALUE" after WORD when
// given) and the usage line on standard error, and ends the process with
// status 2.
[[noreturn]] void usage_error(const char* word, const char* reason, const char* value = nullptr) {
    MessageLine message{};
    // "--jobs=x" shows its value already.
    if (value != nullptr && std::strchr(word, '=') == nullptr) {
        add_text(message, PROGRAM);
        add_text(message, ": ");
        add_name(message, word);
        add_failure(message, "", value, reason);
    } else {
        add_failure(message, PROGRAM, word, reason);
    }
    (void)write_line(message, stderr, PROGRAM);
    (void)std::fprintf(stderr, "Usage: %s [OPTION]... [FILE]...\nTry '%s --help' for more.\n",
                       PROGRAM, PROGRAM);
    std::exit(2);
}

// Writes `text` to standard output and ends the process: status 0, or 1
// with a message when the write failed.
[[noreturn]] void print_and_exit(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        MessageLine message{};
        add_failure(message, PROGRAM, "standard output", error_text(errno != 0 ? errno : EIO));
        (void)write_line(message, stderr, PROGRAM);
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
}

// Prints the help on standard output and ends the process as
// print_and_exit does.
[[noreturn]] void print_help() {
    char text[2048];
    (void)std::snprintf(
        text, sizeof text,
        "Usage: %s [OPTION]... [FILE]...\n"
        "Convert each FILE.dt into FILE.dt3, as dt3conv does, several files at once.\n"
        "With no FILE, or when FILE is -, read the names from standard input, one a line.\n"
        "\n"
        "  -0, --null        names on standard input end with a NUL byte, not a line break\n"
        "  -r, --recursive   a folder FILE stands for every regular *.dt file below it;\n"
        "                    symbolic links inside are not followed\n"
        "  -j, --jobs=N      convert N files at once, 1 to %d (default: the processors\n"
        "                    this process may run on, here %d)\n"
        "      --sync        put each output on stable storage before counting it converted\n"
        "  -q, --quiet       no progress line\n"
        "  -c, --stdout      convert one FILE.dt, or standard input when there is no\n"
        "                    FILE or FILE is -, to standard output\n"
        "  -h, --help        print this help and exit\n"
        "  -V, --version     print the version and exit\n"
        "\n"
        "Exit status: 0 when every file converted, 1 when any did not or the run was\n"
        "interrupted, 2 for a usage error.\n",
        PROGRAM, MOST_JOBS,
        platform_processor_count() < MOST_JOBS ? platform_processor_count() : MOST_JOBS);
    print_and_exit(text);
}

// Reads the options of the command line into `settings`; the operands are
// left in argv[1] to argv[returned count]. Ends the process for --help,
// --version and a usage error.
int read_options(int argc, char* argv[], Settings& settings) {
    OptionScan scan = scan_options(argc, argv);
    for (;;) {
        const char* value = nullptr;
        const char* word = nullptr;
        const int found = next_option(scan, OPTIONS, OPTION_COUNT, value, word);
        switch (found) {
        case OPTIONS_DONE:
            return scan.operands;
        case OPTION_UNKNOWN:
            usage_error(word, "Unknown option");
        case OPTION_NEEDS_VALUE:
            usage_error(word, "Option needs a value");
        case OPTION_TAKES_NO_VALUE:
            usage_error(word, "Option takes no value");
        case OPT_NULL:
            settings.null_separated = true;
            break;
        case OPT_RECURSIVE:
            settings.recursive = true;
            break;
        case OPT_JOBS: {
            char* end = nullptr;
            errno = 0;
            const long jobs = std::strtol(value, &end, 10);
            if (end == value || *end != 0 || errno != 0 || jobs < 1 || jobs > MOST_JOBS) {
                char reason[64];
                (void)std::snprintf(reason, sizeof reason, "Not a number from 1 to %d", MOST_JOBS);
                usage_error(word, reason, value);
            }
            settings.jobs = static_cast<int>(jobs);
            break;
        }
        case OPT_SYNC:
            settings.sync = true;
            break;
        case OPT_QUIET:
            settings.quiet = true;
            break;
        case OPT_STDOUT:
            settings.to_standard_output = true;
            break;
        case OPT_HELP:
            print_help();
        case OPT_VERSION:
            print_and_exit("dt3conv-batch " DT3CONV_VERSION "\n");
        default:
            return scan.operands;
        }
    }
}

// Writes "dt3conv-batch: NAME: reason" and ends the process with status 1.
[[noreturn]] void fail_with(const char* name, const char* reason) {
    MessageLine message{};
    add_failure(message, PROGRAM, name, reason);
    (void)write_line(message, stderr, PROGRAM);
    std::exit(EXIT_FAILURE);
}

// Converts one file to standard output (-c) and ends the process. The file
// is the one operand, argv[1], or standard input with none or with "-";
// `closed` holds the standard descriptors that were closed at start-up
// (platform_closed_standard_streams). Several operands, -r or -0 are a usage
// error (status 2). Standard output on a terminal, a closed standard stream
// that the conversion needs, a name that does not end in .dt and every
// failure of the conversion give one line and status 1, a broken pipe too;
// the whole output handed to standard output gives status 0.
[[noreturn]] void convert_to_standard_output(const Settings& settings, int operands, char* argv[],
                                             unsigned closed) {
    if (operands > 1) {
        usage_error("-c", "One FILE at most");
    }
    if (settings.recursive || settings.null_separated) {
        usage_error("-c", settings.recursive ? "Not with -r" : "Not with -0");
    }
    const bool from_standard_input = operands == 0 || std::strcmp(argv[1], "-") == 0;
    const char* input_name = from_standard_input ? "standard input" : argv[1];
    if ((closed & 1U) != 0 && from_standard_input) {
        fail_with(input_name, error_text(EBADF));
    }
    if ((closed & 2U) != 0) {
        fail_with("standard output", error_text(EBADF));
    }
    if (!from_standard_input && !ends_in_dt(input_name)) {
        fail_with(input_name,
                  platform_is_folder(input_name) ? error_text(EISDIR) : "Name does not end in .dt");
    }
    if (platform_is_terminal(stdout)) {
        fail_with("standard output", "Is a terminal; redirect it to a file or a pipe");
    }
    platform_report_broken_pipe();
    const Conversion job{
        1, 2, input_name, "standard output", PROGRAM, settings.sync, from_standard_input, true};
    MessageLine message{};
    if (!convert_file(job, message, nullptr)) {
        (void)write_line(message, stderr, PROGRAM);
        std::exit(EXIT_FAILURE);
    }
    std::exit(EXIT_SUCCESS);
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
    const int operands = read_options(argc, argv, settings);
    if (settings.to_standard_output) {
        convert_to_standard_output(settings, operands, argv, closed);
    }
    static char standard_input[] = "-";
    static char* read_input[] = {standard_input};

    Batch batch{};
    batch.source.operands = operands > 0 ? argv + 1 : read_input;
    batch.source.operand_count = operands > 0 ? operands : 1;
    batch.source.null_separated = settings.null_separated;
    batch.source.recursive = settings.recursive;
    batch.sync = settings.sync;
    batch.progress = !settings.quiet && platform_is_terminal(stderr);
    batch.names_lock = platform_make_monitor();
    batch.output_lock = platform_make_monitor();
    if (batch.names_lock == nullptr || batch.output_lock == nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", PROGRAM, error_text(ENOMEM));
        std::exit(EXIT_FAILURE);
    }
    batch.started = platform_milliseconds();
    // Chosen here, so that the workers only ever read the choice.
    (void)chosen_kernel();
    platform_note_interrupts();

    int jobs = settings.jobs;
    if (jobs == 0) {
        jobs = platform_processor_count();
        jobs = jobs < MOST_JOBS ? jobs : MOST_JOBS;
    }
    // The first worker is this thread. A worker that cannot be started
    // leaves its share to the others.
    Worker workers[MOST_JOBS] = {};
    workers[0] = Worker{&batch, 0, nullptr};
    for (int i = 1; i < jobs; ++i) {
        workers[i] = Worker{&batch, i, nullptr};
        workers[i].thread = platform_start_thread(run_worker, &workers[i]);
    }
    run_worker(&workers[0]);
    for (int i = 1; i < jobs; ++i) {
        if (workers[i].thread != nullptr) {
            platform_join_thread(workers[i].thread);
        }
    }

    erase_progress(batch);
    bool interrupted = platform_interrupted();
    if (interrupted) {
        // The names left are counted, not converted: one line says how many
        // files the run did not convert.
        long long left = batch.left;
        NameBuffer name{};
        int ignored = 0;
        while (next_name(batch.source, name, ignored) != NAMES_DONE) {
            ++left;
        }
        free_name(name);
        (void)std::fprintf(stderr, "%s: Interrupted: %lld files not converted\n", PROGRAM,
                           batch.failed + left);
    }
    end_names(batch.source);
    std::exit(interrupted || batch.failed > 0 ? EXIT_FAILURE : EXIT_SUCCESS);
}
