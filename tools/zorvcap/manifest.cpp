/*
 * Records a finished capture as one JSON document: an entry per frame first, then the format and
 * totals around them. Negative attempt counts become null, and frame paths are cut to bare file
 * names.
 */
#include "manifest.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "errors.h"

namespace zorvcap {

// The prefix is joined as is, so a folder needs its separator: "run1/" gives "run1/manifest.json",
// "run1" gives "run1manifest.json".
std::string manifestPath(const std::string& prefix) { return prefix + "manifest.json"; }

void writeManifest(const std::string& path, const SeriesInfo& info, const CaptureResult& result) {
    using nlohmann::json;
    // With this argument absolute() does not throw; on failure it yields an empty path, and the
    // manifest is still written.
    std::error_code ec;
    json frames = json::array();
    for (const auto& f : result.frames) {
        json entry = {
            {"file", std::filesystem::path(f.file).filename().string()},
            {"size", f.size},
            {"stored", f.stored},
            {"attempts", f.attempts >= 0 ? json(f.attempts) : json(nullptr)},
            {"time", f.time},
            {"seconds", f.seconds},
        };
        if (!f.preview.empty()) entry["preview"] = std::filesystem::path(f.preview).filename().string();
        frames.push_back(entry);
    }
    // "complete" needs every listed frame stored: 9 of 10 gives false.
    json doc = {
        {"width", info.format.width},
        {"height", info.format.height},
        {"bytes_per_pixel", 2},
        {"bits_per_pixel", info.format.bits},
        {"byte_order", "little-endian"},
        {"bayer", bayerName(info.format.bayer)},
        {"settings", std::filesystem::absolute(info.settings, ec).generic_string()},
        {"board", info.board},
        {"frames", frames},
        {"frames_stored", result.stored()},
        {"failed_attempts", result.failedAttempts >= 0 ? json(result.failedAttempts) : json(nullptr)},
        {"complete", !result.frameNeverCame && result.stored() == static_cast<long long>(result.frames.size())},
        {"seconds", result.seconds},
    };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << '\n';
    // Closing flushes, so a write that fails only then still shows in the test below, as does a
    // failed open.
    out.close();
    if (!out) throw Error(kFile, "cannot write manifest " + path);
}

}  // namespace zorvcap
