// The name of the output that an input name gives: the one place that knows
// it, for the workers to ask.
#pragma once

#include "name_source.h"

// Puts into `output` the output name of `input`, a name ending in ".dt":
// the same name ending in ".dt3" ("a.dt" gives "a.dt3"). Returns false,
// leaving `output` as it was, when there is no memory for it.
bool make_output_name(const char* input, NameBuffer& output);
