// dt3conv BASE... as the library's file interface does it: converts BASE.dt
// into BASE.dt3 with dt3_convert_file and its defaults, and reports a
// failure from the result record alone, in dt3conv's words and with its exit
// status. dt3conv's fault tests (faults.sh, injected_faults.sh) run it in
// dt3conv's place, so that every fault they provoke checks the status, the
// error number, the side and the output's state that the interface reports.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base_name.h"
#include "convert_file.h"
#include "dt3conv.h"
#include "message_line.h"
#include "platform/file_error.h"
#include "platform/process.h"

namespace {

constexpr const char* PROGRAM = "dt3conv";

// The reason dt3conv gives for the failure `result` reports.
const char* reason_of(const dt3_file_result& result) {
    switch (result.status) {
    case DT3_ERROR_SYSTEM:
        return error_text(result.system_error);
    case DT3_ERROR_NOT_REGULAR:
        return error_text(ERROR_NOT_REGULAR);
    case DT3_ERROR_CHANGED:
        return error_text(ERROR_SHRANK);
    case DT3_ERROR_MEMORY:
        return error_text(ENOMEM);
    default:
        return dt3_status_text(result.status);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* device = nullptr;
    if (platform_open_standard_streams(device) != 0) {
        return EXIT_FAILURE;
    }
    platform_ignore_file_size_signal();
    char* input = base_name(argc, argv, ".dt");
    char* output = base_name(argc, argv, ".dt3");
    if (input == nullptr || output == nullptr) {
        return EXIT_FAILURE;
    }
    dt3_file_result result{};
    result.size = sizeof result;
    const int status = dt3_convert_file(input, output, nullptr, &result);
    MessageLine message{};
    if (status != result.status) {
        add_text(message, "dt3_convert_file returned another status than its result holds");
    } else if (status == DT3_ERROR_SAME_FILE) {
        const Conversion job{.input_name = input,
                             .output_name = output,
                             .program = PROGRAM,
                             .sync = false,
                             .from_standard_input = false,
                             .to_standard_output = false};
        add_same_file(message, job);
    } else if (status != DT3_OK) {
        const bool on_input = result.side == DT3_SIDE_INPUT;
        add_failure(message, PROGRAM, on_input ? input : output, reason_of(result));
        if (on_input && result.output_incomplete != 0) {
            add_text(message, " (");
            add_name(message, output);
            add_text(message, " is incomplete)");
        }
    }
    const bool failed = message.length > 0 || message.out_of_memory;
    (void)write_line(message, stderr, PROGRAM);
    std::free(input);
    std::free(output);
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
