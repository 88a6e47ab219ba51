// Progress of a capture: a bar redrawn in place on a terminal, one plain
// line per frame otherwise (logs, pipes, CI).
#ifndef ZORVCAP_PROGRESS_H
#define ZORVCAP_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "capture.h"

namespace zorvcap {

class Progress {
public:
    Progress(long long total, std::FILE* out);
    void frame(const FrameRecord& f, const CaptureResult& so_far);
    void done();  // ends the bar's line

    static bool isTerminal(std::FILE* out);

private:
    long long total_;
    std::FILE* out_;
    bool bar_;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zorvcap

#endif
