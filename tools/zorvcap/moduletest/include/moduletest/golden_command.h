// `zorvcap golden PLAN [-b BOARD]... [-o FILE]`: the golden modules a plan
// names, measured one board after another with the plan's own phases up to
// its last calibrate phase, and the reference file made of them
// (moduletest/golden.h) that the plan's calibrate phases then read.
#ifndef ZORVCAP_MODULETEST_GOLDEN_COMMAND_H
#define ZORVCAP_MODULETEST_GOLDEN_COMMAND_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "moduletest/bench.h"
#include "moduletest/cv_bench.h"
#include "moduletest/plan.h"

namespace zorvcap::moduletest {

struct GoldenOptions {
    std::string plan;
    std::vector<std::string> boards;  // -b: names or positions, one golden module each; none: board 0
    std::string out;                  // -o: the reference file; empty: the plan's [golden] reference
    std::string station;              // named in the runs' lines; empty: none

    // Wiring, not options.
    std::function<bool()> stopRequested;
    BoardExtras extras;
    // Makes the bench of one board; null: a CvBench on the plan's settings.
    std::function<std::unique_ptr<Bench>(const std::string& settings, const std::string& board)> openBench;
};

// The plan as the golden modules are measured with it: its phases up to
// and including the last calibrate phase, of the kinds that only measure,
// without the measurements that compare with the golden reference itself.
Plan goldenPlan(const Plan& plan);

// Exit status: kOk with the file written; kFailed when a module is no
// golden one of the plan, is measured twice, is missing, or does not pass
// (nothing is written); kUsage a plan with errors, without [golden] or a
// calibrate phase; kFile the plan unreadable or the file not writable;
// kBoardCall a board failed; kStopped stopped.
int runGoldenCommand(const GoldenOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zorvcap::moduletest

#endif
