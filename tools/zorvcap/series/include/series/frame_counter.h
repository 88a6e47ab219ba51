// Missed and repeated frames, told from a counter the sensor writes into each
// frame. Standalone: no board, no command line; a live view links it as the
// capture does.
#ifndef ZORVCAP_SERIES_FRAME_COUNTER_H
#define ZORVCAP_SERIES_FRAME_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvcap {

// Where a frame carries its counter: `words` consecutive 16-bit little-endian
// words from word `firstWord`, each holding `bitsPerWord` bits of the
// counter, least significant first. The simulated sensor's stamp is words 0
// to 3 with 8 bits each.
struct CounterPlace {
    bool present = true;
    std::size_t firstWord = 0;
    int words = 4;
    int bitsPerWord = 8;

    int bits() const { return words * bitsPerWord; }  // the counter wraps after 2^bits
    std::size_t bytesNeeded() const { return (firstWord + static_cast<std::size_t>(words)) * 2; }
};

// "stamp" (words 0 to 3), "stamp@W" (four words from word W) or "none";
// nullopt for anything else.
std::optional<CounterPlace> parseCounterPlace(const std::string& text);

// The text parseCounterPlace reads back into `place`.
std::string counterPlaceName(const CounterPlace& place);

// The counter in the first `bytes` bytes of a frame; nullopt when there is
// none or the frame is too short to hold it.
std::optional<std::uint64_t> readCounter(const std::uint8_t* frame, std::size_t bytes,
                                         const CounterPlace& place);

// What one frame's counter says about the frames before it.
struct CounterStep {
    std::uint64_t missedBefore = 0;  // counters skipped since the previous frame
    bool repeated = false;           // the same counter as the previous frame
    bool restarted = false;          // went back: the sensor started counting again
};

// Counts over a series. A step forward of more than half the counter's range
// is taken as a restart (a stream started again), not as frames missed.
class FrameCounter {
public:
    explicit FrameCounter(int bits = 32);

    CounterStep next(std::uint64_t counter);

    std::uint64_t frames() const { return frames_; }  // counters seen
    std::uint64_t missed() const { return missed_; }
    std::uint64_t repeated() const { return repeated_; }
    std::uint64_t restarts() const { return restarts_; }

private:
    std::uint64_t mask_;
    std::uint64_t last_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t missed_ = 0;
    std::uint64_t repeated_ = 0;
    std::uint64_t restarts_ = 0;
};

}  // namespace zorvcap

#endif
