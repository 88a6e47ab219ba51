// Independent pieces of work run on a few threads, for the finalising of a
// characterization: its latency after the last frame, not its CPU time.
#ifndef ZORV_MEASURE_EMVA_TASKS_H
#define ZORV_MEASURE_EMVA_TASKS_H

#include <functional>
#include <vector>

namespace zorv::measure::emva {

// Runs every task, on up to `threads` threads (0: one per core; 1: in this
// thread). The first exception a task throws is thrown again here, after all
// have ended.
void runTasks(const std::vector<std::function<void()>>& tasks, int threads);

}  // namespace zorv::measure::emva

#endif
