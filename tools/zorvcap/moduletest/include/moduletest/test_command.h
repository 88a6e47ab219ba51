// `zorvcap test PLAN --serial SN [-b BOARD]...`: a module test as the
// command line runs it. One board runs in this process; several run side by
// side, one worker process per board (this tool again, with the hidden
// --worker-record option), each with its own record and verdict.
#ifndef ZORVCAP_MODULETEST_TEST_COMMAND_H
#define ZORVCAP_MODULETEST_TEST_COMMAND_H

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "moduletest/bench.h"
#include "moduletest/cv_bench.h"
#include "moduletest/plan.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

// Exits with a status of base's table: 0 only when every module passed;
// otherwise the worst of the runs (ABORTED before ERROR before FAIL before
// UNMEASURED): kStopped, kBoardCall, kFailed, kUnmeasured; kUsage for bad
// options or a plan with errors (each printed as FILE:LINE: ...), kFile for a
// plan unreadable or a record or JUnit file not writable.

// The longest serial --serial takes, in bytes.
constexpr std::size_t kMaxSerialBytes = 64;

// Options that do not go together, or a value an option does not take,
// found once they are parsed: "--serial: more serials than boards". The
// command ends with kUsage.
class OptionError : public std::runtime_error {
public:
    explicit OptionError(const std::string& what) : std::runtime_error(what) {}
    OptionError(const std::string& option, const std::string& what) : std::runtime_error(option + ": " + what) {}
};

struct TestOptions {
    std::string plan;
    std::vector<std::string> boards;   // -b: names or positions; none: board 0
    std::vector<std::string> serials;  // --serial, one per board in order; missing ones read from the module
    std::string station;               // --station; empty: this machine's name
    std::string study;                 // --study: the gauge study the runs are trials of
    std::string outDir = ".";          // --out: records and attachments
    std::string record;                // --record FILE: the JSON record's path (one board only)
    std::string junit;                 // --junit FILE
    std::string workerRecord;          // hidden --worker-record FILE: be a worker, hand the record over there
    std::string workerChannel;         // hidden --worker-channel: the worker's end of its channel to the parent
    int workerSlot = 0;                // hidden --worker-slot: the side-by-side slot a worker tests in;
                                       // to the side-by-side runner, the slot of its first board
    double workerTimeoutSeconds = 20;  // --worker-timeout: a worker silent this long is ended

    // Wiring, not options.
    std::string self;                                  // the tool, started again for workers; empty: this one
    std::vector<std::string> workerCommand = {"test"}; // its arguments before the worker's own
    std::function<bool()> stopRequested;               // Ctrl-C and friends
    double stopGraceSeconds = 10;                      // then workers that have not stopped are ended
    BoardExtras extras;                                // for the default bench
    // Makes the bench of one board; null: a CvBench on the plan's settings.
    std::function<std::unique_ptr<Bench>(const std::string& settings, const std::string& board)> openBench;
    MeasureTable measures;                             // the image functions by catalogue group
    // The boards as `zorvcap list` numbers them, so a position and a name
    // of one board are seen as one; null: -b values compared as given.
    std::function<std::vector<std::string>()> listBoards;
    // The results store (a SQLite file or a postgresql:// URL); empty: none.
    // The command's record sink writes the record file, the JUnit file and
    // the store from one place (test_command.cpp, RecordSink).
    std::string results;
    // Observers of the same, both optional: a run begun (in the process
    // that runs it, a worker too) and each finished record (in the parent).
    std::function<void(const results::RunRecord&)> started;
    std::function<void(const results::RunRecord&)> finished;
    // What the records say made them; empty versions are unknown.
    results::Software tool{"zorvcap", ""}, library, boardLibrary;
    // Each line a side-by-side worker sends (in the parent): its heartbeat,
    // the run it began ("run {...}"), each phase as it begins ("phase NAME").
    std::function<void(const std::string&)> heard;
};

// Everything the command does after its options are parsed: returns its exit status.
int runTestCommand(const TestOptions& options, std::ostream& out, std::ostream& err);

// The station of a record when none is named: the host name up to its
// first '.', lower-cased, so one machine is one station under every system
// ("VM" under Windows and "vm" under Linux are both "vm").
std::string defaultStation(const std::string& hostName);

// Writes a finished run of `plan` (its file's hash `planHash`) as its JSON
// record (into --out, or --record), names it on `out` and hands it to
// options.finished.
void keepRunRecord(const TestOptions& options, const Plan& plan, const std::string& planHash,
                   const results::RunRecord& run, std::ostream& out);

// The command-line of the worker for board `slot`, after workerCommand.
std::vector<std::string> workerArguments(const TestOptions& options, std::size_t slot, const std::string& handOver);

}  // namespace zorvcap::moduletest

#endif
