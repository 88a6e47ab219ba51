// Boards side by side: one worker process per board, since the library's
// calls are made from one thread of one library object, and a board that
// hangs or crashes must take only its own slot down.
#ifndef ZORVCAP_MODULETEST_SLOTS_H
#define ZORVCAP_MODULETEST_SLOTS_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "moduletest/plan.h"
#include "moduletest/test_command.h"
#include "os/worker_process.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

// Starts a worker per board of `options`, waits for all (a stop request is
// passed on to each; one silent for options.workerTimeoutSeconds is ended),
// and as each ends prints its output with its slot in front and hands its
// record to `ended`; then one verdict line per slot. Returns the records in
// board order; a worker that left none (it crashed, was killed, fell
// silent or never started) gets one made here, for the run it said it
// began (same id and serial) when it said so: ABORTED when stopped or
// killed from outside, ERROR otherwise.
// Threads: all on the caller's thread, which polls every worker's channel
// in turn: `ended`, options.heard and options.stopRequested are called
// there. Each worker has one thread more, its channel's heartbeat
// (ParentChannel), while its own lines come from its main thread.
std::vector<results::RunRecord> runSideBySide(const TestOptions& options, const Plan& plan, const std::string& hash,
                                              std::ostream& out,
                                              const std::function<void(const results::RunRecord&)>& ended = {});

// The record of a worker that left none.
results::RunRecord recordOfLostWorker(const TestOptions& options, std::size_t slot, const std::string& hash,
                                      const std::string& startedAt, const WorkerExit& exit, bool stopped,
                                      const std::string& why);

}  // namespace zorvcap::moduletest

#endif
