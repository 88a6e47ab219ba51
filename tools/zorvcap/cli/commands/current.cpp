/*
 * Registers the command that prints the current readout per rail, leaving the work to runCurrent
 * once parsing has filled the shared options.
 */
#include "cli/commands.h"

#include <memory>

#include "base/errors.h"

namespace zorvcap {

void addCurrentCommand(CLI::App& app, int& status) {
    // Owned jointly with the callback, because the bound fields are written after this function
    // returns.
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
