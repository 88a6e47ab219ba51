// The program's operator new, made to fail once on request: a program that
// links this (linked with the library's core, so the library's code calls
// it on every system) fails the k-th allocation after failAllocation(k).
// The board library's own allocations are neither counted nor failed.
#ifndef ZORV_TESTS_FAILING_NEW_H
#define ZORV_TESTS_FAILING_NEW_H

namespace zorvtest {

// From now on the k-th allocation (from 1) fails.
void failAllocation(long k);
// From now on every allocation of more than `bytes` fails.
void failAllocationsOver(unsigned long bytes);
// Stops failing; the allocations made since failAllocation.
long disarm();

}  // namespace zorvtest

#endif
