/*
 * Waits on the frame slot in a loop, develops and encodes each frame it gets, and hands the result
 * to the publish callback on the feed's own thread. Grey world gains measured on one frame are
 * carried to the next, so the picture's balance lags by one frame.
 */
#include "view/picture_feed.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "view/live_picture.h"

namespace zorvcap::view {

std::shared_ptr<const EncodedFrame> encodeFrame(const RawFrame& raw, const RawFormat& format, int quality,
                                                const Balance& balance, Balance* next) {
    auto out = std::make_shared<EncodedFrame>();
    out->number = raw.number;
    out->counter = raw.counter;
    LivePicture live = developLive(raw.bytes.data(), format, balance);
    // The means are of raw samples, before any gain, so gains do not build up from frame to frame.
    if (next) *next = greyWorld(live.channels);
    out->jpeg = encodeJpeg(live.picture, quality);

    nlohmann::json means = nlohmann::json::array(), histograms = nlohmann::json::array();
    for (const auto& c : live.channels) {
        means.push_back(std::round(c.mean * 100) / 100);
        histograms.push_back(c.histogram);
    }
    nlohmann::json stats = {
        {"number", raw.number},
        {"counter", raw.counter ? nlohmann::json(*raw.counter) : nlohmann::json(nullptr)},
        {"width", live.picture.width},
        {"height", live.picture.height},
        {"means", means},
        {"histograms", histograms},
        {"balance", {std::round(balance[0] * 1000) / 1000, std::round(balance[1] * 1000) / 1000,
                     std::round(balance[2] * 1000) / 1000}},
    };
    out->stats = stats.dump();
    // Built after the JPEG, whose size it states. The stats fit in a header because dump() without
    // an indent writes a single line.
    out->partHead = std::string("--") + kStreamBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                    std::to_string(out->jpeg.size()) + "\r\nX-Frame-Stats: " + out->stats + "\r\n\r\n";
    return out;
}

PictureFeed::PictureFeed(FrameSlot& raw, RawFormat format, Publish publish)
    : raw_(raw), format_(format), publish_(std::move(publish)) {}

PictureFeed::~PictureFeed() { join(); }

void PictureFeed::start() {
    thread_ = std::thread([this] { run(); });
}

void PictureFeed::join() {
    if (thread_.joinable()) thread_.join();
}

void PictureFeed::run() {
    long long last = 0;
    Balance balance = kNoBalance;
    for (;;) {
        auto frame = raw_.waitNewer(last, &last);
        if (!frame) return;
        Balance next;
        // planSource_ is true only when the plan has gains, so the dereference holds. `shown` may
        // refer to `balance`, which therefore changes only after encodeFrame has returned.
        const Balance& shown = !whiteBalance_ ? kNoBalance : planSource_ ? *plan_.gains : balance;
        publish_(encodeFrame(*frame, format_, 80, shown, &next));
        balance = next;
        ++encoded_;
    }
}

}  // namespace zorvcap::view
