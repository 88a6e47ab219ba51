// threads.h on Windows.
#include "os/threads.h"

#include <algorithm>
#include <thread>

#include <windows.h>

namespace zorvcap {

// hardware_concurrency may return 0 when the count is unknown; callers still get at least 1.
int usableCores() { return std::max(1u, std::thread::hardware_concurrency()); }

void yieldToTheGrab() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace zorvcap
