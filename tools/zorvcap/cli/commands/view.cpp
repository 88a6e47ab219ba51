/*
 * Declares the view command: its options are bound to one ViewOptions object, which the callback
 * hands to runView, whose return value becomes the exit status.
 */
#include "cli/commands.h"

#include <memory>

#include "formats/raw_format.h"
#include "view/view_command.h"

namespace zorvcap {

void addViewCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<view::ViewOptions>();
    // Only a shorthand for the bindings below; the callback has to capture opts itself, since that
    // shared pointer keeps the bound fields alive until parsing is over.
    view::ViewOptions& o = *opts;
    auto* cmd = app.add_subcommand("view", "watch and tune the sensor live in a browser");
    cmd->add_option("SETTINGS", o.settings, "settings file")->required();
    // default_str changes only the help text. This literal must therefore match the field's own
    // initial value, whereas the defaults below are read from the fields.
    cmd->add_option("-b,--board", o.board, "board name, or its position in 'zorvcap list'")->default_str("0");
    cmd->add_option("--port", o.port, "port to serve on; 0 takes a free one")->default_str(o.port);
    cmd->add_option("--bind", o.bind, "address to listen on (other than 127.0.0.1: reachable from elsewhere)")
        ->default_str(o.bind);
    cmd->add_flag("--no-browser", o.noBrowser, "do not open the default browser");
    cmd->add_option("-o,--output", o.output, "prefix of stored frames: PREFIX000000.raw, .png, PREFIXmanifest.json")
        ->default_str(o.output);
    cmd->add_option("--bayer", o.bayer, "Bayer order: " + bayerChoices(true, " or "))->default_str(o.bayer);
    cmd->add_option("--bits", o.bits, "bits per sample")->default_str(o.bits);
    cmd->add_option("--counter", o.counter, "where frames carry their counter: stamp, stamp@WORD or none")
        ->default_str(o.counter);
    cmd->footer(std::string(kExitHelp) + "\nview runs until Ctrl-C (SIGINT) or SIGTERM, then closes the camera and the "
                                         "board and exits 0.");
    cmd->callback([&status, opts] { status = view::runView(*opts); });
}

}  // namespace zorvcap
