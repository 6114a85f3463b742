// dt3conv-batch -c: one file, or standard input, converted to standard
// output, as a filter.
#pragma once

#include "settings.h"

// Converts one file to standard output: the one operand, argv[1], or
// standard input with none or "-"; `closed` holds the standard descriptors
// closed at start-up (platform_closed_standard_streams). Returns
// EXIT_STATUS_SUCCESS once the whole output is handed to standard output;
// else EXIT_STATUS_FAILURE with one line said: standard output on a
// terminal, a closed stream it needs, a name not ending in .dt, a failure
// of the conversion. A reader of standard output that has gone ends the
// process by SIGPIPE, silently, where it can (platform_end_by_broken_pipe).
ExitStatus convert_to_standard_output(const Settings& settings, int operands, char* argv[],
                                      unsigned closed, const char* program);
