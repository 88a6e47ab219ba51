// The focus aid: each region's slanted-edge MTF50 on the newest frame, with
// its peak held, measured on a thread of its own at a bounded rate, so the
// grab loop and the picture stream keep theirs; and a 1:1 crop of a region.
// Where the regions come from (a test plan) is the caller's business: the
// view gets them as squares in pixels, or as field positions to find on the
// slanted-edge chart.
#ifndef ZORVCAP_VIEW_FOCUS_AID_H
#define ZORVCAP_VIEW_FOCUS_AID_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/preview.h"
#include "view/frame_slot.h"

namespace zorvcap::view {

// A region as planned, centred at (x, y) given as fractions of the frame's
// width and height: a square `size` of the height on a side, or the chart's
// edge of one orientation nearest (x, y), at most `within` of the
// half-diagonal from it.
struct FocusRegion {
    std::string name;
    double x = 0.5, y = 0.5, size = 0.1;
    bool onChart = false;
    bool vertical = true;        // found: the edge runs top to bottom
    double within = 0.2;         // found: how far from (x, y) at most
    std::optional<double> low;   // the plan's MTF50 low limit, cycles a pixel
};

struct FocusPlan {
    std::vector<FocusRegion> regions;
    std::vector<unsigned> focusRegisters;     // the focus code, high part first
    bool empty() const { return regions.empty() && focusRegisters.empty(); }
};

// Where the centre and the four corners at 0.8 of the half-diagonal lie,
// found on the chart: the regions of a plan that names none.
std::vector<FocusRegion> fieldRegions();

// A region placed on a frame. `missing` says why a found region has no edge.
struct PlacedRegion {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool onChart = false;
    std::string missing;
    std::optional<double> low;
};

// Samples of a raw frame (16-bit little-endian words, `raw` below) as the
// measurements read them.
std::vector<std::uint16_t> rawSamples(const std::uint8_t* raw, const RawFormat& format);

// Squares as they are; the others on the chart's edges (findChartEdges):
// when the chart is not in the frame, `chartError` says so and found
// regions are missing.
std::vector<PlacedRegion> placeRegions(const std::vector<FocusRegion>& regions, const std::uint16_t* samples,
                                       const RawFormat& format, std::string& chartError);

struct RegionReading {
    std::optional<double> mtf50;   // cycles a pixel, when the edge was measured
    std::optional<double> peak;    // the highest since the peaks were reset
    std::string error;
};

// MTF50 across the edge in each region of one frame (errors as the
// measurement gives them).
std::vector<RegionReading> measureRegions(const std::vector<PlacedRegion>& regions, const std::uint8_t* raw,
                                          const RawFormat& format);

// A 1:1 crop around a region, `side` pixels at most each way (even, so the
// colour filter keeps its phase): each pixel its own sample, each channel
// scaled to the crop's own dark and light levels, so a grey chart reads grey.
Picture regionCrop(const PlacedRegion& region, const std::uint8_t* raw, const RawFormat& format, int side);

// Threads: start, join and the destructor from the owner's thread; the
// meter's own thread measures; readout, resetPeaks, findAgain, cropJpeg and
// readouts from any thread (the server's), under the meter's lock.
class FocusMeter {
public:
    // At most `maxRate` readouts a second, each on the newest frame.
    FocusMeter(FrameSlot& frames, RawFormat format, std::vector<FocusRegion> regions, double maxRate = 20);
    ~FocusMeter();  // joins; close the slot first
    FocusMeter(const FocusMeter&) = delete;
    FocusMeter& operator=(const FocusMeter&) = delete;

    void start();
    void join();

    // JSON: the frame measured, the readouts a second and the time one
    // takes, each region's rectangle, limit, MTF50 and peak.
    std::string readout() const;
    void resetPeaks();
    // The regions are placed again on the next frame measured.
    void findAgain();
    // JPEG of the 1:1 crop of the region named, on the last frame measured;
    // empty when there is no such region or no frame yet.
    std::string cropJpeg(const std::string& region, int side) const;
    long long readouts() const { return readouts_; }

private:
    void run();
    void measure(std::shared_ptr<const RawFrame> frame);

    FrameSlot& frames_;
    RawFormat format_;
    std::vector<FocusRegion> planned_;
    std::chrono::steady_clock::duration period_;
    std::thread thread_;
    std::atomic<long long> readouts_{0};
    std::atomic<bool> place_{true};
    std::atomic<bool> reset_{false};

    mutable std::mutex mutex_;  // all below
    std::vector<PlacedRegion> placed_;
    std::vector<RegionReading> readings_;
    std::string chartError_;
    long long lastNumber_ = 0;
    std::shared_ptr<const RawFrame> last_;   // the frame measured last, for the crop
    double rate_ = 0;
    double busyMs_ = 0;   // a readout's time, smoothed over the last ten or so
    std::chrono::steady_clock::time_point mark_{};
    long long markReadouts_ = 0;
};

}  // namespace zorvcap::view

#endif
