#include "run_files.h"

#include <cstring>

#include "byte_file.h"
#include "platform/file_io.h"

namespace {

// Sets `identity` to that of the file of `facts`, fetched with result
// `error`, when it is a regular file; else to 0, 0.
void note(std::uint64_t identity[2], int error, const FileFacts& facts) {
    const bool regular = error == 0 && facts.regular;
    identity[0] = regular ? facts.identity[0] : 0;
    identity[1] = regular ? facts.identity[1] : 0;
}

// True when the file of `facts` is the one of `identity`.
bool is(const std::uint64_t identity[2], const FileFacts& facts) {
    return facts.regular && (identity[0] != 0 || identity[1] != 0) &&
           identity[0] == facts.identity[0] && identity[1] == facts.identity[1];
}

// The reason an input that is the file of `facts` gives, as one of `files`,
// or nullptr.
const char* reason_for(const RunFiles& files, const FileFacts& facts) {
    return is(files.failed_names, facts)     ? "Is the list of --failed-names"
           : is(files.standard_error, facts) ? "Is standard error"
                                             : nullptr;
}

}  // namespace

bool note_run_files(RunFiles& files, const Settings& settings, char* const* operands,
                    int operand_count, UsageError& error) {
    files = RunFiles{};
    FileFacts facts{};
    note(files.standard_error, platform_file_facts(stderr, facts), facts);
    if (settings.failed_names != nullptr && !settings.to_standard_output) {
        const bool to_output = std::strcmp(settings.failed_names, "-") == 0;
        facts = FileFacts{};
        const int looked = to_output ? platform_file_facts(stdout, facts)
                                     : platform_name_facts(nullptr, settings.failed_names, facts);
        note(files.failed_names, looked, facts);
    }
    const bool none = files.standard_error[0] == 0 && files.standard_error[1] == 0 &&
                      files.failed_names[0] == 0 && files.failed_names[1] == 0;
    if (none) {
        return true;
    }
    for (int i = 0; i < operand_count; ++i) {
        facts = FileFacts{};
        const char* reason = std::strcmp(operands[i], "-") != 0 &&
                                     platform_name_facts(nullptr, operands[i], facts) == 0
                                 ? reason_for(files, facts)
                                 : nullptr;
        if (reason != nullptr) {
            fill_usage_error(error, operands[i], reason);
            return false;
        }
    }
    // A filter's input with no FILE, or "-", is standard input.
    const bool filtering_input =
        settings.to_standard_output && (operand_count == 0 || std::strcmp(operands[0], "-") == 0);
    facts = FileFacts{};
    const char* reason = filtering_input && platform_file_facts(stdin, facts) == 0
                             ? reason_for(files, facts)
                             : nullptr;
    if (reason != nullptr) {
        fill_usage_error(error, "standard input", reason);
        return false;
    }
    return true;
}

void note_failed_names(RunFiles& files, std::FILE* stream) {
    FileFacts facts{};
    note(files.failed_names, platform_file_facts(stream, facts), facts);
}

const char* run_file_reason(const RunFiles& files, const ByteFile& input) {
    return reason_for(files, facts_at_open(input));
}
