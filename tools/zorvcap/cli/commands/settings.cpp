/*
 * Registers two commands on settings files: info shows the settings as they will be used, and
 * check reports what would happen silently, on a board too if asked. Their options are separate
 * shared values instead of one struct, and the callbacks pass them on to runInfo and runCheck. For
 * check, whether --board was typed matters as well as its value, so the callback looks at the
 * option itself.
 */
#include "cli/commands.h"

#include <memory>

#include "base/errors.h"
#include "board/settings_commands.h"

namespace zorvcap {

void addSettingsCommands(CLI::App& app, int& status) {
    // Two paths, one per command, held by pointer because parsing writes them after this function
    // has returned.
    auto infoPath = std::make_shared<std::string>(), checkPath = std::make_shared<std::string>();
    auto board = std::make_shared<std::string>();
    // Exists because addVerboseOption binds to a BoardOptions; just its trace field is read, and
    // the board's name is kept in the string above.
    auto checkBoard = std::make_shared<BoardOptions>();  // for --verbose
    auto infoJson = std::make_shared<bool>(false), checkJson = std::make_shared<bool>(false);
    auto* info = app.add_subcommand("info", "show the settings as the library will use them");
    info->add_option("SETTINGS", *infoPath, "settings file")->required();
    addJsonOption(info, *infoJson);
    info->footer(exitHelp({kOk, kSettings, kUsage, kFile, kInternal}));
    info->callback([&status, infoPath, infoJson] { status = runInfo(*infoPath, *infoJson); });
    auto* check = app.add_subcommand("check", "report everything the library would do silently with a settings file");
    check->add_option("SETTINGS", *checkPath, "settings file")->required();
    // Accepts zero or one value, so a bare -b is valid and is told apart from no -b by the
    // option's count.
    auto* onBoard = check->add_option("-b,--board", *board,
                                      "also power the sensor on board B (name or position, default 0) and write the "
                                      "main register list entry by entry: the first entry refused is named with its line")
                        ->expected(0, 1);
    addJsonOption(check, *checkJson);
    // get_option throws for an unknown name, so this has to follow addJsonOption. It makes --json
    // and --board a parse error together.
    check->get_option("--json")->excludes(onBoard);
    addVerboseOption(check, *checkBoard);
    check->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kInternal}) +
                  "\nWarnings alone end with 0; an entry the board refused (--board) is an error.");
    check->callback([&status, checkPath, board, onBoard, checkJson, checkBoard] {
        // Turns a bare -b into board 0, as the help promises; -b 1 stays 1.
        if (onBoard->count() && board->empty()) *board = "0";
        // A null pointer asks for the check without a board, so a run without -b passes null and
        // not an empty name. The pointer stays valid during the call because the lambda shares
        // ownership of the string.
        status = runCheck(*checkPath, onBoard->count() ? board.get() : nullptr, *checkJson, checkBoard->trace);
    });
}

}  // namespace zorvcap
