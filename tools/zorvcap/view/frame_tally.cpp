#include "frame_tally.h"

namespace zorvcap::view {

std::optional<std::uint32_t> stampedCounter(const std::uint8_t* frame, std::size_t bytes) {
    if (!frame || bytes < 8) return std::nullopt;
    std::uint32_t counter = 0;
    for (int i = 0; i < 4; ++i) {
        if (frame[2 * i + 1] != 0) return std::nullopt;
        counter |= static_cast<std::uint32_t>(frame[2 * i]) << (8 * i);
    }
    return counter;
}

void FrameTally::add(std::uint32_t counter) {
    ++frames_;
    if (last_) {
        // Modulo 2^32, so a counter that wraps is consecutive; a step of more
        // than half the range is a counter that went back.
        std::uint32_t step = counter - *last_;
        if (step == 0)
            ++repeated_;
        else if (step > 0x80000000u)
            ++restarts_;
        else
            missed_ += static_cast<long long>(step) - 1;
    }
    last_ = counter;
}

}  // namespace zorvcap::view
