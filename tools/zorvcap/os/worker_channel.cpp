/*
 * Runs the worker's side of the channel over the platform calls: a thread writes a beat at each
 * interval while other threads send lines. sending_ keeps lines whole and guards gone_ and
 * ending_. Once a write fails, gone_ stays set and nothing more is written.
 */
#include <chrono>

#include "os/worker_process.h"
#include "worker_platform.h"

namespace zorvcap {

ParentChannel::ParentChannel(const std::string& value, double beatSeconds) {
    openParentEnds(value, ends_);
    beat_ = std::thread([this, beatSeconds] { beat(beatSeconds); });
}

ParentChannel::~ParentChannel() {
    {
        std::lock_guard<std::mutex> lock(sending_);
        ending_ = true;
    }
    wake_.notify_all();
    beat_.join();
    closeParentEnds(ends_);
}

void ParentChannel::send(const std::string& line) {
    std::lock_guard<std::mutex> lock(sending_);
    if (!gone_ && !writeToParent(ends_, line + "\n")) gone_ = true;
}

bool ParentChannel::parentGone() {
    {
        std::lock_guard<std::mutex> lock(sending_);
        if (gone_) return true;
    }
    if (!parentEndClosed(ends_)) return false;
    std::lock_guard<std::mutex> lock(sending_);
    gone_ = true;
    return true;
}

void ParentChannel::beat(double seconds) {
    const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(sending_);
    while (!ending_) {
        if (!gone_ && !writeToParent(ends_, "beat\n")) gone_ = true;
        // Gives up sending_ while it waits, so lines go out between beats; the destructor's notify
        // cuts the wait short.
        wake_.wait_for(lock, every, [this] { return ending_; });
    }
}

}  // namespace zorvcap
