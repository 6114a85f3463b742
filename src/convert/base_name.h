#pragma once

// Returns the base name given by the command line followed by `extension`, in
// a NUL-terminated buffer from malloc that the caller owns, or nullptr when
// there is no memory for it. The base name is every argument after the
// program's own name, joined by single spaces, each taken whole; with no
// arguments (`count` of 1 or less) it is empty. Nothing is trimmed or checked.
char* base_name(int count, const char* const arguments[], const char* extension);
