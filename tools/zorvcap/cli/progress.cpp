/*
 * Shows a capture's progress on a stream, as a bar redrawn in place on a terminal or as a line per
 * frame elsewhere. The constructor picks the form once. Each call of frame adds to the byte count,
 * works out the rates from the totals so far and writes through check, which records a failed
 * write in closed_. From then on nothing more is written, and the capture can ask outputClosed.
 * The length of the last bar is shared by frame, which must cover it, and makeRoom, which ends its
 * line.
 */
#include "cli/progress.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "os/terminal.h"

namespace zorvcap {

namespace {

std::string printed(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string clock(double seconds) {
    // Rounds to the nearest second first, so that 59.6 gives "1:00"; 3725 gives "1:02:05".
    long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

// For 5 of 20 frames at 10 fps and 20 MB/s, no time left known and 40 columns, the text takes 23
// of 39 characters. The bar gets 39 - 23 - 3 = 13 cells, of which 5 * 13 / 20 = 3 are filled.
std::string formatBar(const BarState& s, int columns) {
    // Most useful first; the bar takes what room is left.
    std::vector<std::string> parts;
    parts.push_back(s.total > 0 ? std::to_string(s.done) + "/" + std::to_string(s.total)
                                : std::to_string(s.done) + " frames");
    if (s.counted) parts.push_back(std::to_string(s.missed) + " missed");
    if (s.total > 0 && s.secondsLeft >= 0) parts.push_back(clock(s.secondsLeft) + " left");
    parts.push_back(printed("%.1f fps", s.fps));
    parts.push_back(printed("%.0f MB/s", s.mbps));
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    std::string text;
    for (const auto& p : parts) {
        std::string next = text.empty() ? p : text + "  " + p;
        // Stops at the first part that does not fit, so a shorter but less useful one never takes
        // its place.
        if (next.size() > room) break;
        text = next;
    }
    constexpr std::size_t kLongestBar = 30, kShortestBar = 5;
    // The 3 are the two brackets and a space. A total of 0 has no bar, which also keeps the
    // division below from dividing by zero.
    if (s.total > 0 && text.size() + 3 + kShortestBar <= room) {
        std::size_t width = std::min(kLongestBar, room - text.size() - 3);
        std::size_t filled = static_cast<std::size_t>(s.done * static_cast<long long>(width) / s.total);
        // With more frames done than the total, filled would exceed width and the unsigned
        // subtraction would wrap; hence the limit.
        text = "[" + std::string(std::min(filled, width), '#') + std::string(width - std::min(filled, width), '.') +
               "] " + text;
    }
    return text;
}

// The qualifier is needed: a plain isTerminal would find this member and call itself.
bool Progress::isTerminal(std::FILE* out) { return zorvcap::isTerminal(out); }

int Progress::terminalColumns(std::FILE* out) {
    if (int width = terminalWidth(out); width > 0) return width;
    const char* columns = std::getenv("COLUMNS");
    // Text that is not a number gives 0 and so falls back to 80, as does a negative value.
    int n = columns ? std::atoi(columns) : 0;
    return n > 0 ? n : 80;
}

Progress::Progress(long long total, std::FILE* out)
    : total_(total), out_(out), bar_(isTerminal(out)) {}

void Progress::check(int written) {
    // Ignoring SIGPIPE makes a closed pipe a failed write. Windows' C
    // runtime may count the characters of a failed write and flush nothing,
    // so the stream's error flag is asked too.
    if (written < 0 || std::fflush(out_) != 0 || std::ferror(out_)) closed_ = true;
}

void Progress::frame(const FrameRecord& f, const CaptureResult& soFar) {
    if (closed_) return;
    // Counted before the redraw limit below, so frames that are not drawn still enter the MB/s
    // figure.
    bytes_ += f.size;
    const long long done = soFar.stored;
    // Keeps the rates from dividing by zero before any time has passed.
    const double secs = soFar.seconds > 0 ? soFar.seconds : 1e-9;
    const double fps = static_cast<double>(done) / secs;
    if (!bar_) {
        std::string about;
        if (f.attempts >= 0) about += ", " + std::to_string(f.attempts) + (f.attempts == 1 ? " attempt" : " attempts");
        if (f.counter) about += ", counter " + std::to_string(*f.counter);
        if (f.missedBefore) about += ", " + std::to_string(f.missedBefore) + " missed before it";
        if (f.repeated) about += ", repeated";
        const std::string of = total_ > 0 ? "/" + std::to_string(total_) : "";
        // Shows the name without its folders, with either separator: "out/f000002.raw" becomes
        // "f000002.raw".
        std::string name = f.file.substr(f.file.find_last_of("/\\") == std::string::npos
                                             ? 0
                                             : f.file.find_last_of("/\\") + 1);
        check(std::fprintf(out_, "frame %lld%s %s stored%s\n", done, of.c_str(), printable(name).c_str(), about.c_str()));
        return;
    }
    // Redrawing costs little, but not at thousands of frames a second; a
    // missed frame is shown at once.
    auto now = std::chrono::steady_clock::now();
    // The last frame is drawn too, however soon it follows, so the bar ends on the full count.
    if (done != total_ && f.missedBefore == 0 && now - lastDraw_ < std::chrono::milliseconds(50)) return;
    lastDraw_ = now;
    BarState s;
    s.done = done;
    s.total = total_;
    s.fps = fps;
    s.mbps = static_cast<double>(bytes_) / 1e6 / secs;
    s.counted = soFar.counted;
    s.missed = soFar.missed;
    if (total_ > 0 && fps > 0) s.secondsLeft = static_cast<double>(total_ - done) / fps;
    // Spaces over the rest of a longer earlier line.
    std::string line = formatBar(s, terminalColumns(out_));
    const std::size_t length = line.size();
    // After a bar of 39 characters, one of 35 gets 4 spaces. drawn_ keeps the 35, without the
    // padding.
    if (line.size() < drawn_) line.append(drawn_ - line.size(), ' ');
    drawn_ = length;
    check(std::fprintf(out_, "\r%s", line.c_str()));
}

void Progress::done() {
    if (bar_ && !closed_) check(std::fputc('\n', out_) == EOF ? -1 : 1);
}

}  // namespace zorvcap

namespace zorvcap {

void Progress::makeRoom() {
    if (!bar_ || closed_ || drawn_ == 0) return;
    check(std::fputc('\n', out_) == EOF ? -1 : 1);
    // A second call then adds no empty line, and the next bar needs no padding on its fresh line.
    drawn_ = 0;
}

}  // namespace zorvcap
