// The library's conversion of one file into another.
#include <cerrno>

#include "dt3conv.h"

int dt3_convert_file(const char* input, const char* output, const dt3_file_options* options,
                     dt3_file_result* result) {
    (void)input;
    (void)output;
    (void)options;
    if (result != nullptr && result->size == sizeof(dt3_file_result)) {
        *result = dt3_file_result{.size = sizeof(dt3_file_result),
                                  .status = DT3_ERROR_SYSTEM,
                                  .system_error = ENOSYS,
                                  .side = DT3_SIDE_NONE,
                                  .read = 0,
                                  .written = 0};
    }
    return DT3_ERROR_SYSTEM;
}
