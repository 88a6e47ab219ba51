// Missed and repeated frames, told from a counter the sensor stamps into each
// frame (the simulated board: words 0 to 3 hold 8 bits each, least
// significant first).
#ifndef ZORVCAP_VIEW_FRAME_TALLY_H
#define ZORVCAP_VIEW_FRAME_TALLY_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zorvcap::view {

// The stamped counter of a frame; none when the frame is too short or a
// stamp word holds more than 8 bits (stamping is off, the words are pixels).
std::optional<std::uint32_t> stampedCounter(const std::uint8_t* frame, std::size_t bytes);

class FrameTally {
public:
    // One grabbed frame and its counter.
    void add(std::uint32_t counter);
    // One grabbed frame without a counter.
    void addUnstamped() { ++frames_; }

    long long frames() const { return frames_; }
    long long missed() const { return missed_; }       // counters skipped
    long long repeated() const { return repeated_; }   // the same counter again
    long long restarts() const { return restarts_; }   // counter went back: the stream restarted
    std::optional<std::uint32_t> last() const { return last_; }

private:
    long long frames_ = 0, missed_ = 0, repeated_ = 0, restarts_ = 0;
    std::optional<std::uint32_t> last_;
};

}  // namespace zorvcap::view

#endif
