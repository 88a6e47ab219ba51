// Progress of a capture: a bar redrawn in place on a terminal, fitted to its
// width, one plain line per frame otherwise (logs, pipes, CI).
#ifndef ZORVCAP_CLI_PROGRESS_H
#define ZORVCAP_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "series/capture.h"

namespace zorvcap {

struct BarState {
    long long done = 0;
    long long total = 0;  // 0: until stopped
    double fps = 0;
    double mbps = 0;
    bool counted = false;
    std::uint64_t missed = 0;
    double secondsLeft = -1;  // -1: unknown
};

// One line of at most `columns - 1` characters (the last column would wrap
// on some terminals); parts are dropped, least useful first, to fit.
std::string formatBar(const BarState& state, int columns);

class Progress {
public:
    Progress(long long total, std::FILE* out);
    void frame(const FrameRecord& f, const CaptureResult& soFar);
    void done();  // ends the bar's line
    // Ends the bar's line so that a message can follow on its own line; the
    // next frame draws the bar again below it.
    void makeRoom();

    // A write to the output failed (a closed pipe): the capture stops.
    bool outputClosed() const { return closed_; }

    static bool isTerminal(std::FILE* out);
    static int terminalColumns(std::FILE* out);  // 80 when it cannot say

private:
    void check(int written);

    long long total_;
    std::FILE* out_;
    bool bar_;
    bool closed_ = false;
    std::uint64_t bytes_ = 0;
    std::size_t drawn_ = 0;  // length of the bar last drawn
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zorvcap

#endif
