// The newest frame, handed from one thread to another. Whoever puts never
// waits for whoever takes: a frame not taken before the next one comes is
// replaced, so a slow taker sees fewer frames and the putter none slower.
#ifndef ZORVCAP_VIEW_FRAME_SLOT_H
#define ZORVCAP_VIEW_FRAME_SLOT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvcap::view {

struct RawFrame {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> counter;   // the frame's own counter, when it carries one
    long long number = 0;                   // 1, 2, ... in grab order
};

template <typename T>
class LatestSlot {
public:
    void put(std::shared_ptr<const T> item, long long number) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            item_ = std::move(item);
            number_ = number;
        }
        wake_.notify_all();
    }

    // The item, once its number is above `after`; null once closed.
    std::shared_ptr<const T> waitNewer(long long after, long long* number = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || (item_ && number_ > after); });
        if (closed_) return nullptr;
        if (number) *number = number_;
        return item_;
    }

    std::shared_ptr<const T> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return item_;
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const T> item_;
    long long number_ = 0;
    bool closed_ = false;
};

using FrameSlot = LatestSlot<RawFrame>;

}  // namespace zorvcap::view

#endif
