// `zorvcap test` with fake boards (fake_bench.h: the board name picks the
// module) and fake image functions: the command, its options and its
// worker processes as the tool has them, without a board library.
#include <CLI/CLI.hpp>

#include <iostream>

#include "fake_bench.h"
#include "moduletest/test_command.h"

int main(int argc, char** argv) {
    namespace mt = zorvcap::moduletest;
    CLI::App app("module tests on fake boards");
    app.allow_windows_style_options(false);  // as the tool: "/path" is a path
    mt::TestOptions options;
    CLI::App* test = app.add_subcommand("test", "test modules by a plan")->fallthrough(false);
    mt::addTestOptions(*test, options);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    options.openBench = [](const std::string&, const std::string& board) {
        return std::make_unique<fakes::FakeBench>(board);
    };
    options.measures = fakes::fakeMeasures();
    return mt::runTestCommand(options, std::cout, std::cerr);
}
