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
constexpr const char* kResultsVariable = "ZORVCAP_RESULTS";

struct StationCommand {
    station::StationOptions station;
    std::string results;
};

int runStation(StationCommand& c) {
    StopSignals signals;
    station::StationOptions& o = c.station;
    const std::string location = c.results.empty() ? results::defaultResultsPath().string() : c.results;
    if (!results::isPostgresUrl(location)) refuseSpecialOutput(location, "--results");
    results::RunWriter writer(location);
    o.test.finished = [&writer](const results::RunRecord& r) {
        const results::WriteResult w = writer.complete(r);
        if (!w.stored) std::cerr << "zorvcap station: " << w.message << '\n';
    };
    o.test.stopRequested = [] { return StopSignals::requested(); };
    // The panel reads on a connection of its own.
    std::optional<results::ResultsStore> store;
    o.line = [&store, &location, &o] {
        if (!store) store.emplace(results::ResultsStore::open(location));
        return station::linePanel(store->database(), o.test.station, results::utcNow());
    };
    setEnvironment(kResultsVariable, location);
    int status = station::runStation(o, std::cout, std::cerr);
    std::cout.flush();
    signals.finished();
    return status;
}

}  // namespace

void addStationCommand(CLI::App& app, int& status) {
    auto command = std::make_shared<StationCommand>();
    auto* cmd = app.add_subcommand("station", "serve the operator's page: up to 4 slots, scan, start, verdicts, yield");
    station::addStationOptions(*cmd, command->station);
    cmd->add_option("--results", command->results,
                    "results database: a SQLite file or a postgresql:// URL "
                    "(default: results.db in the per-user data folder)")
        ->envname(kResultsVariable);
    cmd->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kCapture, kBoardCall, kInternal}) +
                "\nstation runs until Ctrl-C (SIGINT) or SIGTERM: every slot still testing is stopped (ABORTED, "
                "camera off) and its record kept. On the page: a scanned serial ends with Enter, F9 starts all "
                "slots, F8 stops all.");
    cmd->callback([&status, command] {
        try {
            status = runStation(*command);
        } catch (const CLI::ValidationError& e) {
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
