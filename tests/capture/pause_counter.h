// Counts the library's retry pauses and lets them return at once, so that a
// test can check how many pauses a grab series took without waiting for them.
//
// Linux: the library pauses with nanosleep; this test program defines its
// own, which the dynamic linker binds the library's reference to (the
// executable comes first in symbol lookup). Windows: the library pauses with
// kernel32's Sleep; intercept() points that entry of the library's import
// address table at a counter.
#ifndef ZORV_TESTS_PAUSE_COUNTER_H
#define ZORV_TESTS_PAUSE_COUNTER_H

namespace zorvtest::pauses {

// True when the library's pauses now reach the counter.
bool intercept();

// Pauses since the last reset, and the length in ms of the last one (0 if none).
long count();
unsigned lastMs();
void reset();

}  // namespace zorvtest::pauses

#endif
