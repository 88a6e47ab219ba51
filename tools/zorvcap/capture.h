// Capturing a series frame by frame. Each frame is one CV_SaveImage call
// with a count of 1 into a temporary name beside the final one, renamed to
// the name the whole series would have given it. So every frame gets the
// library's own grab, retry budget and file writing, and the tool gets
// control between frames for progress, previews and attempt counts.
#ifndef ZORVCAP_CAPTURE_H
#define ZORVCAP_CAPTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview.h"
#include "simhooks.h"

namespace zorvcap {

// "<prefix>000042.raw": the library's name of frame n of a series.
std::string frameName(const std::string& prefix, long long n);

// The library formats names into 300 characters; the temporary names are
// two characters longer than the final ones. Throws Error(kUsage).
void checkPrefix(const std::string& prefix, long long count);

struct CaptureRequest {
    std::string prefix;
    long long count = 1;
    int device = 0;
    RawFormat format;          // width and height from the settings
    bool previews = false;     // a PNG beside each raw file
};

struct FrameRecord {
    long long number = 0;
    std::string file;          // final path of the raw file
    std::uint64_t size = 0;
    bool stored = false;       // written in full by the library
    bool onDisk = false;       // a file is there, complete or not
    long attempts = -1;        // grab attempts, -1 when the board cannot say
    double seconds = 0;        // time the frame took
    std::string time;          // when it was stored, UTC
    std::string preview;       // PNG path, empty when none
};

struct CaptureResult {
    std::vector<FrameRecord> frames;
    bool frameNeverCame = false;   // the retry budget of a frame was spent
    long neverCameAttempts = -1;   // attempts spent on that frame
    long failedAttempts = -1;      // over the whole series, -1 when unknown
    double seconds = 0;
    long long stored() const;
    long long filesWritten() const;  // raw files and previews
};

using FrameObserver = std::function<void(const FrameRecord&, const CaptureResult&)>;

CaptureResult captureSeries(const CaptureRequest& request, const SimHooks& hooks,
                            const FrameObserver& onFrame);

}  // namespace zorvcap

#endif
