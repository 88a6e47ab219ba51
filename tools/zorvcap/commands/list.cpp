/*
 * Adds the list subcommand, which prints an index and a name for each entry of listBoards() and
 * succeeds even when there are none.
 */
#include "commands/commands.h"

#include "board.h"
#include "errors.h"

namespace zorvcap {
namespace {

int runList() {
    auto boards = listBoards();
    for (std::size_t i = 0; i < boards.size(); ++i) std::printf("%zu  %s\n", i, boards[i].c_str());
    return kOk;
}

}  // namespace

void addListCommand(CLI::App& app, int& status) {
    auto* list = app.add_subcommand("list", "list the boards found");
    list->callback([&] { status = runList(); });
}

}  // namespace zorvcap
