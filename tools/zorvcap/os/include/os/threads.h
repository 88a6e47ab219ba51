// Threads as the system runs them: how many cores the process may use,
// and a worker's place behind the thread that grabs frames.
#ifndef ZORVCAP_OS_THREADS_H
#define ZORVCAP_OS_THREADS_H

namespace zorvcap {

// Cores this process may run on (taskset included), at least 1.
int usableCores();

// Lowers the calling thread's priority below the grab's; nothing when the
// system does not allow it.
void yieldToTheGrab();

}  // namespace zorvcap

#endif
