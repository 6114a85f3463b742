// The count of interrupts, which the interrupt handler of each system keeps
// (posix/outputs.cpp, windows/outputs.cpp) and platform_interrupted reads.
#pragma once

// Counts an interrupt come just now: safe in a signal handler, the count
// being lock-free. Returns true when the interrupt is only to be noted (the
// first, or any once platform_note_later_interrupts was called); false when
// the handler is to remove the temporaries of the record and end the
// process.
bool interrupt_only_noted();
