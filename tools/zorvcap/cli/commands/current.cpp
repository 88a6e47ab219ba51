#include "cli/commands.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "board/bench.h"

namespace zorvcap {
namespace {

int runCurrent(const BoardOptions& o) {
    Tracing tracing(o.trace);
    int currents[5] = {};
    int voltages[5] = {};
    int total = 0;
    {
        BenchSettings settings;
        settings.path = o.settings;
        BoardBench bench(settings, o.board);
        if (!o.settings.empty()) bench.startCamera();
        // The five rails: current in uA, voltage in mV, and the sum, as the
        // simulated board fills them; a real board library may differ.
        int rc = bench.currents(currents, voltages, total);
        if (rc != 0)
            throw Error(kBoardCall, "current readout failed: the board library answered " + simHooks().describe(rc));
    }
    tracing.flush();
    if (o.json) {
        nlohmann::json rails = nlohmann::json::array();
        for (int i = 0; i < 5; ++i)
            rails.push_back({{"rail", kRailNames[i]}, {"voltage_mv", voltages[i]}, {"current_ua", currents[i]}});
        std::printf("%s\n", nlohmann::json{{"rails", rails}, {"total_ua", total}}.dump(2).c_str());
        return kOk;
    }
    for (int i = 0; i < 5; ++i) std::printf("%-6s %5d mV  %8d uA\n", kRailNames[i], voltages[i], currents[i]);
    std::printf("%-17s%8d uA\n", "total", total);
    return kOk;
}

}  // namespace

void addCurrentCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<BoardOptions>();
    BoardOptions& cur = *opts;
    auto* current = app.add_subcommand("current", "print the board's current readout per rail");
    addBoardOption(current, cur);
    current->add_option("-s,--settings", cur.settings, "settings file: power the sensor and start it first");
    addVerboseOption(current, cur);
    addJsonOption(current, cur.json);
    current->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kBoardCall, kInternal}));
    current->callback([&status, opts] { status = runCurrent(*opts); });
}

}  // namespace zorvcap
