// dt3conv-batch -c: one file, or standard input, converted to standard
// output, as a filter. Standard output on a terminal, a closed standard
// stream that the conversion needs and a name that does not end in .dt are
// refused, each in one line, as every failure of the conversion is.
#pragma once

#include "settings.h"

// Converts argv[1], or standard input with no operand or "-", to standard
// output; `closed` holds the standard descriptors closed at start-up.
// Returns EXIT_STATUS_SUCCESS once the whole output is handed over; else
// EXIT_STATUS_FAILURE with one line said. A reader that has gone ends the
// process by SIGPIPE, silently, where it can (platform_end_by_broken_pipe).
ExitStatus convert_to_standard_output(const Settings& settings, int operands, char* argv[],
                                      unsigned closed, const char* program);
