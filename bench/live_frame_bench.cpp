// What the station's live frame costs a worker: one picture of a full frame
// made and written whole, and so the share of the worker's time at the
// rate it is published (twenty a second at most).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "moduletest/live_frames.h"

int main() {
    namespace mt = zorvcap::moduletest;
    const mt::FrameFormat format{1920, 1080, zorv::measure::Cfa::RGGB};
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(format.width) * format.height);
    std::mt19937 random(7);
    for (auto& v : frame) v = static_cast<std::uint16_t>(random() % 1024);
    const auto dir = std::filesystem::temp_directory_path() / "zorv-live-frame-bench";
    std::filesystem::create_directories(dir);
    mt::LiveFrames live(mt::liveFramePath(dir.string(), 0), std::chrono::milliseconds(0), nullptr);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int n = 50;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) live.offer(frame, format);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n);
    }
    std::filesystem::remove_all(dir);
    std::printf("benchmark: live frame of a 1920x1080 frame made and written in %.3f ms; "
                "at 20 a second %.2f %% of the worker's time\n", best, best * 20 / 1000 * 100);
    return live.published() > 0 ? 0 : 1;
}
