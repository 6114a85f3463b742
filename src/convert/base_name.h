#pragma once

#include <string>

// Returns the base name given by the command line: every argument after the
// program's own name, joined by single spaces, each taken whole. With no
// arguments (`count` of 1 or less) it is empty. Nothing is trimmed or checked.
std::string base_name(int count, const char* const arguments[]);
