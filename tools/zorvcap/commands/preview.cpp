#include "commands/commands.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "board.h"
#include "errors.h"
#include "numbers.h"
#include "preview.h"

namespace zorvcap {
namespace {

struct PreviewOptions {
    std::string raw, output, width, height, bits = "10", bayer = "RGGB", manifest;
    bool grey = false;
    bool bitsGiven = false;  // --bits on the command line, over the manifest's
};

int runPreview(const PreviewOptions& o) {
    requireReadable(o.raw, "raw file");
    RawFormat f;
    std::string bayer = o.bayer;
    if (!o.manifest.empty()) {
        requireReadable(o.manifest, "manifest");
        nlohmann::json m;
        try {
            std::ifstream in(o.manifest, std::ios::binary);
            m = nlohmann::json::parse(in);
            f.width = m.at("width").get<int>();
            f.height = m.at("height").get<int>();
            f.bits = m.at("bits_per_pixel").get<int>();
            bayer = m.at("bayer").get<std::string>();
        } catch (const nlohmann::json::exception& e) {
            throw Error(kFile, "manifest " + o.manifest + " is not a zorvcap manifest: " + e.what());
        }
    }
    if (!o.width.empty()) f.width = static_cast<int>(parseNumber(o.width, "--width", 1, 65535));
    if (!o.height.empty()) f.height = static_cast<int>(parseNumber(o.height, "--height", 1, 65535));
    if (o.manifest.empty() || o.bitsGiven) f.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    if (f.width <= 0 || f.height <= 0)
        throw Error(kUsage, "preview needs --width and --height (or --manifest)");
    auto b = parseBayer(o.grey ? "grey" : bayer);
    if (!b) throw Error(kUsage, "--bayer: '" + bayer + "' is none of RGGB, GRBG, GBRG, BGGR, grey");
    f.bayer = *b;
    std::string out = o.output;
    if (out.empty()) {
        std::filesystem::path p(o.raw);
        out = p.replace_extension(".png").string();
    }
    previewFile(o.raw, f, out);
    std::printf("%s\n", out.c_str());
    return kOk;
}

}  // namespace

void addPreviewCommand(CLI::App& app, int& status) {
    auto opts = std::make_shared<PreviewOptions>();
    PreviewOptions& pv = *opts;
    auto* preview = app.add_subcommand("preview", "turn a raw frame into a PNG");
    preview->add_option("RAW", pv.raw, "raw frame file")->required();
    preview->add_option("-o,--output", pv.output, "PNG file (default: RAW with .png)");
    preview->add_option("--width", pv.width, "frame width in pixels");
    preview->add_option("--height", pv.height, "frame height in pixels");
    preview->add_option("--bits", pv.bits, "bits per sample")->default_str(pv.bits);
    preview->add_option("--bayer", pv.bayer, "Bayer order: RGGB, GRBG, GBRG, BGGR or grey")->default_str(pv.bayer);
    preview->add_flag("--grey", pv.grey, "no demosaic: samples as grey levels");
    preview->add_option("--manifest", pv.manifest, "take width, height, bits and Bayer order from a capture manifest");
    preview->footer(kExitHelp);
    preview->callback([&status, opts, preview] {
        opts->bitsGiven = preview->get_option("--bits")->count() > 0;
        status = runPreview(*opts);
    });
}

}  // namespace zorvcap
