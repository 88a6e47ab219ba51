// The JSON file beside a series of raw frames that says what they are: raw
// files carry no header of their own.
//
// Entries are written as the series goes, one line each, to a journal in the
// series' private folder, so the tool holds nothing per frame. At the end
// the manifest is written from the journal under a private name and renamed
// into place: it is either the earlier one or a complete new one, never a
// truncated file. Before the first frame of a run goes under its final name
// (overwriting an earlier run's file), an earlier manifest is replaced by one
// that lists no frames and says "complete": false, so none ever claims a
// frame it did not see written.
#ifndef ZORVCAP_SERIES_MANIFEST_H
#define ZORVCAP_SERIES_MANIFEST_H

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "series/capture.h"
#include "series/manifest_reader.h"  // the commands read what the writer wrote

namespace zorvcap {

class SeriesOutput;

// "<prefix>manifest.json"
std::string manifestPath(const std::string& prefix);

class ManifestWriter {
public:
    ManifestWriter(SeriesOutput& output, const CaptureRequest& request);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // "" when done, else why not.
    std::string markReplaced();
    std::string add(const FrameRecord& frame);
    void dropLast();  // the frame last added did not get its final name

    // Writes and renames the manifest of frames 0 to result.stored-1;
    // `derivedName(n, d)` gives derived file d of frame n when it is
    // complete, "" otherwise. "" when done, else why not.
    using DerivedName = std::function<std::string(long long, const DerivedFile&)>;
    std::string finish(const CaptureResult& result, const DerivedName& derivedName);

private:
    std::string header(const CaptureResult& result, bool inProgress) const;
    // ",\"preview\":\"img_000000.png\"" for the derived files of frame `n`.
    std::string derivedNames(long long n, const DerivedName& derivedName) const;

    SeriesOutput& output_;
    const CaptureRequest& request_;
    std::string journalPath_;
    std::FILE* journal_ = nullptr;
    long lastStart_ = 0;
};

}  // namespace zorvcap

#endif
