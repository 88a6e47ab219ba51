// zorvcap convert: raw frames to DNG files, one or many, with their format
// from a capture's manifest or from the options.
#include "cli/commands.h"

#include <memory>

#include "formats/raw_format.h"
#include "series/raw_files.h"

namespace zorvcap {

// Parsing fills a shared ConvertOptions and the callback passes it to runConvert, whose result
// becomes the exit status. The pointer is captured by value, which keeps the bound fields alive
// after this function returns.
void addConvertCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<ConvertOptions>();
    auto* cmd = app.add_subcommand("convert", "turn raw frames into DNG files for raw developers");
    // Takes one or more files, and parsing fails when none is given.
    cmd->add_option("RAW", o->raws, "raw frame files")->required();
    cmd->add_flag("--dng", o->dng, "write DNG files (the one output format)");
    cmd->add_option("-o,--output", o->output,
                    "DNG file for one frame, or folder for several (default: beside each RAW, with .dng)");
    cmd->add_option("--manifest", o->manifest,
                    "take width, height, bits, Bayer order, black level, board and times from a capture manifest");
    cmd->add_option("--width", o->width, "frame width in pixels");
    cmd->add_option("--height", o->height, "frame height in pixels");
    // default_str sets the help text alone. The value used when --bits is absent is the initial
    // one in ConvertOptions, so the two must be changed together; the same holds for --bayer.
    cmd->add_option("--bits", o->bits, "bits per sample, 8 to 16")->default_str("10");
    cmd->add_option("--bayer", o->bayer, "Bayer order: " + bayerChoices(false, " or "))->default_str("RGGB");
    // The help prints the constant itself, so this text follows a change of kSimulatedBlackLevel.
    cmd->add_option("--black-level", o->blackLevel, "black level of the samples")
        ->default_str(std::to_string(kSimulatedBlackLevel));
    cmd->footer(exitHelp({kOk, kUsage, kFile, kInternal}) +
                "\nA frame size the raw file does not hold, an unknown Bayer order and bits outside 8 to 16 are bad\n"
                "arguments; a DNG file that cannot be written leaves no partial file.");
    cmd->callback([o, &status] { status = runConvert(*o); });
}

}  // namespace zorvcap
