// The newest frame of a worker's run as a small picture for the station's
// slot, at a bounded rate: from the frames the run grabs, and while the run
// leaves the board alone (measuring, between phases) from frames grabbed
// for the picture alone, so it stays live through the whole run.
#ifndef ZORVCAP_MODULETEST_LIVE_FRAMES_H
#define ZORVCAP_MODULETEST_LIVE_FRAMES_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/preview.h"
#include "moduletest/bench.h"

namespace zorvcap::moduletest {

// At most this wide: one pixel per block of Bayer cells, each cell's
// colour its own R, mean G and B, stretched to the brightest sample shown.
inline constexpr int kThumbnailWidth = 160;
Picture thumbnail(const std::vector<std::uint16_t>& frame, const FrameFormat& format, int width = kThumbnailWidth);

// Where the worker of `slot` puts its newest picture, in the run's output folder.
std::string liveFramePath(const std::string& outDir, int slot);

// Writes the thumbnail of a frame whole or not at all (a reader never sees
// half a file), at most once per `interval`, and then calls `told` with
// the frame's time in milliseconds since the epoch. A picture that cannot
// be written (a reader holds the file under Windows) is skipped. Offered
// from any thread.
class LiveFrames {
public:
    LiveFrames(std::string path, std::chrono::milliseconds interval, std::function<void(long long ms)> told);
    void offer(const std::vector<std::uint16_t>& frame, const FrameFormat& format);
    // Whether a frame offered now would be published.
    bool due() const;
    // When the last picture was published; the epoch of the clock if none.
    std::chrono::steady_clock::time_point lastPublished() const;
    std::chrono::milliseconds interval() const { return interval_; }
    int published() const;

private:
    std::string path_;
    std::chrono::milliseconds interval_;
    std::function<void(long long)> told_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    bool any_ = false;
    int published_ = 0;
};

// `inner` with each grabbed frame offered to `live`; every other call as
// `inner`'s, one at a time. Once powered on, when no call has come for
// `quiet` and no picture for `spacing` (at least `live`'s interval), a
// thread of its own grabs a frame for `live` alone; never before power-on
// or after power-off, nor again after such a grab failed (a board in
// trouble is left to the run). A zero `quiet`: no such grabs. A frame the
// run grabs costs only its picture; one grabbed for the picture costs the
// board a frame, hence the wider spacing it may be given.
std::unique_ptr<Bench> publishingFrames(std::unique_ptr<Bench> inner, std::shared_ptr<LiveFrames> live,
                                        std::chrono::milliseconds quiet = std::chrono::milliseconds(0),
                                        std::chrono::milliseconds spacing = std::chrono::milliseconds(0));

}  // namespace zorvcap::moduletest

#endif
