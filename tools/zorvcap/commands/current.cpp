#include "commands/commands.h"

#include <memory>

#include "ZorvDLL.h"
#include "board.h"
#include "errors.h"

namespace zorvcap {
namespace {

int runCurrent(const BoardOptions& o) {
    Tracing tracing(o.trace);
    Board board(o.settings, o.board);
    if (!o.settings.empty()) board.startCamera();
    // The five rails: current in uA, voltage in mV, and the sum, as the
    // simulated board fills them; a real board library may differ.
    int currents[5] = {};
    int voltages[5] = {};
    int total = 0;
    int rc = CV_GetCurrent(currents, voltages, &total, 5, Board::kIndex);
    tracing.flush();
    if (rc != 0) throw Error(kBoardCall, "current readout failed: the board library answered " + std::to_string(rc));
    for (int i = 0; i < 5; ++i) std::printf("rail %d  %5d mV  %8d uA\n", i, voltages[i], currents[i]);
    std::printf("total            %8d uA\n", total);
    return kOk;
}

}  // namespace

void addCurrentCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<BoardOptions>();
    BoardOptions& cur = *opts;
    auto* current = app.add_subcommand("current", "print the board's current readout");
    addBoardOption(current, cur);
    current->add_option("-s,--settings", cur.settings, "settings file: power the sensor and start it first");
    addTraceOption(current, cur);
    current->footer(kExitHelp);
    current->callback([&status, opts] { status = runCurrent(*opts); });
}

}  // namespace zorvcap
