// The thread that turns raw frames into what the page receives: develops
// the newest frame (frames that came while it was busy are skipped here,
// never at the sensor), measures it and encodes it as JPEG once for every
// client.
#ifndef ZORVCAP_VIEW_PICTURE_FEED_H
#define ZORVCAP_VIEW_PICTURE_FEED_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "formats/preview.h"
#include "view/frame_slot.h"
#include "view/live_picture.h"

namespace zorvcap::view {

struct EncodedFrame {
    long long number = 0;                   // grab number of the raw frame
    std::optional<std::uint64_t> counter;
    std::string stats;                      // JSON: size, counter, means, histograms
    std::string jpeg;
    std::string partHead;                   // the multipart head that goes before jpeg
};

// The boundary of the stream's parts.
inline constexpr const char* kStreamBoundary = "zorvframe";

// One frame's JSON stats and multipart head, JPEG included. `balance`:
// the display gains the picture takes (its stats say which), and, when
// given, where the grey world gains of this frame go for the next one.
std::shared_ptr<const EncodedFrame> encodeFrame(const RawFrame& raw, const RawFormat& format, int quality,
                                                const Balance& balance = kNoBalance, Balance* next = nullptr);

// The white balance a plan gives the display: the gains of its golden
// modules, or why there are none ("" when it names no golden reference).
struct PlanBalance {
    std::optional<Balance> gains;
    std::string refused;
};

// Threads: start, join and the destructor from the owner's thread; the
// feed's own thread takes frames from the slot, develops and encodes them
// and calls publish; the display's switches and encoded from any thread
// (atomics).
class PictureFeed {
public:
    using Publish = std::function<void(std::shared_ptr<const EncodedFrame>)>;

    PictureFeed(FrameSlot& raw, RawFormat format, Publish publish);
    ~PictureFeed();  // joins; close the slot first
    PictureFeed(const PictureFeed&) = delete;
    PictureFeed& operator=(const PictureFeed&) = delete;

    void start();
    void join();
    long long encoded() const { return encoded_; }
    // The display's white balance, on by default; any thread.
    void setWhiteBalance(bool on) { whiteBalance_ = on; }
    bool whiteBalance() const { return whiteBalance_; }
    // The plan's white balance, offered beside grey world (from the frame
    // before) and taken when there are gains; before start.
    void offerPlanBalance(const PlanBalance& plan) {
        plan_ = plan;
        planSource_ = plan.gains.has_value();
    }
    const PlanBalance& planBalance() const { return plan_; }
    // Which of the two the display takes: false (grey world) or true (the
    // plan's, when offered: else false, and nothing changes); any thread.
    bool setPlanSource(bool plan) {
        if (plan && !plan_.gains) return false;
        planSource_ = plan;
        return true;
    }
    bool planSource() const { return planSource_; }

private:
    void run();

    FrameSlot& raw_;
    RawFormat format_;
    Publish publish_;
    std::thread thread_;
    std::atomic<long long> encoded_{0};
    std::atomic<bool> whiteBalance_{true};
    PlanBalance plan_;
    std::atomic<bool> planSource_{false};
};

}  // namespace zorvcap::view

#endif
