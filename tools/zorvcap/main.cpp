// zorvcap: capture frames from a test board, look at them, reach single
// sensor registers and check settings files. Every failure ends as one line
// on stderr and an exit status of errors.h. The commands are in commands/.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "errors.h"

namespace zorvcap {
namespace {

int run(int argc, char** argv) {
    CLI::App app{"zorvcap: capture frames from a camera-module test board, look at them, "
                 "reach sensor registers and check settings files."};
    app.footer(kExitHelp);
    app.require_subcommand(1);
    // Paths such as /data/x.ini are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "zorvcap 0.1.0");

    int status = kOk;

    addListCommand(app, status);
    addCaptureCommand(app, status);
    addRegCommands(app, status);
    addCurrentCommand(app, status);
    addSettingsCommands(app, status);
    addPreviewCommand(app, status);

    // CLI11 would only say that a command is missing.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const auto* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
        if (!known) throw Error(kUsage, std::string("unknown command '") + argv[1] + "' (see --help)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        throw Error(kUsage, std::string(e.what()) + " (see --help)");
    }
    return status;
}


}  // namespace
}  // namespace zorvcap

int main(int argc, char** argv) {
    try {
        return zorvcap::run(argc, argv);
    } catch (const zorvcap::Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zorvcap: error: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zorvcap: internal error: %s\n", e.what());
        return zorvcap::kInternal;
    } catch (...) {
        std::fprintf(stderr, "zorvcap: internal error\n");
        return zorvcap::kInternal;
    }
}
