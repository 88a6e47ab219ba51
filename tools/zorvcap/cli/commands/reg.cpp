/*
 * Registers the reg group with read, dump and write for single registers, ranges and files of
 * pairs. The three share their board options and help through addCommonOptions but fill separate
 * option objects. Addresses, values and the mode arrive as one list of words, which the run
 * functions interpret, because the meaning of a word depends on its position and, for write, on
 * -f.
 */
#include "cli/commands.h"

#include <memory>

#include "board/board_commands.h"
#include "check/register_modes.h"

namespace zorvcap {
namespace {

// Builds the mode table from registerModeHelp, so the help follows the modes that function lists.
// It ends in a blank line because the exit statuses are appended directly after it.
std::string modeHelp() {
    return "MODE: the register access mode, a number or a word giving the address and data widths:\n" +
           registerModeHelp() + "Default: the settings file's mode, else 3. Other numbers go to the board as they are.\n\n";
}

// Also sets the footer, so a subcommand that needs other help text must set its own after this
// call. --json is left out because write does not offer it.
void addCommonOptions(CLI::App* cmd, RegOptions& o) {
    addBoardOption(cmd, o.board);
    cmd->add_option("-s,--settings", o.board.settings,
                    "settings file: power the sensor and start it first (needed on a real board)");
    // Parsed so that scripts carrying the flag do not fail with an unknown option.
    cmd->add_flag("-y", o.yes, "accepted for i2c-tools habits; zorvcap never asks");
    addVerboseOption(cmd, o.board);
    cmd->footer(modeHelp() + exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kBoardCall, kInternal}));
}

}  // namespace

void addRegCommands(CLI::App& app, int& status) {
    auto* reg = app.add_subcommand("reg", "read, dump or write sensor registers, as i2c-tools do");
    // Exactly one of read, dump and write must be given; the group has no action of its own.
    reg->require_subcommand(1);
    reg->footer(modeHelp() + exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kBoardCall, kInternal}));
    // Three objects, each kept alive by its own subcommand's callback, since all are filled after
    // this function has returned.
    auto rd = std::make_shared<RegOptions>(), dump = std::make_shared<RegOptions>(),
         wr = std::make_shared<RegOptions>();

    auto* regRead = reg->add_subcommand("read", "print one register in hexadecimal, as i2cget does");
    addCommonOptions(regRead, *rd);
    addJsonOption(regRead, rd->board.json);
    // A plain list of words: 0x6a 0x0100 leaves the mode to its default, and 0x6a 0x0100 3 states
    // it. CLI11 checks just that at least one word is there; the count and the numbers are left to
    // runRegReadCommand.
    regRead->add_option("ARGS", rd->args,
                        "CHIP-ADDRESS DATA-ADDRESS [MODE]: sensor slave address (e.g. 0x6a or 106), register "
                        "address (e.g. 0x0100), mode")
        ->required();
    regRead->callback([&status, rd] { status = runRegReadCommand(*rd); });

    auto* regDump = reg->add_subcommand("dump", "print a range of registers, as i2cdump does");
    addCommonOptions(regDump, *dump);
    addJsonOption(regDump, dump->board.json);
    regDump->add_option("ARGS", dump->args,
                        "CHIP-ADDRESS FIRST LAST [MODE]: sensor slave address, first and last register address, mode")
        ->required();
    regDump->callback([&status, dump] { status = runRegDumpCommand(*dump); });

    auto* regWrite = reg->add_subcommand("write", "write one register as i2cset does, or the pairs of a file");
    addCommonOptions(regWrite, *wr);
    regWrite->add_flag("-r", wr->readBack, "read each register back and compare");
    regWrite->add_option("-f,--file", wr->file,
                         "write the address,value pairs of FILE in order (settings file grammar: pairs before "
                         "any header and those of [ParaList]); stop at the first one refused");
    // Stays required with -f as well, because the file supplies the pairs but not the chip
    // address.
    regWrite->add_option("ARGS", wr->args,
                         "CHIP-ADDRESS DATA-ADDRESS VALUE [MODE]: sensor slave address, register address, value (as wide as the mode's data), mode; "
                         "with -f: CHIP-ADDRESS [MODE]")
        ->required();
    regWrite->callback([&status, wr] { status = runRegWriteCommand(*wr); });
}

}  // namespace zorvcap
