/*
 * Declares the options that several subcommands share, so their names and help stay alike, and
 * keeps one process-wide flag telling whether an output failure has been reported. Options are
 * bound by reference, so the caller's fields must outlive parsing.
 */
#include "cli/commands.h"

namespace zorvcap {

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

void addResultsOption(CLI::App* cmd, std::string& location) {
    // The environment variable named by kResultsVariable supplies the value when the option is
    // absent; the command line wins.
    cmd->add_option("--results", location,
                    "results database: a SQLite file or a postgresql:// URL "
                    "(default: results.db in the per-user data folder)")
        ->envname(kResultsVariable);
}

namespace {
// Nothing here sets it back to false, so it holds for the rest of the process.
bool g_outputFailureSaid = false;
}

void outputFailureSaid() { g_outputFailureSaid = true; }
bool outputFailureWasSaid() { return g_outputFailureSaid; }

}  // namespace zorvcap
