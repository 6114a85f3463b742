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

// The widest progress line: its text, cut to the terminal's width below this.
constexpr std::size_t PROGRESS_WIDEST = 160;

enum OptionId : int {
    OPT_NULL,
    OPT_RECURSIVE,
    OPT_JOBS,
    OPT_SYNC,
    OPT_QUIET,
    OPT_HELP,
    OPT_VERSION
};

constexpr OptionSpec OPTIONS[] = {
    {"null", '0', false},  {"recursive", 'r', false}, {"jobs", 'j', true},     {"sync", 0, false},
    {"quiet", 'q', false}, {"help", 'h', false},      {"version", 'V', false},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

struct Settings {
    bool null_separated;
    bool recursive;
    bool sync;
    bool quiet;
    int jobs;  // 0, also when not given: one a processor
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

// Writes `text` (`length` bytes) at the start of the progress line, and
// clears what is left of the line drawn before. The caller holds
// output_lock.
void put_progress(Batch& batch, const char* text, std::size_t length) {
    // A carriage return, the text, then blanks over a line as wide, or the
    // erasing sequence with its NUL, and a carriage return.
    char line[2 * PROGRESS_WIDEST + 8];
    line[0] = '\r';
    std::memcpy(line + 1, text, length);
    std::size_t end = 1 + length;
    const char* erase = platform_erase_line_end();
    if (erase != nullptr) {
        const std::size_t erase_length = std::strlen(erase);
        std::memcpy(line + end, erase, erase_length + 1);
        end += erase_length;
    } else {
        // Blanks over the rest of the line before, which is no wider.
        for (std::size_t column = length; column < batch.drawn_width; ++column) {
            line[end++] = ' ';
        }
        if (length == 0) {
            line[end++] = '\r';
        }
    }
    (void)std::fwrite(line, 1, end, stderr);
    batch.drawn_width = length;
}

// Erases the progress line, if one is drawn. The caller holds output_lock.
void erase_progress(Batch& batch) {
    if (batch.drawn_width > 0) {
        put_progress(batch, "", 0);
    }
}

// Draws the progress line when it is due: the files converted (of how many,
// once known), those that failed, the bytes read and the rate, cut to the
// width of the terminal, so that it never wraps onto a second line that a
// carriage return could not take back. The caller holds output_lock.
void draw_progress(Batch& batch) {
    const std::int64_t now = platform_milliseconds();
    if (!batch.progress || now - batch.started < PROGRESS_AFTER ||
        now - batch.drawn_at < PROGRESS_EVERY) {
        return;
    }
    batch.drawn_at = now;
    const double mebibytes = static_cast<double>(batch.bytes) / 1048576.0;
    const double seconds = static_cast<double>(now - batch.started) / 1000.0;
    char line[PROGRESS_WIDEST + 1];
    int length = 0;
    if (batch.all_taken) {
        length = std::snprintf(line, sizeof line, "%s: %lld of %lld file%s", PROGRAM,
                               batch.converted, batch.taken, batch.taken == 1 ? "" : "s");
    } else {
        length = std::snprintf(line, sizeof line, "%s: %lld file%s", PROGRAM, batch.converted,
                               batch.converted == 1 ? "" : "s");
    }
    if (length > 0 && batch.failed > 0 && static_cast<std::size_t>(length) < sizeof line) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %lld failed", batch.failed);
    }
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                ", %.1f MiB, %.1f MiB/s", mebibytes, mebibytes / seconds);
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        return;
    }
    auto width = static_cast<std::size_t>(length);
    // The last column is left free: a terminal may wrap once it is written.
    const int columns = platform_terminal_columns(stderr);
    if (columns > 1 && width > static_cast<std::size_t>(columns - 1)) {
        width = static_cast<std::size_t>(columns - 1);
    }
    put_progress(batch, line, width);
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
// interrupt came, on the worker's own two channels.
void run_worker(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    Batch& batch = *worker.batch;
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
                             place.folder != nullptr ? place.folder->folder : nullptr,
                             place.leaf};
        long long bytes = 0;
        const bool converted = convert_file(job, message, &bytes);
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
        "With no FILE, or when FILE is -, read the names from standard input, one a line;\n"
        "with -r and no FILE, convert the *.dt files below the current folder.\n"
        "\n"
        "  -0, --null        names on standard input end with a NUL byte, not a line break\n"
        "  -r, --recursive   a folder FILE stands for every regular *.dt file below it;\n"
        "                    symbolic links inside are not followed\n"
        "  -j, --jobs=N      convert N files at once, 1 to %d; 0, the default: one a\n"
        "                    processor this process may run on, here %d\n"
        "      --sync        put each output on stable storage before counting it converted\n"
        "  -q, --quiet       no progress line\n"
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
            // Digits only: no sign, no blank, which strtol would let by.
            int jobs = 0;
            const char* digit = value;
            for (; *digit >= '0' && *digit <= '9' && jobs <= MOST_JOBS; ++digit) {
                jobs = jobs * 10 + (*digit - '0');
            }
            if (digit == value || *digit != 0 || jobs > MOST_JOBS) {
                char reason[64];
                (void)std::snprintf(reason, sizeof reason, "Not a number from 0 to %d", MOST_JOBS);
                usage_error(word, reason, value);
            }
            settings.jobs = jobs;
            break;
        }
        case OPT_SYNC:
            settings.sync = true;
            break;
        case OPT_QUIET:
            settings.quiet = true;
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

}  // namespace

int main(int argc, char* argv[]) {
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
    // With no FILE the names are read from standard input; with -r the
    // current folder is walked.
    static char standard_input[] = "-";
    static char current_folder[] = ".";
    char* no_operand[] = {settings.recursive ? current_folder : standard_input};

    Batch batch{};
    batch.source.operands = operands > 0 ? argv + 1 : no_operand;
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
        // Of the names not converted, only those known are counted: what
        // standard input and the walks would give is not read on for it.
        const long long converted = batch.converted;
        const long long left = batch.failed + batch.left + operands_left(batch.source);
        (void)std::fprintf(
            stderr, "%s: Interrupted: %lld file%s converted, %lld known name%s not converted\n",
            PROGRAM, converted, converted == 1 ? "" : "s", left, left == 1 ? "" : "s");
    }
    end_names(batch.source);
    std::exit(interrupted || batch.failed > 0 ? EXIT_FAILURE : EXIT_SUCCESS);
}
