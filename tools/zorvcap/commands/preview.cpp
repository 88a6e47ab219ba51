/*
 * Adds the preview subcommand, which turns one raw frame file into a PNG. The frame format comes
 * from options, from a capture manifest, or from a mix of the two. runPreview takes what it needs
 * from the manifest through manifestNumber and manifestText, lays the given width, height and bits
 * over it, and passes the format to previewFile only once both sides and the Bayer order are
 * settled. refuseOverwrite has to run before previewFile, while the raw file is still untouched.
 */
#include "commands/commands.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "board.h"
#include "errors.h"
#include "numbers.h"
#include "preview.h"
#include "text.h"

namespace zorvcap {
namespace {

struct PreviewOptions {
    // Empty width, height or manifest means the option was not given. bits has a default, so its
    // text cannot show that, and bitsGiven records it instead.
    std::string raw, output, width, height, bits = "10", bayer = "RGGB", manifest;
    bool grey = false;
    bool bitsGiven = false;  // --bits on the command line, over the manifest's
};

constexpr long long kMaxSide = 65535;

// A whole number within [lo, hi] from the manifest, checked as strictly as
// the same value given as an option.
int manifestNumber(const nlohmann::json& m, const std::string& path, const char* key, long long lo, long long hi) {
    if (!m.contains(key)) throw Error(kFile, "manifest " + path + " lacks '" + key + "'");
    const nlohmann::json& v = m[key];
    // The value can be of any JSON type here. With the replace handler, dump() substitutes invalid
    // UTF-8 instead of throwing, so the messages below can still be built.
    const std::string shown = printable(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 100);
    if (!v.is_number_integer())
        throw Error(kUsage, "manifest " + path + ": " + key + " " + shown + " is not a whole number");
    // An unsigned value is compared with hi before it is converted: 18446744073709551615 would
    // become negative as a long long, but already fails against 65535. hi itself must not be
    // negative, since it is cast to unsigned.
    const bool inRange = v.is_number_unsigned()
                             ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi) && v.get<long long>() >= lo
                             : v.get<long long>() >= lo && v.get<long long>() <= hi;
    if (!inRange)
        throw Error(kUsage, "manifest " + path + ": " + key + " " + shown + " is out of range (" +
                                std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return static_cast<int>(v.get<long long>());
}

// As in manifestNumber, a missing key is a kFile error, while a value of the wrong type is a
// kUsage error.
std::string manifestText(const nlohmann::json& m, const std::string& path, const char* key) {
    if (!m.contains(key)) throw Error(kFile, "manifest " + path + " lacks '" + key + "'");
    if (!m[key].is_string()) throw Error(kUsage, "manifest " + path + ": " + key + " is not a text");
    return m[key].get<std::string>();
}

// The output must not be the raw file itself, under whatever name.
void refuseOverwrite(const std::string& raw, const std::string& out) {
    std::error_code ec;
    // equivalent() compares the files the paths lead to, so a symbolic link or a "./" spelling is
    // caught. An output that does not exist yet gives false or an error, and either lets the run
    // go on.
    if (std::filesystem::equivalent(raw, out, ec) && !ec)
        throw Error(kUsage, "the preview " + printable(out, 300) + " would replace the raw file " + printable(raw, 300) +
                                "; give another -o");
}

int runPreview(const PreviewOptions& o) {
    requireReadable(o.raw, "raw file");
    RawFormat f;
    std::string bayer = o.bayer;
    const std::string shownManifest = printable(o.manifest, 300);
    if (!o.manifest.empty()) {
        requireReadable(o.manifest, "manifest");
        nlohmann::json m;
        try {
            std::ifstream in(o.manifest, std::ios::binary);
            m = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            throw Error(kFile, "manifest " + shownManifest + " is not a zorvcap manifest: " + e.what());
        }
        // Valid JSON such as [1, 2] parses without an exception, so the type needs its own check.
        if (!m.is_object()) throw Error(kFile, "manifest " + shownManifest + " is not a zorvcap manifest");
        // An option given wins over the manifest's value, which then goes unread.
        if (o.width.empty()) f.width = manifestNumber(m, shownManifest, "width", 1, kMaxSide);
        if (o.height.empty()) f.height = manifestNumber(m, shownManifest, "height", 1, kMaxSide);
        if (!o.bitsGiven) f.bits = manifestNumber(m, shownManifest, "bits_per_pixel", 1, 16);
        if (!o.grey) bayer = manifestText(m, shownManifest, "bayer");
        // Checked here so that the message names the manifest; the later check of the same text
        // would put the blame on --bayer.
        if (!parseBayer(bayer))
            throw Error(kUsage, "manifest " + shownManifest + ": bayer '" + printable(bayer, 100) +
                                    "' is none of RGGB, GRBG, GBRG, BGGR, grey");
    }
    if (!o.width.empty()) f.width = static_cast<int>(parseNumber(o.width, "--width", 1, kMaxSide));
    if (!o.height.empty()) f.height = static_cast<int>(parseNumber(o.height, "--height", 1, kMaxSide));
    // With a manifest, the option counts only if it was really given; otherwise its default of 10
    // would replace a manifest's 12.
    if (o.manifest.empty() || o.bitsGiven) f.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    // Values from either source are at least 1, so this can only catch a side that neither of them
    // gave.
    if (f.width <= 0 || f.height <= 0)
        throw Error(kUsage, "preview needs --width and --height (or --manifest)");
    auto b = parseBayer(o.grey ? "grey" : bayer);
    if (!b) throw Error(kUsage, "--bayer: '" + printable(bayer, 100) + "' is none of RGGB, GRBG, GBRG, BGGR, grey");
    f.bayer = *b;
    std::string out = o.output;
    // "img_000000.raw" becomes "img_000000.png". A raw file already named .png would yield its own
    // name, which refuseOverwrite then rejects.
    if (out.empty()) {
        std::filesystem::path p(o.raw);
        out = p.replace_extension(".png").string();
    }
    refuseOverwrite(o.raw, out);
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
    auto* bayer = preview->add_option("--bayer", pv.bayer, "Bayer order: RGGB, GRBG, GBRG, BGGR or grey")
                      ->default_str(pv.bayer);
    preview->add_flag("--grey", pv.grey, "no demosaic: samples as grey levels")->excludes(bayer);
    preview->add_option("--manifest", pv.manifest, "take width, height, bits and Bayer order from a capture manifest");
    preview->footer(kExitHelp);
    preview->callback([&status, opts, preview] {
        // Asked after parsing, when the count is known. An explicit --bits 10 counts as given
        // although it equals the default.
        opts->bitsGiven = preview->get_option("--bits")->count() > 0;
        status = runPreview(*opts);
    });
}

}  // namespace zorvcap
