// Where each output of a batch goes and how it gets there: beside its input
// or mirrored under another folder (-o), written whole under a temporary
// name and renamed over the old output only once complete, skipped when it
// is up to date (-u), or compared with the conversion without writing
// (--check). A failure leaves an old output exactly as it was. A check
// fails an output missing or differing, and one that is a symbolic link
// where a conversion would not write through it (in a walk, and under -o).
// An input that is one of the run's own files fails unread; one that
// changed while it was read (same_facts, by its name at the end) fails too,
// its old output kept, so that -u converts it again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert_file.h"
#include "message_line.h"
#include "name_source.h"
#include "output_name.h"
#include "platform/file_io.h"
#include "platform/outputs.h"
#include "run_files.h"

// What every job of a batch does with its outputs.
struct OutputRules {
    const char* output_folder;   // -o DIR as given, or nullptr: beside each input
    PlatformOutputFolder* root;  // DIR, open, with output_folder; read by every job
    bool update;                 // skip an output not older than its input
    bool check;                  // compare, write nothing
    bool sync;                   // each output and its folder on stable storage
    bool alone;                  // one job: no other makes outputs beside its own
    const char* program;
    const RunFiles* run_files;  // the files the run writes besides outputs: never inputs
};

// One job's place for outputs: the names of the output at hand, and the one
// output folder it holds open from one output to the next while they share
// it, known by one key: the walk folder it is a copy of, or for none the
// names' folder (OutputNames::folder_generation).
struct OutputPlace {
    OutputNames names;
    PlatformOutputFolder* folder;          // or nullptr
    unsigned long long walk_serial;        // WalkFolder::serial of the walk folder, or 0
    unsigned long long folder_generation;  // with no walk folder, that of the names
    PlatformTemporary* slot;               // the job's slot of the record of temporaries
    bool old_outputs;  // the last output in `folder` found an old one at its name
};

// Where a walk found an input: the open folder it read, and where the
// entry's own name starts in the input's name; no folder and 0 for a name
// given. Such an input is opened in that very folder, never through a link,
// and so is its output beside it.
struct WalkPlace {
    const PlatformFolder* folder;
    std::size_t leaf_start;
    unsigned long long serial;  // WalkFolder::serial, or 0
    OutputSeen seen;            // what the walk's listing showed at the output's name
    std::size_t mirrored;       // RunName::mirrored: the bytes of the name that -o leaves out
};

// How one name of a batch ended.
enum OutputOutcome : unsigned char {
    OUTPUT_DONE,     // converted, or with --check found as the conversion
    OUTPUT_SKIPPED,  // up to date (-u)
    OUTPUT_FAILED,   // one line in the message says why
    OUTPUT_SHORT,    // failed for want of a descriptor (EMFILE, ENFILE), as OUTPUT_FAILED:
                     // the same name may succeed once other files are closed
};

// Names the output of the input `input_name`, found where `walked` says,
// into `place.names` by `rules`: as make_output_names names it, under -o
// from `walked.mirrored` on. Returns true; or false with the line of the
// failure in `message`: a ".." component under -o, or no memory.
bool name_output(const OutputRules& rules, OutputPlace& place, const char* input_name,
                 const WalkPlace& walked, MessageLine& message);

// Converts (or checks) the input `input_name` by `rules` with `converter`,
// whose files are closed again on return, into the output named in `place`
// (name_output), its temporary in the slot of `place`. Returns the outcome,
// `bytes` the input's length (0 unread), and for OUTPUT_FAILED and
// OUTPUT_SHORT the failure's one unwritten line in `message`.
OutputOutcome convert_output(const OutputRules& rules, OutputPlace& place,
                             const Converter& converter, const char* input_name,
                             const WalkPlace& walked, MessageLine& message, long long& bytes);

// Closes what `place` holds and frees its memory.
void end_place(OutputPlace& place);
