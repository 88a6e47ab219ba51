#include "cli/commands.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "board/board.h"

namespace zorvcap {
namespace {

struct ListOptions {
    BoardOptions board;
};

int runList(const ListOptions& o) {
    Tracing tracing(o.board.trace);
    auto boards = listBoards();
    tracing.flush();
    const SimHooks& hooks = simHooks();
    if (o.board.json) {
        nlohmann::json out;
        out["boards"] = nlohmann::json::array();
        for (std::size_t i = 0; i < boards.size(); ++i)
            out["boards"].push_back({{"index", i}, {"name", printable(boards[i])}});
        out["board_library"] = {{"simulated", hooks.simulated()},
                                {"version", hooks.version ? nlohmann::json(hooks.version()) : nlohmann::json()},
                                {"path", boardLibraryPath()}};
        out["library"] = {{"path", libraryPath()}, {"built_with", ZORVCAP_VERSION}};
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return kOk;
    }
    for (std::size_t i = 0; i < boards.size(); ++i) std::printf("%zu  %s\n", i, printable(boards[i], 200).c_str());
    std::printf("%s\n", describeBoardLibrary().c_str());
    return kOk;
}

}  // namespace

void addListCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<ListOptions>();
    auto* list = app.add_subcommand("list", "list the boards found, and say which board library answers");
    addVerboseOption(list, opts->board);
    addJsonOption(list, opts->board.json);
    list->footer(exitHelp({kOk, kUsage, kFile, kNoBoard, kInternal}));
    list->callback([&status, opts] { status = runList(*opts); });
}

}  // namespace zorvcap
