// Boards side by side: one worker process per board, since the library's
// calls are made from one thread of one library object, and a board that
// hangs or crashes must take only its own slot down.
#ifndef ZORVCAP_MODULETEST_SLOTS_H
#define ZORVCAP_MODULETEST_SLOTS_H

#include <ostream>
#include <string>
#include <vector>

#include "moduletest/plan.h"
#include "moduletest/test_command.h"
#include "os/worker_process.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

// Starts a worker per board of `options`, waits for all (a stop request is
// passed on to each), prints each worker's output with its slot in front,
// then one verdict line per slot. Returns the records in board order; a
// worker that left none (it crashed, was killed or never started) gets one
// made here: ABORTED when stopped or killed from outside, ERROR otherwise
// (it crashed, or never started).
std::vector<results::RunRecord> runSideBySide(const TestOptions& options, const Plan& plan, const std::string& hash,
                                              std::ostream& out);

// The record of a worker that left none.
results::RunRecord recordOfLostWorker(const TestOptions& options, std::size_t slot, const std::string& hash,
                                      const std::string& startedAt, const WorkerExit& exit, bool stopped,
                                      const std::string& why);

}  // namespace zorvcap::moduletest

#endif
