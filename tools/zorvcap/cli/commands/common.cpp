/*
 * Holds what several commands share: the exit status help, options declared the same way
 * everywhere, the tracing switch and a process-wide mark that an output failure has been told.
 */
#include "cli/commands.h"

namespace zorvcap {

const char* const kExitHelp =
    "Exit status: 0 done, 1 settings errors (check) or settings unusable, 2 bad arguments,\n"
    "3 file missing, unreadable or not a regular file, an output that cannot be written\n"
    "(standard output included), 4 no such board, 5 capture failed, 6 board refused a call,\n"
    "70 internal error.";

void addBoardOption(CLI::App* cmd, BoardOptions& o) {
    cmd->add_option("-b,--board", o.board, "board name, or its position in 'zorvcap list'")
        ->default_str("0");
}

void addVerboseOption(CLI::App* cmd, BoardOptions& o) {
    cmd->add_flag("--verbose,--trace", o.trace,
                  "print each board library call with its arguments and result on stderr "
                  "(simulated board only)");
}

void addJsonOption(CLI::App* cmd, bool& json) {
    cmd->add_flag("--json", json, "print the result as one JSON object");
}

// Sets the library's tracing either way, so a state left on is cleared. The wish stays recorded in
// "on" even when the library cannot trace.
Tracing::Tracing(bool wanted) : on(wanted) {
    if (hooks.traces()) hooks.setTracing(wanted ? 1 : 0);
    if (wanted && !hooks.traces())
        std::fprintf(stderr, "zorvcap: note: this board library keeps no call trace\n");
}

namespace {
// Goes from false to true and is not reset within the process.
bool g_outputFailureSaid = false;
}

void outputFailureSaid() { g_outputFailureSaid = true; }
bool outputFailureWasSaid() { return g_outputFailureSaid; }

}  // namespace zorvcap
