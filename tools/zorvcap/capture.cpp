/*
 * Grabs a series one frame at a time with CV_SaveImage, moves each file from a temporary name to
 * its final one and records how it went. captureSeries uses the same temporary path for the whole
 * series, so whatever lies there has to be moved or removed before the next call. checkPrefix
 * measures the longest temporary name in advance and therefore belongs before captureSeries. The
 * result grows with the series and is handed to the observer as it stands after each recorded
 * frame.
 */
#include "capture.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ZorvDLL.h"
#include "errors.h"

namespace zorvcap {

namespace {

constexpr std::size_t kNameBuffer = 300;  // the library's, terminating zero included
// Goes between prefix and digits: prefix "shots/a" gives "shots/a.~000000.raw", in the same folder
// as the final file, so a rename is enough to move it.
const char* const kTempMark = ".~";

// A plain rename on Windows fails when the target exists, so the replace flag is needed there;
// POSIX rename replaces by itself.
bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
              1000;
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string frameName(const std::string& prefix, long long n) {
    char digits[32];
    // Six digits is a minimum, not a limit: frame 42 gives 000042, frame 1000000 gives seven
    // digits.
    std::snprintf(digits, sizeof digits, "%06lld", n);
    return prefix + digits + ".raw";
}

void checkPrefix(const std::string& prefix, long long count) {
    // The last frame has the longest name. A temporary name of 299 characters just fits with its
    // terminating zero; 300 throws.
    std::size_t longest = frameName(prefix + kTempMark, count > 0 ? count - 1 : 0).size();
    if (longest + 1 > kNameBuffer)
        throw Error(kUsage, "output prefix is too long: file names would have " +
                                std::to_string(longest) + " characters, at most " +
                                std::to_string(kNameBuffer - 1 - 2) + " fit");
}

long long CaptureResult::stored() const {
    long long n = 0;
    for (const auto& f : frames) n += f.stored ? 1 : 0;
    return n;
}

long long CaptureResult::filesWritten() const {
    long long n = 0;
    // A frame with a raw file and a preview counts as 2. Incomplete files count here, though not
    // in stored().
    for (const auto& f : frames) n += (f.onDisk ? 1 : 0) + (f.preview.empty() ? 0 : 1);
    return n;
}

CaptureResult captureSeries(const CaptureRequest& request, const SimHooks& hooks,
                            const FrameObserver& onFrame) {
    CaptureResult result;
    // Moving from -1 to 0 marks the total as known; the tests for >= 0 below rely on it.
    if (hooks.counts()) result.failedAttempts = 0;
    const auto seriesStart = std::chrono::steady_clock::now();
    std::string tempPrefix = request.prefix + kTempMark;
    // A call with a count of 1 numbers its only frame 0, whatever n is here.
    const std::string temp = frameName(tempPrefix, 0);

    for (long long n = 0; n < request.count; ++n) {
        FrameRecord frame;
        frame.number = n;
        frame.file = frameName(request.prefix, n);
        const long before = hooks.grabAttempts();
        const auto start = std::chrono::steady_clock::now();
        int saved = CV_SaveImage(tempPrefix.data(), 1, request.device);
        frame.seconds = since(start);
        if (before >= 0) frame.attempts = hooks.grabAttempts() - before;

        if (saved != 1 && saved != 0) {
            // No frame within the retry budget: the library wrote nothing.
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            result.frameNeverCame = true;
            result.neverCameAttempts = frame.attempts;
            if (result.failedAttempts >= 0) result.failedAttempts += frame.attempts;
            break;
        }
        // The last attempt brought the frame, so 4 attempts add 3 failed ones.
        if (result.failedAttempts >= 0 && frame.attempts > 0) result.failedAttempts += frame.attempts - 1;

        // Whatever the library left under the temporary name is this frame's
        // file, as the series would have left it; 0 means it is not complete.
        std::error_code ec;
        bool present = std::filesystem::is_regular_file(temp, ec);
        if (present && replaceFile(temp, frame.file)) {
            frame.onDisk = true;
            frame.size = std::filesystem::file_size(frame.file, ec);
            frame.stored = saved == 1;
        } else if (present) {
            // A file left here could be taken for the next frame's.
            std::filesystem::remove(temp, ec);
        }
        frame.time = utcNow();
        if (frame.stored && request.previews) {
            std::string png = frame.file.substr(0, frame.file.size() - 4) + ".png";
            previewFile(frame.file, request.format, png);
            frame.preview = png;
        }
        result.frames.push_back(frame);
        result.seconds = since(seriesStart);
        if (onFrame) onFrame(result.frames.back(), result);
    }
    // Taken again because a frame that never came leaves the loop before the update above.
    result.seconds = since(seriesStart);
    return result;
}

}  // namespace zorvcap
