// threads.h on POSIX systems; the affinity mask and per-thread nice value
// are Linux's.
#include "os/threads.h"

#include <algorithm>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvcap {

int usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void yieldToTheGrab() {
    // On Linux a nice value belongs to the thread.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) != 0) {
        // Not allowed: the workers run at the grab's priority.
    }
}

}  // namespace zorvcap
