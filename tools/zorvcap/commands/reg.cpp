/*
 * Adds reg read and reg write, which access one sensor register through the board library. Both
 * turn their arguments into a RegTarget before a Board is opened, so a malformed number fails
 * first, and both start the camera only when a settings file is given. The trace is flushed right
 * after each register access, before a nonzero answer becomes an Error. With -r, a write is
 * followed by a read of the same target, and a differing value is an error.
 */
#include "commands/commands.h"

#include <cstdint>
#include <memory>

#include "ZorvDLL.h"
#include "board.h"
#include "errors.h"
#include "numbers.h"

namespace zorvcap {
namespace {

struct RegOptions {
    BoardOptions board;
    std::string chip, address, value, mode;
    bool readBack = false;
    bool yes = false;
};

struct RegTarget {
    int chip, address, mode;
};

RegTarget parseTarget(const RegOptions& o) {
    RegTarget t;
    t.chip = static_cast<int>(parseNumber(o.chip, "chip address", 0, 0x3ff));
    // The upper bound is the largest 32-bit int, so the cast keeps the value.
    t.address = static_cast<int>(parseNumber(o.address, "register address", 0, 0x7fffffff));
    // The settings file is read for its mode only when no MODE was given; with neither of them,
    // the mode is 3.
    if (o.mode.empty()) {
        t.mode = 3;
        if (!o.board.settings.empty()) {
            requireReadable(o.board.settings, "settings file");
            t.mode = findKey(readSensorKeys(o.board.settings), "mode");
        }
    } else {
        t.mode = static_cast<int>(parseNumber(o.mode, "mode", 0, 0x7fffffff));
    }
    return t;
}

// Must run after the Board is made and before the register access. Without a settings file it does
// nothing, and the access goes to a board whose camera was not started.
void openForRegisters(Board& board, const BoardOptions& o) {
    if (!o.settings.empty()) board.startCamera();
}

// Returns the library's answer, 0 for success; callers check it before they use value.
int readRegister(const RegTarget& t, int& value) {
    value = 0;
    return CV_ReadSensorReg(t.chip, t.address, &value, t.mode, Board::kIndex);
}

std::string where(const RegTarget& t) {
    return "register " + hex(static_cast<std::uint32_t>(t.address), 4) + " of chip " +
           hex(static_cast<std::uint32_t>(t.chip));
}

int runRegRead(const RegOptions& o) {
    RegTarget t = parseTarget(o);
    Tracing tracing(o.board.trace);
    Board board(o.board.settings, o.board.board);
    openForRegisters(board, o.board);
    int value = 0;
    int rc = readRegister(t, value);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "reading " + where(t) + " failed: the board library answered " + std::to_string(rc));
    // The cast shows the bit pattern instead of a sign: -1 prints as ffffffff.
    std::printf("%s\n", hex(static_cast<std::uint32_t>(value)).c_str());
    return kOk;
}

int runRegWrite(const RegOptions& o) {
    RegTarget t = parseTarget(o);
    // The range covers signed and unsigned spellings of 32 bits: -1 and 0xffffffff both end up as
    // the same int, because the step through uint32_t wraps modulo 2^32.
    int value = static_cast<int>(static_cast<std::uint32_t>(parseNumber(o.value, "value", -0x80000000LL, 0xffffffffLL)));
    Tracing tracing(o.board.trace);
    Board board(o.board.settings, o.board.board);
    openForRegisters(board, o.board);
    int rc = CV_WriteSensorReg(t.chip, t.address, value, t.mode, Board::kIndex);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "writing " + where(t) + " failed: the board library answered " + std::to_string(rc));
    // Without -r, a successful write prints nothing.
    if (!o.readBack) return kOk;
    int back = 0;
    rc = readRegister(t, back);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "reading back " + where(t) + " failed: the board library answered " + std::to_string(rc));
    // The whole int is compared, without a mask for the register's width: writing 0x1ff and
    // reading back 0xff is a mismatch.
    if (back != value)
        throw Error(kBoardCall, "data mismatch at " + where(t) + ": wrote " + hex(static_cast<std::uint32_t>(value)) +
                                    ", read back " + hex(static_cast<std::uint32_t>(back)));
    std::printf("Value %s written, readback matched\n", hex(static_cast<std::uint32_t>(value)).c_str());
    return kOk;
}

}  // namespace

void addRegCommands(CLI::App& app, int& status) {
    auto* reg = app.add_subcommand("reg", "read or write one sensor register");
    reg->require_subcommand(1);
    auto rdOpts = std::make_shared<RegOptions>(), wrOpts = std::make_shared<RegOptions>();
    RegOptions& rd = *rdOpts;
    RegOptions& wr = *wrOpts;
    auto* regRead = reg->add_subcommand("read", "print one register in hexadecimal, as i2cget does");
    auto* regWrite = reg->add_subcommand("write", "write one register, as i2cset does");
    for (auto [cmd, o] : {std::pair{regRead, &rd}, std::pair{regWrite, &wr}}) {
        addBoardOption(cmd, o->board);
        cmd->add_option("-s,--settings", o->board.settings,
                        "settings file: power the sensor and start it first (needed on a real board)");
        cmd->add_flag("-y", o->yes, "accepted for i2c-tools habits; zorvcap never asks");
        addTraceOption(cmd, o->board);
        cmd->add_option("CHIP-ADDRESS", o->chip, "sensor slave address, e.g. 0x6a or 106")->required();
        cmd->add_option("DATA-ADDRESS", o->address, "register address, e.g. 0x0100")->required();
        // Positionals are filled in the order they are added, so VALUE has to come before MODE:
        // "write 0x6a 0x0100 0x01 3" writes 0x01 with mode 3.
        if (cmd == regWrite) {
            cmd->add_option("VALUE", o->value, "value to write")->required();
            cmd->add_flag("-r", o->readBack, "read the register back and compare");
        }
        cmd->add_option("MODE", o->mode, "register access mode (default: the settings' mode, else 3)");
        cmd->footer(kExitHelp);
    }
    // The callbacks hold the shared pointers, not rd and wr, so the bound options outlive this
    // function.
    regRead->callback([&status, rdOpts] { status = runRegRead(*rdOpts); });
    regWrite->callback([&status, wrOpts] { status = runRegWrite(*wrOpts); });
}

}  // namespace zorvcap
