// `zorvcap test` with fake boards (fake_bench.h: the board name picks the
// module) and fake image functions: the command, its options and its
// worker processes as the tool has them, without a board library.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands.h"
#include "fake_bench.h"
#include "moduletest/test_command.h"
#include "os/stop_signals.h"

int main(int argc, char** argv) {
    namespace mt = zorvcap::moduletest;
    CLI::App app("module tests on fake boards");
    app.allow_windows_style_options(false);  // as the tool: "/path" is a path
    mt::TestOptions options;
    CLI::App* test = app.add_subcommand("test", "test modules by a plan")->fallthrough(false);
    zorvcap::addTestOptions(*test, options);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    options.openBench = [](const std::string&, const std::string& board) {
        return std::make_unique<fakes::FakeBench>(board);
    };
    options.measures = fakes::fakeMeasures();
    // Where the tool begins the run's row in its database, the run's id is
    // said, for the tests to follow it.
    options.started = [](const zorvcap::results::RunRecord& r) { std::cout << "begun " << r.id << std::endl; };
    // Stops as the tool's (Ctrl-C, SIGTERM, a parent's death on Linux).
    zorvcap::StopSignals signals;
    options.stopRequested = [] { return zorvcap::StopSignals::requested(); };
    int status = mt::runTestCommand(options, std::cout, std::cerr);
    signals.finished();
    return status;
}
