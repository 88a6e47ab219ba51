/*
 * Turns each stored frame into one line of JSON that lacks its closing brace, and later joins
 * those lines with a header into a whole document. The header is built around a placeholder
 * string, which is swapped for an empty list while a run is in progress and for the journal's
 * lines at the end. Frames must be added in number order, because line n of the journal is read
 * back as frame n. A frame whose renaming fails is taken back before the next one is added, and
 * finishing closes the journal.
 */
#include "series/manifest.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"
#include "series/series_output.h"

namespace zorvcap {

namespace {

using Json = nlohmann::ordered_json;

// Adds a second member, such as "settings_hex" beside "settings", only when textOfBytes fills
// `hex`.
void putPath(Json& object, const std::string& key, const std::string& bytes) {
    std::string hex;
    object[key] = textOfBytes(bytes, hex);
    if (!hex.empty()) object[key + "_hex"] = hex;
}

// "out/img_000000.raw" gives "img_000000.raw"; a path without a separator comes back whole. A
// backslash separates only under Windows path rules, since elsewhere it can be part of a file
// name.
std::string nameOf(const std::string& path) {
    std::size_t i = path.size();
    // Past a drive's ':' the name stays whole, as the manifest has always had it.
    while (i > 0 && path[i - 1] != '/' && !(files::windowsPaths() && path[i - 1] == '\\')) --i;
    return path.substr(i);
}

// Microseconds are all a time here means.
double rounded(double seconds) { return std::round(seconds * 1e6) / 1e6; }

const char* endingName(Ending e) {
    switch (e) {
    case Ending::Done: return "done";
    case Ending::Stopped: return "stopped";
    case Ending::NeverCame: return "frame never came";
    case Ending::NotStored: return "frame not stored";
    }
    return "";
}

// The next line of the journal, without its newline ("" past its end).
std::string journalLine(std::FILE* in) {
    std::string line;
    // `c` is an int so that EOF stays distinct from a 0xFF byte. A null `in` gives "".
    for (int c; in && (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
}

}  // namespace

std::string manifestPath(const std::string& prefix) { return prefix + "manifest.json"; }

// The request is held by reference and must outlive the writer. The journal is not opened until
// the first add.
ManifestWriter::ManifestWriter(SeriesOutput& output, const CaptureRequest& request)
    : output_(output), request_(request), journalPath_(output.privatePath("entries")) {}

ManifestWriter::~ManifestWriter() {
    if (journal_) std::fclose(journal_);
}

std::string ManifestWriter::header(const CaptureResult& result, bool inProgress) const {
    std::error_code ec;
    Json doc = {
        {"width", request_.format.width},
        {"height", request_.format.height},
        {"bytes_per_pixel", 2},
        {"bits_per_pixel", request_.format.bits},
        {"byte_order", "little-endian"},
        {"bayer", bayerName(request_.format.bayer)},
    };
    // With `ec`, a failure gives an empty path instead of an exception.
    putPath(doc, "settings", std::filesystem::absolute(request_.info.settings, ec).generic_string());
    doc["board"] = request_.info.board;
    if (request_.info.blackLevel >= 0) doc["black_level"] = request_.info.blackLevel;
    doc["counter"] = counterPlaceName(request_.counter);
    Json set = Json::array();
    for (const auto& r : request_.info.registers)
        set.push_back({{"register", r.address}, {"value", r.value}, {"option", r.option}});
    doc["registers_set"] = set;
    doc["frames_asked"] = request_.untilStopped ? Json(nullptr) : Json(request_.count);
    doc["frames_stored"] = result.stored;
    // Null means the frames carried no counter, which a 0 would hide.
    doc["missed"] = result.counted ? Json(result.missed) : Json(nullptr);
    doc["repeated"] = result.counted ? Json(result.repeated) : Json(nullptr);
    doc["counter_restarts"] = result.counted ? Json(result.restarts) : Json(nullptr);
    doc["samples_above_bits"] = result.samplesAboveBits;
    doc["frames_above_bits"] = result.framesAboveBits;
    if (result.framesAboveBits) doc["largest_sample"] = result.largestSample;
    doc["failed_attempts"] = result.failedAttempts >= 0 ? Json(result.failedAttempts) : Json(nullptr);
    doc["complete"] = !inProgress && result.complete();
    doc["ending"] = inProgress ? "in progress" : endingName(result.ending);
    if (!result.reason.empty()) doc["reason"] = result.reason;
    const std::size_t kinds = request_.derived.size();
    for (std::size_t i = 0; i < kinds; ++i) {
        const DerivedFile& d = request_.derived[i];
        // Key "preview" becomes "previews_written". The per-kind list is empty in the default
        // result markReplaced passes, so the total, 0 there, stands in.
        doc[d.key + "s_written"] =
            i < result.derivedWrittenOf.size() ? result.derivedWrittenOf[i] : result.derivedWritten;
        // The total covers all kinds, each missing the same frames: 6 files left out with 2 kinds
        // is 3 for each.
        if (result.derivedLeftOut) doc[d.key + "s_left_out"] = result.derivedLeftOut / static_cast<long long>(kinds);
    }
    doc["seconds"] = rounded(result.seconds);
    doc["frames_seconds"] = rounded(result.framesSeconds);
    // Must stay the last member: the callers search from the end, so an earlier value that happens
    // to be "FRAMES" is not mistaken for the placeholder.
    doc["frames"] = "FRAMES";
    return doc.dump(2);
}

std::string ManifestWriter::markReplaced() {
    if (files::regularSize(manifestPath(request_.prefix)) < 0) return "";
    CaptureResult none;
    std::string doc = header(none, true);
    // 8 is the placeholder's length, its two quotes included.
    doc.replace(doc.rfind("\"FRAMES\""), 8, "[]");
    return files::writeReplacing(output_.privatePath("manifest.part"), manifestPath(request_.prefix), doc + "\n");
}

std::string ManifestWriter::add(const FrameRecord& f) {
    if (!journal_ && !(journal_ = std::fopen(journalPath_.c_str(), "wb"))) return files::errnoText(errno);
    Json entry;
    putPath(entry, "file", nameOf(f.file));
    entry["size"] = f.size;
    entry["stored"] = true;
    entry["counter"] = f.counter ? Json(*f.counter) : Json(nullptr);
    if (f.counter) entry["missed_before"] = f.missedBefore;
    if (f.repeated) entry["repeated"] = true;
    entry["attempts"] = f.attempts >= 0 ? Json(f.attempts) : Json(nullptr);
    if (f.samplesAboveBits) {
        entry["samples_above_bits"] = f.samplesAboveBits;
        entry["largest_sample"] = f.largestSample;
    }
    entry["time"] = f.time;
    entry["seconds"] = rounded(f.seconds);
    std::string line = entry.dump();
    line.pop_back();  // the closing brace: derived files are added at the end
    line += '\n';
    // Taken before writing, so that dropLast can return to where this entry begins.
    lastStart_ = std::ftell(journal_);
    // Cleared so that a failure that sets no errno is reported as EIO, not as some older error.
    // Flushing with each entry makes a full disk show up at the frame concerned.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), journal_) != line.size() || std::fflush(journal_) != 0) {
        int e = errno ? errno : EIO;
        dropLast();
        return files::errnoText(e);
    }
    return "";
}

// Goes back one entry only; a second call in a row lands on the same place.
void ManifestWriter::dropLast() {
    // The next entry overwrites it; finish reads only the stored frames' lines.
    if (journal_) std::fseek(journal_, lastStart_, SEEK_SET);
}

std::string ManifestWriter::finish(const CaptureResult& result, const DerivedName& derivedName) {
    if (journal_) {
        std::fclose(journal_);
        journal_ = nullptr;
    }
    // Must come before the manifest is written, which may need that room.
    output_.releaseReserve();
    const std::string temp = output_.privatePath("manifest.part");
    const std::string doc = header(result, false);
    const std::size_t at = doc.rfind("\"FRAMES\"");
    // With no journal to open, `in` is null and fclose is not called on it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(journalPath_.c_str(), "rb"), std::fclose);
    return files::writeReplacing(temp, manifestPath(request_.prefix), [&](std::FILE* out) {
        bool ok = std::fwrite(doc.data(), 1, at, out) == at && std::fputc('[', out) != EOF;
        for (long long n = 0; ok && n < result.stored; ++n) {
            // Frame 1 becomes a comma and newline, its journal line, then perhaps
            // ,"preview":"img_000001.png" and the brace that add removed. One line is held at a
            // time, however long the series.
            const std::string line = (n ? ",\n    " : "\n    ") + journalLine(in.get()) + derivedNames(n, derivedName) + "}";
            ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        }
        // With no frames the list closes at once as "[]". The header resumes 8 characters on, past
        // the placeholder.
        const std::string tail = std::string(result.stored ? "\n  ]" : "]") + doc.substr(at + 8) + "\n";
        return ok && std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
    });
}

// Each name starts with a comma because it continues an entry that already has members. A kind
// with no complete file for this frame is skipped, leaving its key out.
std::string ManifestWriter::derivedNames(long long n, const DerivedName& derivedName) const {
    std::string names;
    for (const auto& d : request_.derived) {
        std::string name = derivedName(n, d);
        if (name.empty()) continue;
        std::string hex;
        names += ",\"" + d.key + "\":" + Json(textOfBytes(nameOf(name), hex)).dump();
        if (!hex.empty()) names += ",\"" + d.key + "_hex\":\"" + hex + "\"";
    }
    return names;
}

}  // namespace zorvcap
