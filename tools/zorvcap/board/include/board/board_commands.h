// The board commands' work: list, current and reg, behind plain options;
// their command lines are cli's. Each prints its report on stdout and
// throws Error; a Tracing declared before the board shows the board calls.
#ifndef ZORVCAP_BOARD_BOARD_COMMANDS_H
#define ZORVCAP_BOARD_BOARD_COMMANDS_H

#include <string>
#include <vector>

#include "board/simhooks.h"

namespace zorvcap {

// Options shared by the commands that talk to a board.
struct BoardOptions {
    std::string board = "0";
    std::string settings;
    bool trace = false;  // --verbose (or --trace): print the board calls
    bool json = false;   // --json, where the command has it
};

// With --verbose, the board calls with their results, printed as they
// appear and once more when the Tracing goes, so a Board declared after it
// has its power-down shown too. Without --verbose the simulated board keeps
// no trace, so long captures do not pile one up.
struct Tracing {
    const SimHooks& hooks = simHooks();
    TracePrinter printer{hooks};
    bool on = false;

    explicit Tracing(bool wanted);
    ~Tracing() { flush(); }
    Tracing(const Tracing&) = delete;
    Tracing& operator=(const Tracing&) = delete;
    void flush() {
        if (on) printer.flush();
    }
};

// `zorvcap list`: the boards found and which board library answered.
struct ListOptions {
    BoardOptions board;
    std::string builtWith;  // the tool's version, which the library is built with
};
int runList(const ListOptions& options);

// `zorvcap current`: the rails' readout, the sensor started first with -s.
int runCurrent(const BoardOptions& options);

// `zorvcap reg read|dump|write`: the arguments as given, parsed here.
struct RegOptions {
    BoardOptions board;
    std::vector<std::string> args;
    std::string file;
    bool readBack = false;
    bool yes = false;
};

int runRegReadCommand(const RegOptions& options);
int runRegDumpCommand(const RegOptions& options);
int runRegWriteCommand(const RegOptions& options);

}  // namespace zorvcap

#endif
