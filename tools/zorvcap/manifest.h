// The JSON file beside a series of raw frames that says what they are: raw
// files carry no header of their own.
#ifndef ZORVCAP_MANIFEST_H
#define ZORVCAP_MANIFEST_H

#include <string>

#include "capture.h"

namespace zorvcap {

// "<prefix>manifest.json"
std::string manifestPath(const std::string& prefix);

struct SeriesInfo {
    std::string settings;   // settings file, as given and absolute
    std::string board;
    RawFormat format;
};

void writeManifest(const std::string& path, const SeriesInfo& info, const CaptureResult& result);

}  // namespace zorvcap

#endif
