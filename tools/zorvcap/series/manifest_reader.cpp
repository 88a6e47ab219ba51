#include "series/manifest_reader.h"

#include <fstream>
#include <istream>
#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "formats/raw_format.h"

namespace zorvcap {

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

// Deeper than any manifest nests (a frame's entry sits at 2). The parser
// keeps its nesting on the heap, but a value built, copied or written out
// nests on the stack: deeper input is refused before it is built.
constexpr int kDeepest = 63;

struct TooDeep {
    std::string key;  // the top-level key it is under, "" when none
};

nlohmann::json parseBounded(std::istream& in) {
    using Event = nlohmann::json::parse_event_t;
    std::string key;
    return nlohmann::json::parse(in, [&key](int depth, Event event, nlohmann::json& parsed) {
        if (event == Event::key && depth == 1 && parsed.is_string()) key = parsed.get<std::string>();
        if ((event == Event::object_start || event == Event::array_start) && depth > kDeepest) throw TooDeep{key};
        return true;
    });
}

}  // namespace

ManifestReader::ManifestReader(const std::string& path) : path_(path), shown_(printable(path, 300)) {
    try {
        std::ifstream in(path, std::ios::binary);
        doc_ = parseBounded(in);
    } catch (const nlohmann::json::exception& e) {
        throw Error(kFile, "manifest " + shown_ + " is not a zorvcap manifest: " + e.what());
    } catch (const TooDeep& deep) {
        throw Error(kUsage, "manifest " + shown_ + ": " + (deep.key.empty() ? "a value" : printable(deep.key, 100)) +
                                " nests deeper than " + std::to_string(kDeepest) +
                                " levels, which no manifest value does");
    }
    if (!doc_.is_object()) throw Error(kFile, "manifest " + shown_ + " is not a zorvcap manifest");
}

int ManifestReader::number(const char* key, long long lo, long long hi) const {
    if (!doc_.contains(key)) throw Error(kFile, "manifest " + shown_ + " lacks '" + key + "'");
    const nlohmann::json& v = doc_[key];
    // An array or object is named, not written out: it may be large.
    if (v.is_structured())
        throw Error(kUsage, "manifest " + shown_ + ": " + key + " is not a number (" +
                                (v.is_array() ? "an array" : "an object") + ")");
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
