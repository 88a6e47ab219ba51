#include "cli/commands.h"

#include <iostream>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "os/files.h"
#include "results/location.h"
#include "moduletest/image_measures.h"
#include "moduletest/test_command.h"
#include "os/environment.h"
#include "os/stop_signals.h"

namespace zorvcap {
namespace {

namespace mt = moduletest;

// Workers find the database here rather than on their command lines, which
// any user may list: a URL may hold a password.

struct TestCommand {
    mt::TestOptions test;
    std::string results;  // --results: database file or postgresql:// URL; empty: the default file
};

// The scene changes the simulated module itself, so it is set only when it
// differs from the one the board last had.
std::function<int(int, const mt::Light&)> simulatedLight(const SimHooks& h) {
    auto scenes = std::make_shared<std::map<int, std::string>>();
    return [&h, scenes](int board, const mt::Light& light) {
        auto known = scenes->find(board);
        if (known == scenes->end() || known->second != light.scene) {
            const std::string module = nlohmann::json{{"scene", light.scene}}.dump();
            if (int rc = h.setModuleJson(board, module.c_str())) return rc;
            (*scenes)[board] = light.scene;
        }
        ZorvSimLight sim{light.irradiance, light.wavelengthNm, light.cap ? 1 : 0};
        return h.setLight(board, &sim);
    };
}

// What only the simulated board offers; a real board library leaves each null.
mt::BoardExtras boardExtras() {
    const SimHooks& h = simHooks();
    mt::BoardExtras extras;
    if (h.errorText) extras.describe = [&h](int code) { return h.describe(code); };
    if (h.exposureSeconds) extras.exposureSeconds = [&h](int board) { return h.exposureSeconds(board); };
    if (h.setLight && h.setModuleJson) extras.setLight = simulatedLight(h);
    return extras;
}

// Where records go is the test command's own matter (its record sink):
// here only the store's location is settled.
int runTest(TestCommand& c) {
    StopSignals signals;
    mt::TestOptions o = c.test;
    const std::string location = c.results.empty() ? results::defaultResultsPath().string() : c.results;
    // SQLite would write its journal beside a device (/dev/null-journal).
    if (!results::isPostgresUrl(location)) refuseSpecialOutput(location, "--results");
    o.results = location;
    o.stopRequested = [] { return StopSignals::requested(); };
    o.extras = boardExtras();
    o.tool = {"zorvcap", ZORVCAP_VERSION};
    // The library has no call that says its version: it is built with the tool.
    o.library = {"ZorvDLL", ZORVCAP_VERSION};
    const SimHooks& hooks = simHooks();
    o.boardLibrary = hooks.simulated() ? results::Software{"ZorvSim", hooks.version ? hooks.version() : ""}
                                       : results::Software{"ZorvSdk", ""};
    o.measures = mt::imageMeasures();
    o.listBoards = [] { return listBoards(); };
    setEnvironment(kResultsVariable, location);
    int status = mt::runTestCommand(o, std::cout, std::cerr);
    std::cout.flush();
    signals.finished();
    return status;
}

}  // namespace

moduletest::BoardExtras testBoardExtras() { return boardExtras(); }

void addTestOptions(CLI::App& command, moduletest::TestOptions& o) {
    command.add_option("plan", o.plan, "the test plan (TOML)")->required();
    command.add_option("-b,--board", o.boards, "board name or position; repeat to test up to 4 side by side")
        ->allow_extra_args(false);
    command.add_option("--serial", o.serials, "the unit's serial, one per board in order (default: the module's)")
        ->allow_extra_args(false);
    command.add_option("--station", o.station, "the test station's name (default: the host name up to its first dot, lower-cased)");
    command.add_option("--study", o.study,
                       "tag the runs as trials of this gauge study (zorvcap results grr --study NAME)");
    command.add_option("-o,--out", o.outDir, "folder for records and attachments")->capture_default_str();
    command.add_option("--record", o.record, "the JSON record's file (one board only)");
    command.add_option("--junit", o.junit, "also write the results as JUnit XML");
    command.add_option("--worker-timeout", o.workerTimeoutSeconds,
                       "seconds a side-by-side worker may stay silent before it is ended")
        ->capture_default_str();
    command.add_option("--worker-record", o.workerRecord)->group("");
    command.add_option("--worker-channel", o.workerChannel)->group("");
    command.add_option("--worker-slot", o.workerSlot)->group("")->check(CLI::Range(0, 3));
}

void addTestCommand(CLI::App& app, int& status) {
    auto command = std::make_shared<TestCommand>();
    auto* test = app.add_subcommand("test", "run a module test plan on up to 4 boards, judge and record it");
    addTestOptions(*test, command->test);
    addResultsOption(test, command->results);
    test->footer(exitHelp({kOk, kFailed, kUsage, kFile, kBoardCall, kSpooled, kUnmeasured, kStopped}) +
                 "\nWith several boards the worst run decides.");
    test->callback([&status, command] { status = runTest(*command); });
}

}  // namespace zorvcap
