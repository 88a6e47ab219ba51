/*
 * Registers the command that turns one raw frame into a PNG. Parsing fills a shared options
 * object, and the callback adds whether --bits was typed before calling runPreview, since the
 * stored value alone cannot tell a default from a choice.
 */
#include "cli/commands.h"

#include <memory>

#include "formats/raw_format.h"
#include "series/raw_files.h"

namespace zorvcap {

void addPreviewCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<PreviewOptions>();
    PreviewOptions& pv = *opts;
    auto* preview = app.add_subcommand("preview", "turn a raw frame into a PNG");
    preview->add_option("RAW", pv.raw, "raw frame file")->required();
    preview->add_option("-o,--output", pv.output, "PNG file (default: RAW with .png); never RAW itself");
    preview->add_option("--width", pv.width, "frame width in pixels (1 to 65535)");
    preview->add_option("--height", pv.height, "frame height in pixels (1 to 65535)");
    // Help shows the field's initial value, so the default is kept in PreviewOptions alone.
    preview->add_option("--bits", pv.bits, "bits per sample (1 to 16)")->default_str(pv.bits);
    auto* bayer = preview->add_option("--bayer", pv.bayer, "Bayer order: " + bayerChoices(true, " or "))
                      ->default_str(pv.bayer);
    // Naming a Bayer order makes no sense without a demosaic, so CLI11 rejects the two options
    // together.
    preview->add_flag("--grey", pv.grey, "no demosaic: samples as grey levels")->excludes(bayer);
    preview->add_option("--manifest", pv.manifest, "take width, height, bits and Bayer order from a capture manifest");
    preview->footer(exitHelp({kOk, kUsage, kFile, kInternal}));
    preview->callback([&status, opts, preview] {
        // True even when the typed value equals the default. The preview pointer captured here
        // belongs to the app, which is still alive while its callbacks run.
        opts->bitsGiven = preview->get_option("--bits")->count() > 0;
        status = runPreview(*opts);
    });
}

}  // namespace zorvcap
