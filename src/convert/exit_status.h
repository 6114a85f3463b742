// The exit statuses of dt3conv and dt3conv-batch, the one list of them.
#pragma once

enum ExitStatus : int {
    EXIT_STATUS_SUCCESS = 0,  // every file converted (or matched), or the help or version printed
    EXIT_STATUS_FAILURE = 1,  // a file not converted, a run interrupted, a write that failed
    EXIT_STATUS_USAGE = 2,    // a command line refused (dt3conv-batch), before anything is written
};
