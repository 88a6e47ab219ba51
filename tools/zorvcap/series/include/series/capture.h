// Capturing a series frame by frame.
//
// Grab path: each frame is one save step, by default CV_SaveImage(prefix, 1)
// with a prefix inside the series' private folder (see series_output.h), so
// every frame gets exactly the library's grab, retry budget and file
// writing. The tool then reads the frame's counter from the file's first
// words, appends the frame's manifest entry and renames the file to the
// name the whole series would have given it. A frame that was not written
// in full is removed and ends the series: the frames under final names are
// always frames 0 to stored-1, each complete.
//
// Derived files: everything made from a stored frame's samples (the PNG
// preview; other formats hook in the same way) is made by worker threads
// fed through a small bounded queue, so encoding never delays the next
// grab. A frame that finds the queue full has its derived files made after
// the last frame instead. Each derived file is written under a private name
// and renamed when complete, so the manifest lists only complete ones.
//
// To add a derived file: append a DerivedFile to CaptureRequest::derived.
// Its `write` gets the frame's samples (the raw file's bytes, read once per
// frame for all derived files), the stored raw file's path (its time is the
// frame's) and the path to write; it throws on failure.
// The manifest entry of the frame gets `key`: file name once it is complete.
#ifndef ZORVCAP_SERIES_CAPTURE_H
#define ZORVCAP_SERIES_CAPTURE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/run_settings.h"
#include "board/simhooks.h"
#include "formats/preview.h"
#include "series/derived_files.h"
#include "series/frame_counter.h"
#include "series/output_names.h"  // frameName

namespace zorvcap {

class SeriesOutput;


// One frame saved under `tempPrefix` (frame 0 of a series of one), with
// SaveImage's result: 1 stored, 0 not written in full, -1 no frame within
// the retry budget.
using SaveStep = std::function<int(const std::string& tempPrefix)>;
SaveStep librarySave(int device);

// What the manifest says about the series besides its frames.
struct SeriesInfo {
    std::string settings;  // settings file, as given (stored absolute)
    std::string board;
    std::vector<RegisterSetting> registers;
    int blackLevel = -1;   // the samples' black level, -1 when not known
};

struct CaptureRequest {
    std::string prefix;
    long long count = 1;
    bool untilStopped = false;  // ignore count, go on until stopped
    RawFormat format;           // width and height from the settings
    CounterPlace counter;       // where frames carry their counter
    std::vector<DerivedFile> derived;
    int workers = 0;            // derived-file threads; 0: one fewer than the cores, 1 to 4
    SaveStep save;              // empty: librarySave(0)
    // Stop requests so far (signals, a closed output). Asked between frames:
    // any ends the series; one more than at the end drops derived files not
    // yet started.
    std::function<int()> stopRequests;
    SeriesInfo info;
};

struct FrameRecord {
    long long number = 0;
    std::string file;          // final path of the raw file
    std::uint64_t size = 0;
    std::optional<std::uint64_t> counter;  // the frame's own counter
    std::uint64_t missedBefore = 0;        // counters skipped before it
    bool repeated = false;
    long attempts = -1;        // grab attempts, -1 when the board cannot say
    double seconds = 0;        // time the save step took
    std::string time;          // when it was stored, UTC
    long long samplesAboveBits = 0;  // samples beyond format.bits (the counter's words aside)
    int largestSample = 0;           // the largest such sample
};

enum class Ending {
    Done,        // every frame asked for is stored
    Stopped,     // a stop request ended the series
    NeverCame,   // a frame's retry budget was spent
    NotStored,   // a frame could not be written in full (reason says why)
};

struct CaptureResult {
    Ending ending = Ending::Done;
    long long stored = 0;          // frames 0 to stored-1 are complete
    std::string reason;            // NotStored: why, in a few words
    long neverCameAttempts = -1;   // NeverCame: attempts spent on that frame
    long failedAttempts = -1;      // over the whole series, -1 when unknown
    bool counted = false;          // frames carried counters
    std::uint64_t missed = 0;
    std::uint64_t repeated = 0;
    std::uint64_t restarts = 0;
    // Samples wider than format.bits claims: the manifest would misstate
    // the data. The counter's words are not samples.
    long long samplesAboveBits = 0;
    long long framesAboveBits = 0;
    long long firstFrameAboveBits = -1;
    int largestSample = 0;         // over the frames above, 0 when none
    long long derivedWritten = 0;  // derived files complete and listed
    std::vector<long long> derivedWrittenOf;  // the same for each CaptureRequest::derived entry
    long long derivedLeftOut = 0;  // not made: the capture was stopped (the same frames for each kind)
    long long derivedFailed = 0;   // could not be written
    std::string derivedError;      // the first failure's message
    std::string manifest;          // path of the manifest written, "" when none
    std::string manifestError;     // why it could not be written
    double seconds = 0;            // the whole run, derived files included
    double framesSeconds = 0;      // from the first save step to the last frame stored
    long long derivedQueued = 0;   // derived work waiting (progress only)

    long long filesWritten() const { return stored + derivedWritten + (manifest.empty() ? 0 : 1); }
    bool complete() const { return ending == Ending::Done; }
};

// Called on the grab thread after each stored frame.
using FrameObserver = std::function<void(const FrameRecord&, const CaptureResult&)>;

// `output` was opened on request.prefix before the camera started.
CaptureResult captureSeries(const CaptureRequest& request, SeriesOutput& output, const SimHooks& hooks,
                            const FrameObserver& onFrame);

// The same with an output opened here (throws Error as SeriesOutput does).
CaptureResult captureSeries(const CaptureRequest& request, const SimHooks& hooks,
                            const FrameObserver& onFrame);

}  // namespace zorvcap

#endif
