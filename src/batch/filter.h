// dt3conv-batch -c: one file, or standard input, converted to standard
// output, as a filter.
#pragma once

#include "settings.h"

// Converts one file to standard output and ends the process. The file is
// the one operand, argv[1], or standard input with none or with "-";
// `closed` holds the standard descriptors that were closed at start-up
// (platform_closed_standard_streams), `program` speaks in the messages.
// Standard output on a terminal, a closed standard stream that the
// conversion needs, a name that does not end in .dt and every failure of the
// conversion give one line and status 1; the whole output handed to
// standard output gives status 0. A reader of standard output that has gone
// ends the process by SIGPIPE, silently (platform_end_by_broken_pipe), or
// where it cannot, as any other failure. Expects platform_report_broken_pipe
// to have been called.
[[noreturn]] void convert_to_standard_output(const Settings& settings, int operands, char* argv[],
                                             unsigned closed, const char* program);
