/*
 * Registers the command that lists the boards, storing the build's version in the options so that
 * runList can use it beside the board library's answer.
 */
#include "cli/commands.h"

#include <memory>

#include "base/errors.h"
#include "base/text.h"

namespace zorvcap {

void addListCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<ListOptions>();
    // Filled from a compile-time macro, not from the command line.
    opts->builtWith = ZORVCAP_VERSION;
    auto* list = app.add_subcommand("list", "list the boards found, and say which board library answers");
    addVerboseOption(list, opts->board);
    addJsonOption(list, opts->board.json);
    list->footer(exitHelp({kOk, kUsage, kFile, kNoBoard, kInternal}));
    list->callback([&status, opts] { status = runList(*opts); });
}

}  // namespace zorvcap
