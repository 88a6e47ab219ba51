#include "cli/commands.h"

#include <filesystem>
#include <memory>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "board/board.h"
#include "formats/preview.h"
#include "os/files.h"
#include "series/manifest.h"

namespace zorvcap {
namespace {

struct PreviewOptions {
    std::string raw, output, width, height, bits = "10", bayer = "RGGB", manifest;
    bool grey = false;
    bool bitsGiven = false;  // --bits on the command line, over the manifest's
};

constexpr long long kMaxSide = 65535;

// The output must not be the raw file itself, under whatever name.
void refuseOverwrite(const std::string& raw, const std::string& out) {
    std::error_code ec;
    if (std::filesystem::equivalent(raw, out, ec) && !ec)
        throw Error(kUsage, "the preview " + printable(out, 300) + " would replace the raw file " + printable(raw, 300) +
                                "; give another -o");
}

int runPreview(const PreviewOptions& o) {
    requireReadable(o.raw, "raw file");
    RawFormat f;
    std::string bayer = o.bayer;
    if (!o.manifest.empty()) {
        requireReadable(o.manifest, "manifest");
        const ManifestReader m(o.manifest);
        // An option given wins over the manifest's value, which then goes unread.
        if (o.width.empty()) f.width = m.number("width", 1, kMaxSide);
        if (o.height.empty()) f.height = m.number("height", 1, kMaxSide);
        if (!o.bitsGiven) f.bits = m.number("bits_per_pixel", 1, 16);
        if (!o.grey) bayer = m.bayer();
    }
    if (!o.width.empty()) f.width = static_cast<int>(parseNumber(o.width, "--width", 1, kMaxSide));
    if (!o.height.empty()) f.height = static_cast<int>(parseNumber(o.height, "--height", 1, kMaxSide));
    if (o.manifest.empty() || o.bitsGiven) f.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    if (f.width <= 0 || f.height <= 0)
        throw Error(kUsage, "preview needs --width and --height (or --manifest)");
    auto b = parseBayer(o.grey ? "grey" : bayer);
    if (!b) throw Error(kUsage, noneOf("--bayer", printable(bayer, 100), bayerChoices(true, ", ")));
    f.bayer = *b;
    std::string out = o.output;
    if (out.empty()) {
        std::filesystem::path p(o.raw);
        out = p.replace_extension(".png").string();
    }
    refuseOverwrite(o.raw, out);
    refuseSpecialOutput(out, "--output");
    previewFile(o.raw, f, out);
    std::printf("%s\n", printable(out).c_str());
    return kOk;
}

}  // namespace

void addPreviewCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<PreviewOptions>();
    PreviewOptions& pv = *opts;
    auto* preview = app.add_subcommand("preview", "turn a raw frame into a PNG");
    preview->add_option("RAW", pv.raw, "raw frame file")->required();
    preview->add_option("-o,--output", pv.output, "PNG file (default: RAW with .png); never RAW itself");
    preview->add_option("--width", pv.width, "frame width in pixels (1 to 65535)");
    preview->add_option("--height", pv.height, "frame height in pixels (1 to 65535)");
    preview->add_option("--bits", pv.bits, "bits per sample (1 to 16)")->default_str(pv.bits);
    auto* bayer = preview->add_option("--bayer", pv.bayer, "Bayer order: " + bayerChoices(true, " or "))
                      ->default_str(pv.bayer);
    preview->add_flag("--grey", pv.grey, "no demosaic: samples as grey levels")->excludes(bayer);
    preview->add_option("--manifest", pv.manifest, "take width, height, bits and Bayer order from a capture manifest");
    preview->footer(exitHelp({kOk, kUsage, kFile, kInternal}));
    preview->callback([&status, opts, preview] {
        opts->bitsGiven = preview->get_option("--bits")->count() > 0;
        status = runPreview(*opts);
    });
}

}  // namespace zorvcap
