#include "series/manifest.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"
#include "series/series_output.h"

namespace zorvcap {

namespace {

using Json = nlohmann::ordered_json;

void putPath(Json& object, const std::string& key, const std::string& bytes) {
    std::string hex;
    object[key] = textOfBytes(bytes, hex);
    if (!hex.empty()) object[key + "_hex"] = hex;
}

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

}  // namespace

std::string manifestPath(const std::string& prefix) { return prefix + "manifest.json"; }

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
    doc["missed"] = result.counted ? Json(result.missed) : Json(nullptr);
    doc["repeated"] = result.counted ? Json(result.repeated) : Json(nullptr);
    doc["counter_restarts"] = result.counted ? Json(result.restarts) : Json(nullptr);
    doc["failed_attempts"] = result.failedAttempts >= 0 ? Json(result.failedAttempts) : Json(nullptr);
    doc["complete"] = !inProgress && result.complete();
    doc["ending"] = inProgress ? "in progress" : endingName(result.ending);
    if (!result.reason.empty()) doc["reason"] = result.reason;
    const std::size_t kinds = request_.derived.size();
    for (std::size_t i = 0; i < kinds; ++i) {
        const DerivedFile& d = request_.derived[i];
        doc[d.key + "s_written"] =
            i < result.derivedWrittenOf.size() ? result.derivedWrittenOf[i] : result.derivedWritten;
        if (result.derivedLeftOut) doc[d.key + "s_left_out"] = result.derivedLeftOut / static_cast<long long>(kinds);
    }
    doc["seconds"] = rounded(result.seconds);
    doc["frames_seconds"] = rounded(result.framesSeconds);
    doc["frames"] = "FRAMES";
    return doc.dump(2);
}

std::string ManifestWriter::markReplaced() {
    if (files::regularSize(manifestPath(request_.prefix)) < 0) return "";
    CaptureResult none;
    std::string doc = header(none, true);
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
    entry["time"] = f.time;
    entry["seconds"] = rounded(f.seconds);
    std::string line = entry.dump();
    line.pop_back();  // the closing brace: derived files are added at the end
    line += '\n';
    lastStart_ = std::ftell(journal_);
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), journal_) != line.size() || std::fflush(journal_) != 0) {
        int e = errno ? errno : EIO;
        dropLast();
        return files::errnoText(e);
    }
    return "";
}

void ManifestWriter::dropLast() {
    // The next entry overwrites it; finish reads only the stored frames' lines.
    if (journal_) std::fseek(journal_, lastStart_, SEEK_SET);
}

std::string ManifestWriter::finish(const CaptureResult& result,
                                   const std::function<std::string(long long, const DerivedFile&)>& derivedName) {
    if (journal_) {
        std::fclose(journal_);
        journal_ = nullptr;
    }
    output_.releaseReserve();
    const std::string temp = output_.privatePath("manifest.part");
    const std::string doc = header(result, false);
    const std::size_t at = doc.rfind("\"FRAMES\"");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(journalPath_.c_str(), "rb"), std::fclose);
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return files::errnoText(errno);
    errno = 0;
    bool ok = std::fwrite(doc.data(), 1, at, out) == at && std::fputc('[', out) != EOF;
    std::string line;
    for (long long n = 0; ok && n < result.stored; ++n) {
        line.clear();
        for (int c; in && (c = std::fgetc(in.get())) != EOF && c != '\n';) line += static_cast<char>(c);
        for (const auto& d : request_.derived) {
            std::string name = derivedName(n, d);
            if (name.empty()) continue;
            std::string hex;
            line += ",\"" + d.key + "\":" + Json(textOfBytes(nameOf(name), hex)).dump();
            if (!hex.empty()) line += ",\"" + d.key + "_hex\":\"" + hex + "\"";
        }
        line = (n ? ",\n    " : "\n    ") + line + "}";
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    const std::string tail = std::string(result.stored ? "\n  ]" : "]") + doc.substr(at + 8) + "\n";
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), out) == tail.size() && std::fflush(out) == 0;
    int error = errno;
    if (ok && !files::flushToDisk(out)) ok = false, error = errno;
    if (std::fclose(out) != 0 && ok) ok = false, error = errno;
    if (ok && !files::replace(temp, manifestPath(request_.prefix))) ok = false, error = errno;
    if (!ok) {
        files::remove(temp);
        return files::errnoText(error ? error : EIO);
    }
    return "";
}

namespace {

// The text of the top-level number `key` as the file writes it: parsed, 1e1
// and 10.0 are the same double, and the message shows what the user wrote.
class WrittenNumber : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit WrittenNumber(std::string key) : key_(std::move(key)) {}
    std::string text;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& s) override {
        if (depth_ == 1 && current_ == key_) text = s;  // the last of repeated keys counts, as when parsed
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth_, true; }
    bool key(string_t& k) override {
        if (depth_ == 1) current_ = k;
        return true;
    }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return ++depth_, true; }
    bool end_array() override { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::string key_, current_;
    int depth_ = 0;
};

}  // namespace

ManifestReader::ManifestReader(const std::string& path) : path_(path), shown_(printable(path, 300)) {
    try {
        std::ifstream in(path, std::ios::binary);
        doc_ = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw Error(kFile, "manifest " + shown_ + " is not a zorvcap manifest: " + e.what());
    }
    if (!doc_.is_object()) throw Error(kFile, "manifest " + shown_ + " is not a zorvcap manifest");
}

int ManifestReader::number(const char* key, long long lo, long long hi) const {
    if (!doc_.contains(key)) throw Error(kFile, "manifest " + shown_ + " lacks '" + key + "'");
    const nlohmann::json& v = doc_[key];
    std::string shown = printable(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 100);
    if (!v.is_number_integer()) {
        if (v.is_number_float()) {
            // Only on this error path is the file read a second time.
            WrittenNumber written(key);
            std::ifstream in(path_, std::ios::binary);
            nlohmann::json::sax_parse(in, &written);
            if (!written.text.empty()) shown = printable(written.text, 100);
        }
        throw Error(kUsage, "manifest " + shown_ + ": " + key + " " + shown + " is not a whole number");
    }
    const bool inRange = v.is_number_unsigned()
                             ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi) && v.get<long long>() >= lo
                             : v.get<long long>() >= lo && v.get<long long>() <= hi;
    if (!inRange)
        throw Error(kUsage, "manifest " + shown_ + ": " + key + " " + shown + " is out of range (" +
                                std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return static_cast<int>(v.get<long long>());
}

std::string ManifestReader::text(const char* key) const {
    if (!doc_.contains(key)) throw Error(kFile, "manifest " + shown_ + " lacks '" + key + "'");
    if (!doc_[key].is_string()) throw Error(kUsage, "manifest " + shown_ + ": " + key + " is not a text");
    return doc_[key].get<std::string>();
}

std::string ManifestReader::bayer() const {
    std::string b = text("bayer");
    if (!parseBayer(b))
        throw Error(kUsage, "manifest " + shown_ + ": bayer '" + printable(b, 100) + "' is none of " +
                                bayerChoices(true, ", "));
    return b;
}

std::map<std::string, std::string> ManifestReader::frameTimes() const {
    std::map<std::string, std::string> times;
    if (!doc_.contains("frames") || !doc_["frames"].is_array()) return times;
    for (const auto& f : doc_["frames"])
        if (f.is_object() && f.contains("file") && f["file"].is_string() && f.contains("time") && f["time"].is_string())
            times[f["file"].get<std::string>()] = f["time"].get<std::string>();
    return times;
}

}  // namespace zorvcap
