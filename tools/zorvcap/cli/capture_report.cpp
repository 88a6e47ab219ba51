/*
 * Puts the outcome of a capture into words and an exit status. One function builds the closing
 * summary, one the warning about samples deeper than --bits, and one maps the ending to a status
 * and message. They return values and leave printing and throwing to the caller.
 */
#include "cli/capture_report.h"

#include <cstdio>

#include "base/errors.h"
#include "base/text.h"
#include "series/manifest.h"

namespace zorvcap {

std::string summaryLine(const CaptureRequest& request, const CaptureResult& result) {
    std::string s = request.untilStopped ? plural(result.stored, "frame", "frames") + " stored"
                                         : std::to_string(result.stored) + " of " + std::to_string(request.count) +
                                               " frames stored";
    s += ", " + plural(result.filesWritten(), "file", "files") + " written";
    // A negative count means the number of attempts is not known.
    s += ", " + (result.failedAttempts < 0 ? std::string("unknown") : std::to_string(result.failedAttempts)) +
         " failed attempts";
    if (result.counted)
        s += ", " + std::to_string(result.missed) + " missed, " + std::to_string(result.repeated) + " repeated";
    char text[96];
    std::snprintf(text, sizeof text, ", %.2f s", result.seconds);
    s += text;
    // The rate divides by framesSeconds when that is positive, else by seconds: 100 frames with
    // framesSeconds 4 and seconds 5 give 25.0, not 20.0. One frame or no time gives no rate, which
    // also keeps zero out of the division.
    const double framesSeconds = result.framesSeconds > 0 ? result.framesSeconds : result.seconds;
    if (result.stored > 1 && framesSeconds > 0) {
        std::snprintf(text, sizeof text, " (%.1f frames a second)", static_cast<double>(result.stored) / framesSeconds);
        s += text;
    }
    return s;
}

// With --bits 10 the largest value that fits is 1023, so a frame holding a 4095 reads "above 10
// bits (up to 4095)".
std::string depthWarning(const CaptureRequest& request, const FrameRecord& frame) {
    const std::string bits = std::to_string(request.format.bits);
    return "zorvcap: warning: frame " + std::to_string(frame.number) + " has " +
           plural(frame.samplesAboveBits, "sample", "samples") + " above " + bits + " bits (up to " +
           std::to_string(frame.largestSample) + "): the module delivers more bits than --bits " + bits +
           " says; the manifest counts them (samples_above_bits)";
}

// The ending is judged first, and a manifest failure is appended to its message, so neither hides
// the other. A Done series alone reaches the checks after the switch, where an unwritten manifest
// outranks failed derived files.
EndingReport endingReport(const CaptureRequest& request, const CaptureResult& result,
                          const std::string& whyNoFrame, const std::string& stoppedBy) {
    const std::string manifest =
        result.manifestError.empty()
            ? ""
            : "; manifest " + manifestPath(request.prefix) + " not written: " + result.manifestError;
    switch (result.ending) {
    case Ending::Stopped:
        return {kStopped,
                "stopped by " + (stoppedBy.empty() ? std::string("a closed output") : stoppedBy) + " after " +
                    plural(result.stored, "frame", "frames") + manifest,
                false};
    case Ending::NeverCame: {
        // Frames count from 0, so the number stored is also the number of the one missing: with 5
        // stored, frames 0 to 4 exist and frame 5 never came.
        std::string tries =
            result.neverCameAttempts < 0 ? "" : " after " + std::to_string(result.neverCameAttempts) + " attempts";
        return {kCapture, "capture failed: frame " + std::to_string(result.stored) + " never came" + tries +
                              (whyNoFrame.empty() ? " (is the sensor streaming? see zorvcap check and --trace)"
                                                  : ": " + whyNoFrame) +
                              manifest};
    }
    case Ending::NotStored: return {kCapture, "capture stopped: " + result.reason + manifest};
    case Ending::Done: break;
    }
    if (!result.manifestError.empty())
        return {kCapture, "manifest " + manifestPath(request.prefix) + " could not be written: " + result.manifestError};
    if (result.derivedFailed)
        return {kCapture, plural(result.derivedFailed, "derived file", "derived files") +
                              " (previews or DNG files) could not be written: " + result.derivedError};
    return {kOk, ""};
}

}  // namespace zorvcap
