#include "outputs.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "convert_file.h"
#include "output_name.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/outputs.h"
#include "platform/walk.h"

namespace {

// Opens the input `input_name`, found where `walked` says, on the input
// channel of `converter`. Returns 0, or the reason it cannot be opened.
int open_walked_input(const Converter& converter, const char* input_name, const WalkPlace& walked) {
    return open_input_file(*converter.input, walked.folder, input_name + walked.leaf_start) ==
                   FILE_SUCCESS
               ? 0
               : file_error(*converter.input);
}

// Opens, under -o, the folder below DIR that `key` names
// (OutputNames::folder_path), entering each without following a link and
// making a missing one unless checking, once the input has been found to
// open (`input_name` where `walked` says, with `converter`). Returns the
// folder; or nullptr with `error` set, `input_failed` when it is the input's.
PlatformOutputFolder* open_folder_below_root(const OutputRules& rules, const char* key,
                                             const Converter& converter, const char* input_name,
                                             const WalkPlace& walked, int& error,
                                             bool& input_failed) {
    PlatformOutputFolder* parent = nullptr;
    const char* next = key;
    char component[256];
    bool input_read = false;
    while (*next != 0) {
        std::size_t size = 0;
        while (next[size] != 0 && next[size] != '/') {
            ++size;
        }
        if (size >= sizeof component) {
            error = ENAMETOOLONG;
            break;
        }
        std::memcpy(component, next, size);
        component[size] = 0;
        const PlatformOutputFolder* above = parent != nullptr ? parent : rules.root;
        PlatformOutputFolder* entered =
            platform_enter_output_folder(above, component, false, error);
        // A name that fails leaves no folder made for it.
        if (entered == nullptr && error == ENOENT && !rules.check) {
            error = input_read ? 0 : open_walked_input(converter, input_name, walked);
            input_failed = error != 0;
            if (!input_read && !input_failed) {
                (void)close_byte_file(*converter.input);
            }
            input_read = true;
            if (!input_failed) {
                entered = platform_enter_output_folder(above, component, true, error);
            }
        }
        if (parent != nullptr) {
            platform_close_output_folder(parent);
        }
        parent = entered;
        if (parent == nullptr) {
            return nullptr;
        }
        next += next[size] == 0 ? size : size + 1;
    }
    if (error != 0) {
        if (parent != nullptr) {
            platform_close_output_folder(parent);
        }
        return nullptr;
    }
    // DIR itself is shared: the place holds a folder of its own.
    return parent != nullptr ? parent
                             : platform_open_output_folder(rules.output_folder, false, error);
}

// True when the output of an input found where `walked` says goes in the
// walk's own folder: beside it, whatever its path leads to now.
bool beside_walked_input(const OutputRules& rules, const WalkPlace& walked) {
    return rules.output_folder == nullptr && walked.folder != nullptr;
}

// True when `place` holds the folder of the output at hand: beside an input
// of a walk, a copy of that walk folder, which its serial names (a freed
// folder's memory may hold the next one); else the folder its names give.
bool holds_output_folder(const OutputRules& rules, const OutputPlace& place,
                         const WalkPlace& walked) {
    if (place.folder == nullptr) {
        return false;
    }
    if (beside_walked_input(rules, walked)) {
        return place.walk_serial == walked.serial;
    }
    return place.walk_serial == 0 && place.folder_generation == place.names.folder_generation;
}

// Closes the folder `place` holds, if any, and forgets which it was.
void drop_output_folder(OutputPlace& place) {
    if (place.folder != nullptr) {
        platform_close_output_folder(place.folder);
    }
    place.folder = nullptr;
    place.walk_serial = 0;
    place.folder_generation = 0;
    place.old_outputs = false;
}

// Makes `place` hold the folder of the output at hand, for the input
// `input_name` found where `walked` says, in place of the one it held:
// held while the outputs share it (holds_output_folder). Returns 0; or an
// errno value with none held, and `input_failed` when it is the input's.
int take_output_folder(const OutputRules& rules, OutputPlace& place, const Converter& converter,
                       const char* input_name, const WalkPlace& walked, bool& input_failed) {
    drop_output_folder(place);
    input_failed = false;
    int error = 0;
    if (beside_walked_input(rules, walked)) {
        place.folder = platform_output_folder_of(walked.folder, error);
        place.walk_serial = walked.serial;
    } else if (rules.output_folder == nullptr) {
        place.folder = platform_open_output_folder(place.names.folder_path.text, false, error);
    } else {
        place.folder = open_folder_below_root(rules, place.names.folder_path.text, converter,
                                              input_name, walked, error, input_failed);
    }
    if (place.folder == nullptr) {
        drop_output_folder(place);
        return error;
    }
    place.folder_generation = place.walk_serial == 0 ? place.names.folder_generation : 0;
    return 0;
}

// Adds "PROGRAM: NAME: reason" for `error` to `message`. Returns
// OUTPUT_SHORT when the error is one of too many files open, in the process
// or in the system; else OUTPUT_FAILED.
OutputOutcome fail(MessageLine& message, const char* program, const char* name, int error) {
    add_failure(message, program, name, error_text(error));
    return error == EMFILE || error == ENFILE ? OUTPUT_SHORT : OUTPUT_FAILED;
}

// Opens the input of `job`, found where `walked` says, on the input channel
// of `converter`, with `bytes` set to its length. Returns OUTPUT_DONE; else
// the failure, with its line in `message` and the channel closed: an open
// that failed, or an input that is one of the run's own files (`rules`),
// refused unread.
OutputOutcome open_input(const OutputRules& rules, const Converter& converter,
                         const Conversion& job, const WalkPlace& walked, MessageLine& message,
                         long long& bytes) {
    const int error = open_walked_input(converter, job.input_name, walked);
    if (error != 0) {
        return fail(message, job.program, job.input_name, error);
    }
    const char* reason =
        rules.run_files != nullptr ? run_file_reason(*rules.run_files, *converter.input) : nullptr;
    if (reason != nullptr) {
        (void)close_byte_file(*converter.input);
        add_failure(message, job.program, job.input_name, reason);
        return OUTPUT_FAILED;
    }
    bytes = file_length(*converter.input);
    return OUTPUT_DONE;
}

// True when the input of `job`, looked up by its name where `walked` says,
// is still the file whose facts at its open are `opened`, as it was then:
// not written, cut, grown or touched, nor replaced by another file.
bool input_unchanged(const Conversion& job, const WalkPlace& walked, const FileFacts& opened) {
    FileFacts now{};
    return platform_name_facts(walked.folder, job.input_name + walked.leaf_start, now) == 0 &&
           same_facts(opened, now);
}

// True when `look`, what stands at the output's name, is a regular file no
// older than `input_name`, found where `walked` says.
bool up_to_date(const OutputLook& look, const char* input_name, const WalkPlace& walked) {
    FileTime input_time{};
    return look.kind == OUTPUT_FILE &&
           platform_modified_time(walked.folder, input_name + walked.leaf_start, input_time) == 0 &&
           !earlier(look.modified, input_time);
}

// Compares the output in `place` with the conversion of `job.input_name`.
// An output that is a symbolic link is refused where a conversion would
// replace it or refuse it rather than write through it: in a walk, and
// under -o.
OutputOutcome check_output(const OutputRules& rules, const Converter& converter,
                           const Conversion& job, const WalkPlace& walked, const OutputPlace& place,
                           MessageLine& message, long long& bytes) {
    const OutputOutcome opened_input = open_input(rules, converter, job, walked, message, bytes);
    if (opened_input != OUTPUT_DONE) {
        return opened_input;
    }
    const FileFacts opened = facts_at_open(*converter.input);
    const bool no_links = walked.folder != nullptr || rules.output_folder != nullptr;
    int error = 0;
    FileFacts facts{};
    const PlatformFile compared =
        platform_open_for_reading_at(place.folder, place.names.leaf.text, no_links, error, facts);
    if (!platform_is_open(compared) ||
        open_compared_on(*converter.output, compared, facts) != FILE_SUCCESS) {
        (void)close_byte_file(*converter.input);
        return fail(message, job.program, job.output_name,
                    !platform_is_open(compared) ? error : file_error(*converter.output));
    }
    if (!finish_conversion(converter, job, message, true)) {
        return OUTPUT_FAILED;
    }
    if (!input_unchanged(job, walked, opened)) {
        return fail(message, job.program, job.input_name, ERROR_CHANGED);
    }
    const std::int64_t difference = first_difference(*converter.output);
    if (difference >= 0) {
        char reason[96];
        (void)std::snprintf(reason, sizeof reason,
                            "Differs from the conversion at byte offset %" PRId64, difference);
        add_failure(message, job.program, job.output_name, reason);
        return OUTPUT_FAILED;
    }
    return OUTPUT_DONE;
}

// Looks at what stands at the output's name in `place`, into `look`.
// Returns 0 or an errno value.
int look_at(const OutputPlace& place, OutputLook& look) {
    return platform_look_at_output(place.folder, place.names.leaf.text, look);
}

// True when the identities `first` and `second` (FileFacts::identity) are
// both known and one file's.
bool same_identity(const std::uint64_t first[2], const std::uint64_t second[2]) {
    return (first[0] != 0 || first[1] != 0) && first[0] == second[0] && first[1] == second[1];
}

// Says whether what stands at the output of `job` (`look`, from a look that
// returned `error`), converted from an input of identity `input`, may take
// the conversion. Returns true for nothing, a file or a device, `look` made
// a missing output's for a link under -o; else false, with the one line of
// failure in `message`.
bool may_take(const OutputRules& rules, const Conversion& job, const WalkPlace& walked,
              const std::uint64_t input[2], int error, OutputLook& look, MessageLine& message) {
    if (error == 0 && look.kind != OUTPUT_MISSING && same_identity(input, look.identity)) {
        add_same_file(message, job);
        return false;
    }
    // A walk follows no link, and refuses one in an output's place as in an
    // input's; under -o a link is replaced, wherever it leads, so that no
    // output lands outside DIR.
    if (error == 0 && look.link && rules.output_folder == nullptr && walked.folder != nullptr) {
        error = ERROR_SYMBOLIC_LINK;
    } else if (rules.output_folder != nullptr && look.link) {
        look = OutputLook{};
    }
    if (error == 0 && look.kind == OUTPUT_FOLDER) {
        error = EISDIR;
    } else if (error == 0 && look.kind == OUTPUT_OTHER) {
        error = ERROR_NOT_SEEKABLE;
    }
    if (error != 0) {
        (void)fail(message, job.program, job.output_name, error);
        return false;
    }
    return true;
}

// Converts `job.input_name`, open on the converter's input with the facts
// `opened` at its open and found where `walked` says, into the device that
// stands at the output's name in `place`, in place.
OutputOutcome write_device(const Converter& converter, const Conversion& job,
                           const WalkPlace& walked, const FileFacts& opened,
                           const OutputPlace& place, MessageLine& message) {
    int error = 0;
    FileFacts facts{};
    const PlatformFile device =
        platform_open_output_at(place.folder, place.names.leaf.text, error, facts);
    if (!platform_is_open(device) ||
        open_output_on(*converter.output, device, facts) != FILE_SUCCESS) {
        (void)close_byte_file(*converter.input);
        return fail(message, job.program, job.output_name,
                    !platform_is_open(device) ? error : file_error(*converter.output));
    }
    if (!finish_conversion(converter, job, message, false)) {
        return OUTPUT_FAILED;
    }
    return input_unchanged(job, walked, opened)
               ? OUTPUT_DONE
               : fail(message, job.program, job.input_name, ERROR_CHANGED);
}

// Gives up the temporary of `slot`: the output channel of `converter`, if
// still open (platform_named_while_open), is closed first.
void give_up_temporary(const Converter& converter, PlatformTemporary* slot) {
    (void)close_byte_file(*converter.output);
    platform_remove_temporary(slot);
}

// Gives the output of `job` in `place`, its temporary written whole from the input found where
// `walked` says (facts `opened`), its name, `look` being what stands there when `look_first`;
// then closes the output's channel when `named_open` left it open. Returns as convert_output,
// the channel closed and the temporary named or removed.
OutputOutcome give_name(const OutputRules& rules, const Converter& converter, const Conversion& job,
                        const WalkPlace& walked, OutputPlace& place, bool look_first,
                        bool named_open, OutputLook& look, FileFacts opened, MessageLine& message,
                        long long& bytes) {
    PlatformTemporary* slot = place.slot;
    const std::uint64_t input[2] = {opened.identity[0], opened.identity[1]};
    // What was read of an input that changed meanwhile may be of neither its
    // old bytes nor its new ones, and an output newer than the change would
    // keep -u from converting it again.
    if (!input_unchanged(job, walked, opened)) {
        give_up_temporary(converter, slot);
        return fail(message, job.program, job.input_name, ERROR_CHANGED);
    }
    const char* leaf = place.names.leaf.text;
    int error = look_first ? platform_replace_with_temporary(place.folder, slot, leaf)
                           : platform_link_temporary(place.folder, slot, leaf);
    if (error == EEXIST && !look_first) {
        place.old_outputs = true;
        if (!may_take(rules, job, walked, input, look_at(place, look), look, message)) {
            give_up_temporary(converter, slot);
            return OUTPUT_FAILED;
        }
        if (look.kind == OUTPUT_DEVICE) {
            // Written in place after all: converted again, into the device.
            give_up_temporary(converter, slot);
            const OutputOutcome reopened =
                open_input(rules, converter, job, walked, message, bytes);
            if (reopened != OUTPUT_DONE) {
                return reopened;
            }
            opened = facts_at_open(*converter.input);
            return write_device(converter, job, walked, opened, place, message);
        }
        error = platform_copy_owner_and_permissions(place.folder, slot, leaf, look);
        if (error == 0) {
            error = platform_replace_with_temporary(place.folder, slot, leaf);
        } else {
            platform_remove_temporary(slot);
        }
    }
    if (error == 0 && rules.sync) {
        error = platform_sync_folder(place.folder);
    }
    // Named by now, or removed: the close frees an unnamed file left nameless.
    if (error != 0) {
        (void)close_byte_file(*converter.output);
        return fail(message, job.program, job.output_name, error);
    }
    return !named_open || close_conversion_output(converter, job, message) ? OUTPUT_DONE
                                                                           : OUTPUT_FAILED;
}

// Converts `job.input_name`, found where `walked` says, into the output in
// `place`: into a temporary given the output's name once whole, or into an
// old output that is a device itself. `looked` is what a look at the name
// found already (-u), or nullptr. Returns as convert_output.
OutputOutcome write_output(const OutputRules& rules, const Converter& converter,
                           const Conversion& job, const WalkPlace& walked, OutputPlace& place,
                           const OutputLook* looked, MessageLine& message, long long& bytes) {
    PlatformTemporary* slot = place.slot;
    const OutputOutcome opened_input = open_input(rules, converter, job, walked, message, bytes);
    if (opened_input != OUTPUT_DONE) {
        return opened_input;
    }
    FileFacts opened = facts_at_open(*converter.input);
    const std::uint64_t input[2] = {opened.identity[0], opened.identity[1]};
    // The name is looked at first where the walk's listing showed something
    // there, or where the folder's new outputs begin as named temporaries,
    // whose rename replaces without asking, or, for a name the listing did
    // not see, where the output before in the folder found an old one (a
    // rerun replaces one after another: a look and a named temporary cost
    // less there). Elsewhere the output is made as a new one, linked only
    // where the name is still free: what holds it is looked at then.
    const bool look_first =
        looked != nullptr || walked.seen == OUTPUT_SEEN ||
        (walked.seen == OUTPUT_UNSEEN &&
         (place.old_outputs || !platform_new_outputs_unnamed(place.folder, rules.alone)));
    OutputLook look = looked != nullptr ? *looked : OutputLook{};
    const int error_of_look = looked != nullptr || !look_first ? 0 : look_at(place, look);
    if (look_first) {
        place.old_outputs = look.kind != OUTPUT_MISSING || look.link;
    }
    if (look_first && !may_take(rules, job, walked, input, error_of_look, look, message)) {
        (void)close_byte_file(*converter.input);
        return OUTPUT_FAILED;
    }
    if (look.kind == OUTPUT_DEVICE) {
        return write_device(converter, job, walked, opened, place, message);
    }
    int error = 0;
    FileFacts facts{};
    const PlatformFile temporary = platform_make_temporary(place.folder, place.names.leaf.text,
                                                           look, rules.alone, slot, error, facts);
    if (!platform_is_open(temporary) ||
        open_output_on(*converter.output, temporary, facts) != FILE_SUCCESS) {
        (void)close_byte_file(*converter.input);
        platform_remove_temporary(slot);
        return fail(message, job.program, job.output_name,
                    !platform_is_open(temporary) ? error : file_error(*converter.output));
    }
    // A temporary named while open is named by its own descriptor:
    // the byte file is closed only once the name is given (or the file given up).
    const bool named_open = platform_named_while_open(slot);
    if (!(named_open ? finish_conversion_but_output(converter, job, message)
                     : finish_conversion(converter, job, message, true))) {
        platform_remove_temporary(slot);
        return OUTPUT_FAILED;
    }
    return give_name(rules, converter, job, walked, place, look_first, named_open, look, opened,
                     message, bytes);
}

}  // namespace

bool name_output(const OutputRules& rules, OutputPlace& place, const char* input_name,
                 const WalkPlace& walked, MessageLine& message) {
    const char* mirrored = input_name + (rules.output_folder != nullptr ? walked.mirrored : 0);
    const NamesResult names = make_output_names(rules.output_folder, mirrored, place.names);
    if (names == NAMES_NO_MEMORY) {
        (void)fail(message, rules.program, input_name, ENOMEM);
    } else if (names == NAMES_LEAVE_FOLDER) {
        add_failure(message, rules.program, input_name,
                    "Name has a '..' component: its output would leave the output folder");
    }
    return names == NAMES_MADE;
}

OutputOutcome convert_output(const OutputRules& rules, OutputPlace& place,
                             const Converter& converter, const char* input_name,
                             const WalkPlace& walked, MessageLine& message, long long& bytes) {
    bytes = 0;
    if (!holds_output_folder(rules, place, walked)) {
        bool input_failed = false;
        const int error =
            take_output_folder(rules, place, converter, input_name, walked, input_failed);
        if (error != 0) {
            // Beside the input, its folder is the input's own.
            const bool input_named = rules.output_folder == nullptr || input_failed;
            return fail(message, rules.program,
                        input_named ? input_name : place.names.output_name.text, error);
        }
    }
    // -u looks at the output, and a conversion then goes on from that look.
    OutputLook look{};
    const int error_of_look = rules.update ? look_at(place, look) : 0;
    if (rules.update && error_of_look == 0 && up_to_date(look, input_name, walked)) {
        return OUTPUT_SKIPPED;
    }
    const Conversion job{.input_name = input_name,
                         .output_name = place.names.output_name.text,
                         .program = rules.program,
                         .sync = rules.sync && !rules.check,
                         .from_standard_input = false,
                         .to_standard_output = false};
    return rules.check
               ? check_output(rules, converter, job, walked, place, message, bytes)
               : write_output(rules, converter, job, walked, place,
                              rules.update && error_of_look == 0 ? &look : nullptr, message, bytes);
}

void end_place(OutputPlace& place) {
    drop_output_folder(place);
    free_output_names(place.names);
    place = OutputPlace{};
}
