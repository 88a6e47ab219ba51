/*
 * Registers the station subcommand and runs it. Parsing fills one shared StationCommand, and the
 * subcommand's callback hands it to runStation, which takes one of two paths. With a preview slot
 * set, it goes straight to station::runStation with just a stop hook. Otherwise it first settles
 * where results go and hangs hooks for finished records, stop requests and the line panel on the
 * options. Those hooks refer to locals of runStation, so they may be called only until it returns.
 */
#include "cli/commands.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "base/errors.h"
#include "moduletest/plan.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/stop_signals.h"
#include "results/location.h"
#include "results/run_writer.h"
#include "results/store.h"
#include "station/line_panel.h"
#include "station/station_command.h"

namespace zorvcap {
namespace {

// As for test: the workers find the database here, not on their command lines.

struct StationCommand {
    station::StationOptions station;
    std::string results;
};

void addStationOptions(CLI::App& command, station::StationOptions& o) {
    command.add_option("plan", o.test.plan, "the test plan (TOML); the page cannot change it")->required();
    // Each -b takes exactly one value, so in "-b 0 plan.toml" the second word is still read as the
    // plan.
    command.add_option("-b,--board", o.test.boards, "a slot's board, name or position; repeat for up to 4 slots")
        ->allow_extra_args(false);
    command.add_option("--station", o.test.station, "the station's name in the records (default: this machine's)");
    command.add_option("-o,--out", o.test.outDir, "folder for records and attachments")->capture_default_str();
    command.add_option("--worker-timeout", o.test.workerTimeoutSeconds,
                       "seconds a slot's worker may stay silent before it is ended")
        ->capture_default_str();
    command.add_option("--port", o.port, "port to serve on; 0 takes a free one")->default_str(o.port);
    command.add_option("--bind", o.bind, "address to listen on (other than 127.0.0.1: reachable from elsewhere)")
        ->default_str(o.bind);
    command.add_flag("--no-browser", o.noBrowser, "do not open the default browser");
    // A slot's idle preview, started by the station itself.
    command.add_option("--preview-slot", o.previewSlot)->group("")->check(CLI::Range(0, 3));
    command.add_option("--preview-interval", o.previewIntervalMs)->group("")->check(CLI::Range(20, 10000));
    command.add_option("--worker-channel", o.test.workerChannel)->group("");
}

int runStation(StationCommand& c) {
    // Declared first and so destroyed last, after the writer and the store below.
    StopSignals signals;
    station::StationOptions& o = c.station;
    if (o.previewSlot >= 0) {
        o.test.stopRequested = [] { return StopSignals::requested(); };
        const int status = station::runStation(o, std::cout, std::cerr);
        signals.finished();
        return status;
    }
    const std::string location = c.results.empty() ? results::defaultResultsPath().string() : c.results;
    // A PostgreSQL URL names no local file, so only a path goes through this check, and it does so
    // before the writer is given it.
    if (!results::isPostgresUrl(location)) refuseSpecialOutput(location, "--results");
    results::RunWriter writer(location);
    // A record that was not stored costs a line on stderr; the hook returns nothing, so testing
    // goes on and the exit status is not changed here.
    o.test.finished = [&writer](const results::RunRecord& r) {
        const results::WriteResult w = writer.complete(r);
        if (!w.stored) std::cerr << "zorvcap station: " << w.message << '\n';
    };
    o.test.stopRequested = [] { return StopSignals::requested(); };
    // The panel reads on a connection of its own.
    std::optional<results::ResultsStore> store;
    // Opened at the first call and then kept. If opening throws, the optional stays empty and the
    // next call tries again. The station name is read through the reference at each call, not
    // copied now.
    o.line = [&store, &location, &o] {
        if (!store) store.emplace(results::ResultsStore::open(location));
        return station::linePanel(store->database(), o.test.station, results::utcNow());
    };
    // Must come before the station starts: a process inherits the environment as it stands at its
    // launch.
    setEnvironment(kResultsVariable, location);
    int status = station::runStation(o, std::cout, std::cerr);
    std::cout.flush();
    signals.finished();
    return status;
}

}  // namespace

void addStationCommand(CLI::App& app, int& status) {
    // The options write into this object during parsing, after this function has returned; the
    // callback's copy of the pointer keeps it alive until then.
    auto command = std::make_shared<StationCommand>();
    auto* cmd = app.add_subcommand("station", "serve the operator's page: up to 4 slots, scan, start, verdicts, yield");
    addStationOptions(*cmd, command->station);
    addResultsOption(cmd, command->results);
    cmd->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kCapture, kBoardCall, kInternal}) +
                "\nstation runs until Ctrl-C (SIGINT) or SIGTERM: every slot still testing is stopped (ABORTED, "
                "camera off) and its record kept. On the page: a scanned serial ends with Enter, F9 starts all "
                "slots, F8 stops all.");
    // Plan and option errors become messages and a status here; other exceptions pass on to main,
    // which reports them.
    cmd->callback([&status, command] {
        try {
            status = runStation(*command);
        } catch (const moduletest::OptionError& e) {
            std::cerr << "zorvcap station: " << e.what() << '\n';
            status = kUsage;
        } catch (const moduletest::PlanFileError& e) {
            std::cerr << e.what() << '\n';
            status = kFile;
        } catch (const moduletest::PlanError& e) {
            for (const std::string& m : e.errors()) std::cerr << m << '\n';
            status = kUsage;
        }
    });
}

}  // namespace zorvcap
