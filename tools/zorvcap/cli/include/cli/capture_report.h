// What a capture tells its user when the series is over: the summary line
// and, when it did not end as asked, the one-line reason with its status.
#ifndef ZORVCAP_CLI_CAPTURE_REPORT_H
#define ZORVCAP_CLI_CAPTURE_REPORT_H

#include <string>

#include "base/text.h"  // plural
#include "series/capture.h"

namespace zorvcap {

// "3 of 3 frames stored, 7 files written, 0 failed attempts, 0 missed, 0 repeated, 0.12 s (..)"
std::string summaryLine(const CaptureRequest& request, const CaptureResult& result);

// Said once, at the first frame whose samples exceed the bits per sample
// the manifest states: "zorvcap: warning: frame 0 has samples up to 3310, ..."
std::string depthWarning(const CaptureRequest& request, const FrameRecord& frame);

struct EndingReport {
    int status = 0;       // exit status
    std::string message;  // "" when there is nothing to say
    bool error = true;    // printed as an error, else as a plain note
};

// `whyNoFrame`: the board's reason a frame never came, "" when unknown;
// `stoppedBy`: the signal's name, "" for a closed output.
EndingReport endingReport(const CaptureRequest& request, const CaptureResult& result,
                          const std::string& whyNoFrame, const std::string& stoppedBy);

}  // namespace zorvcap

#endif
