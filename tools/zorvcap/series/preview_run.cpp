/*
 * Renders one raw file as a preview image and prints the path written. The frame format is
 * gathered from an optional manifest and the command options, and checked before the output path
 * is settled. Both output refusals come before previewFile, which is handed the path to write.
 */
#include "series/raw_files.h"

#include <cstdio>
#include <filesystem>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "formats/preview.h"
#include "os/files.h"
#include "series/manifest.h"

namespace zorvcap {
namespace {

constexpr long long kMaxSide = 65535;

// The output must not be the raw file itself, under whatever name.
void refuseOverwrite(const std::string& raw, const std::string& out) {
    std::error_code ec;
    // An output that does not exist yet gives false or sets ec, and either lets the run go on.
    if (std::filesystem::equivalent(raw, out, ec) && !ec)
        throw Error(kUsage, "the preview " + printable(out, 300) + " would replace the raw file " + printable(raw, 300) +
                                "; give another -o");
}

}  // namespace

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
    // With a manifest and no bits option, o.bits is not even parsed and the manifest's depth
    // stands.
    if (o.manifest.empty() || o.bitsGiven) f.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    if (f.width <= 0 || f.height <= 0)
        throw Error(kUsage, "preview needs --width and --height (or --manifest)");
    auto b = parseBayer(o.grey ? "grey" : bayer);
    if (!b) throw Error(kUsage, noneOf("--bayer", printable(bayer, 100), bayerChoices(true, ", ")));
    f.bayer = *b;
    std::string out = o.output;
    if (out.empty()) {
        std::filesystem::path p(o.raw);
        // shots/a.raw gives shots/a.png; a raw file already ending in .png gives its own path,
        // which refuseOverwrite then rejects.
        out = p.replace_extension(".png").string();
    }
    refuseOverwrite(o.raw, out);
    refuseSpecialOutput(out, "--output");
    previewFile(o.raw, f, out);
    std::printf("%s\n", printable(out).c_str());
    return kOk;
}

}  // namespace zorvcap
