// zorvcap convert: raw frames to DNG files, one or many, with their format
// from a capture's manifest or from the options.
#include "series/raw_files.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "formats/dng.h"
#include "formats/preview.h"
#include "os/files.h"
#include "series/manifest.h"

namespace zorvcap {
namespace {

namespace fs = std::filesystem;

DngInfo withBlackLevel(int level) {
    DngInfo info;
    info.blackLevel = level;
    return info;
}

// What every frame of the run shares, and the times of those the manifest lists.
struct Series {
    RawFormat format;
    DngInfo info = withBlackLevel(kSimulatedBlackLevel);
    std::map<std::string, std::string> times;
};

Series describe(const ConvertOptions& o) {
    Series s;
    std::string bayer = "RGGB";
    std::string board, settings;
    if (!o.manifest.empty()) {
        requireReadable(o.manifest, "manifest");
        const ManifestReader m(o.manifest);
        // An option given wins over the manifest's value, which then goes unread.
        if (o.width.empty()) s.format.width = m.number("width", 1, 65535);
        if (o.height.empty()) s.format.height = m.number("height", 1, 65535);
        if (o.bits.empty()) s.format.bits = m.number("bits_per_pixel", 1, 16);
        if (o.bayer.empty()) bayer = m.bayer();
        if (m.has("board")) board = m.text("board");
        if (m.has("settings")) settings = m.text("settings");
        if (o.blackLevel.empty() && m.has("black_level")) s.info.blackLevel = m.number("black_level", 0, 65535);
        s.times = m.frameTimes();
    }
    if (!o.width.empty()) s.format.width = static_cast<int>(parseNumber(o.width, "--width", 1, 65535));
    if (!o.height.empty()) s.format.height = static_cast<int>(parseNumber(o.height, "--height", 1, 65535));
    if (!o.bits.empty()) s.format.bits = static_cast<int>(parseNumber(o.bits, "--bits", 8, 16));
    if (!o.bayer.empty()) bayer = o.bayer;
    if (!o.blackLevel.empty())
        s.info.blackLevel = static_cast<int>(parseNumber(o.blackLevel, "--black-level", 0, 65535));
    if (s.format.width <= 0 || s.format.height <= 0)
        throw Error(kUsage, "convert needs --width and --height, or --manifest");
    auto b = parseBayer(bayer);
    if (!b) throw Error(kUsage, noneOf("--bayer", printable(bayer, 100), bayerChoices(false, ", ")));
    s.format.bayer = *b;
    if (!o.dng) throw Error(kUsage, "convert needs an output format: --dng");
    checkDngFormat(s.format, s.info);

    s.info.model = cameraModel(board, settings, s.format);
    return s;
}

// Where each frame goes: beside it without -o; with one frame, -o names the
// file unless it is a folder; with several, -o is a folder, made if needed.
std::vector<std::string> outputPaths(const ConvertOptions& o) {
    std::vector<std::string> out;
    std::error_code ec;
    const bool folder = !o.output.empty() &&
                        (o.raws.size() > 1 || fs::is_directory(o.output, ec) ||
                         o.output.back() == '/' || o.output.back() == '\\');
    if (folder && !fs::is_directory(o.output, ec)) {
        fs::create_directories(o.output, ec);
        if (ec) throw Error(kFile, "cannot create output folder " + printable(o.output, 300) + ": " + ec.message());
    }
    std::set<std::string> seen;
    for (const auto& raw : o.raws) {
        fs::path name = fs::path(raw).filename().replace_extension(".dng");
        fs::path path = o.output.empty() ? fs::path(raw).replace_extension(".dng")
                        : folder         ? fs::path(o.output) / name
                                         : fs::path(o.output);
        if (fs::equivalent(path, raw, ec))
            throw Error(kUsage, "raw file " + printable(raw, 300) + " would be replaced by its own DNG file");
        if (!seen.insert(fs::absolute(path, ec).lexically_normal().string()).second)
            throw Error(kUsage, "two raw files would both become " + printable(path.string(), 300));
        out.push_back(path.string());
    }
    return out;
}

// The time the manifest gives the frame, else the raw file's modification time.
std::string captureTime(const Series& s, const std::string& raw) {
    auto it = s.times.find(fs::path(raw).filename().string());
    if (it != s.times.end()) return it->second;
    return fileTime(raw);
}

}  // namespace

int runConvert(const ConvertOptions& o) {
    for (const auto& raw : o.raws) requireReadable(raw, "raw file");
    Series s = describe(o);
    // Every frame's size is checked before any file is written.
    for (const auto& raw : o.raws) {
        std::error_code ec;
        auto size = fs::file_size(raw, ec);
        if (!ec) checkRawSize(raw, size, s.format);
    }
    std::vector<std::string> outputs = outputPaths(o);
    for (const auto& out : outputs) refuseSpecialOutput(out, "--output");
    for (std::size_t i = 0; i < o.raws.size(); ++i) {
        DngInfo info = s.info;
        info.time = captureTime(s, o.raws[i]);
        convertRawFile(o.raws[i], s.format, info, outputs[i]);
        std::printf("%s\n", printable(outputs[i]).c_str());
    }
    return kOk;
}

}  // namespace zorvcap
