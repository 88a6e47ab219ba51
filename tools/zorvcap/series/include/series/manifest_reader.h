// Reading a capture's manifest back: the format and times that preview
// and convert take from it.
#ifndef ZORVCAP_SERIES_MANIFEST_READER_H
#define ZORVCAP_SERIES_MANIFEST_READER_H

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvcap {

// A manifest as the commands that read its frames take it. Each value is
// checked when asked for, as strictly as the same value given as an option:
// a value an option replaces goes unread.
class ManifestReader {
public:
    // Error(kFile) when the file is no manifest.
    explicit ManifestReader(const std::string& path);

    bool has(const char* key) const { return doc_.contains(key); }
    // A whole number within [lo, hi]: Error(kFile) when missing, Error(kUsage) when unusable.
    int number(const char* key, long long lo, long long hi) const;
    std::string text(const char* key) const;
    // "bayer", a known order: RGGB, GRBG, GBRG, BGGR or grey.
    std::string bayer() const;
    // Frame file name -> time stored, of the entries that have both.
    std::map<std::string, std::string> frameTimes() const;

private:
    std::string path_;
    std::string shown_;  // the path, fit for a message
    nlohmann::json doc_;
};

}  // namespace zorvcap

#endif
