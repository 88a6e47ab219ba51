/*
 * Registers the command that measures golden modules and writes their reference, and adapts the
 * command line to the module-test library. Parsing fills the library's own options type; the
 * callback then runs runGolden, which adds the stop check and the board extras that the library
 * takes from its caller.
 */
#include "cli/commands.h"

#include <iostream>
#include <memory>

#include "moduletest/golden_command.h"
#include "os/stop_signals.h"

namespace zorvcap {
namespace {

namespace mt = moduletest;

// Works on a copy, so the hooks are attached without changing the parsed options.
int runGolden(const mt::GoldenOptions& options) {
    // Constructed before the run and alive until the return, so that the stop check below has it
    // in place for the whole measurement.
    StopSignals signals;
    mt::GoldenOptions o = options;
    o.stopRequested = [] { return StopSignals::requested(); };
    o.extras = testBoardExtras();
    int status = mt::runGoldenCommand(o, std::cout, std::cerr);
    std::cout.flush();
    // Comes after the flush, so the report is already out when the stop handling is told that the
    // run is over.
    signals.finished();
    return status;
}

}  // namespace

void addGoldenCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<mt::GoldenOptions>();
    auto* golden = app.add_subcommand("golden", "measure a plan's golden modules and write the reference its "
                                                "calibrate phases compare each unit with");
    golden->add_option("plan", o->plan, "the test plan (TOML) with a [golden] table")->required();
    // Each -b takes exactly one value, so two boards are written -b 0 -b 1.
    golden->add_option("-b,--board", o->boards, "board name or position, one per golden module (default 0)")
        ->allow_extra_args(false);
    golden->add_option("-o,--out", o->out, "the reference file (default: the plan's [golden] reference)");
    golden->footer("Each board's module must be one of the plan's golden serials, and every one of them measured "
                   "once; it is measured with the plan's phases up to its last calibrate phase. Nothing is written "
                   "unless every module passed.\n\n" +
                   exitHelp({kOk, kFailed, kUsage, kFile, kBoardCall, kStopped}));
    golden->callback([&status, o] { status = runGolden(*o); });
}

}  // namespace zorvcap
