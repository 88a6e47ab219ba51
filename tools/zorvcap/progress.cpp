/*
 * Reports a capture's progress frame by frame, in a form chosen once, in the constructor, by
 * whether the output is a terminal. Each call to frame() adds to the byte total, then prints a
 * line or redraws the bar; done() ends the bar's line and does nothing in the other form.
 */
#include "progress.h"

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zorvcap {

bool Progress::isTerminal(std::FILE* out) {
#if defined(_WIN32)
    return _isatty(_fileno(out)) != 0;
#else
    return isatty(fileno(out)) != 0;
#endif
}

Progress::Progress(long long total, std::FILE* out)
    : total_(total), out_(out), bar_(isTerminal(out)) {}

void Progress::frame(const FrameRecord& f, const CaptureResult& soFar) {
    bytes_ += f.size;
    const long long done = static_cast<long long>(soFar.frames.size());
    // Keeps the rates below from dividing by zero.
    const double secs = soFar.seconds > 0 ? soFar.seconds : 1e-9;
    const double fps = static_cast<double>(done) / secs;
    const double mbps = static_cast<double>(bytes_) / 1e6 / secs;
    if (!bar_) {
        std::string attempts =
            f.attempts < 0 ? "" : ", " + std::to_string(f.attempts) + (f.attempts == 1 ? " attempt" : " attempts");
        std::fprintf(out_, "frame %lld/%lld %s %s%s\n", done, total_,
                     std::filesystem::path(f.file).filename().string().c_str(),
                     f.stored ? "stored" : "NOT stored", attempts.c_str());
        std::fflush(out_);
        return;
    }
    // Redrawing costs little, but not at thousands of frames a second.
    auto now = std::chrono::steady_clock::now();
    // The last frame is drawn however soon it comes, so the bar does not stop short of the end.
    if (done != total_ && now - lastDraw_ < std::chrono::milliseconds(50)) return;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    // Rounds down: 45 of 100 frames fill 13 of 30 cells. A total of 0 shows a full bar.
    int filled = total_ > 0 ? static_cast<int>(done * kWidth / total_) : kWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    // Pads with dots, and also cuts the bar to 30 cells should `done` exceed the total.
    bar.resize(kWidth, '.');
    std::fprintf(out_, "\r[%s] %lld/%lld frames  %.1f fps  %.1f MB/s ", bar.c_str(), done, total_, fps,
                 mbps);
    std::fflush(out_);
}

void Progress::done() {
    if (bar_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

}  // namespace zorvcap
