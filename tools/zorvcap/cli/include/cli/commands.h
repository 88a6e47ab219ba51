// What the zorvcap commands share: the board options, --verbose and --json,
// and (through base) the exit status summary of --help. Each command lives in its own file
// and adds itself to the application through its add...Command function.
#ifndef ZORVCAP_CLI_COMMANDS_H
#define ZORVCAP_CLI_COMMANDS_H

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "board/board_commands.h"
#include "board/simhooks.h"
#include "check/settings_report.h"

namespace zorvcap {

namespace moduletest {
struct TestOptions;
struct BoardExtras;
}

void addBoardOption(CLI::App* cmd, BoardOptions& o);
// --verbose, and --trace as its older name.
void addVerboseOption(CLI::App* cmd, BoardOptions& o);
inline void addTraceOption(CLI::App* cmd, BoardOptions& o) { addVerboseOption(cmd, o); }
void addJsonOption(CLI::App* cmd, bool& json);
// --results for the commands that write run records (test, station), also
// taken from ZORVCAP_RESULTS (kResultsVariable), which their workers inherit.
constexpr const char* kResultsVariable = "ZORVCAP_RESULTS";
void addResultsOption(CLI::App* cmd, std::string& location);

// A command whose own message already says that standard output failed (a
// capture stopped by its closed output) tells main, which then adds no
// second line about it.
void outputFailureSaid();
bool outputFailureWasSaid();

// Each adds one command (or a group) whose callback stores its exit status.
void addListCommand(CLI::App& app, int& status);
void addCaptureCommand(CLI::App& app, int& status);
void addRegCommands(CLI::App& app, int& status);
void addCurrentCommand(CLI::App& app, int& status);
void addSettingsCommands(CLI::App& app, int& status);
void addPreviewCommand(CLI::App& app, int& status);
void addViewCommand(CLI::App& app, int& status);
void addConvertCommand(CLI::App& app, int& status);
void addResultsCommand(CLI::App& app, int& status);
void addCharacterizeCommand(CLI::App& app, int& status);
void addTestCommand(CLI::App& app, int& status);
// The test command's options on `command`, the hidden worker options
// included, so that a worker's command line is understood; the fake
// worker of the module test's tests declares them here too.
void addTestOptions(CLI::App& command, moduletest::TestOptions& options);
// What the simulated board offers a module test (light, exposure time, its
// error texts); a real board library leaves each null.
moduletest::BoardExtras testBoardExtras();
void addStationCommand(CLI::App& app, int& status);
void addOtpCommands(CLI::App& app, int& status);
void addGoldenCommand(CLI::App& app, int& status);

}  // namespace zorvcap

#endif
