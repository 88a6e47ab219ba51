/*
 * Finds a counter in a frame's bytes and judges each frame by how far its counter moved from the
 * last. A place parsed from text tells readCounter which words to join. FrameCounter::next then
 * compares that value with the one kept from the previous call, so frames must be passed in order
 * of arrival.
 */
#include "series/frame_counter.h"

#include "base/errors.h"
#include "base/numbers.h"

namespace zorvcap {

std::optional<CounterPlace> parseCounterPlace(const std::string& text) {
    if (text == "none") {
        CounterPlace none;
        none.present = false;
        return none;
    }
    if (text == "stamp") return CounterPlace{};
    const std::string at = "stamp@";
    if (text.compare(0, at.size(), at) != 0 || text.size() == at.size()) return std::nullopt;
    CounterPlace place;
    try {  // a number as every option takes it: decimal or 0x hexadecimal
        place.firstWord = static_cast<std::size_t>(parseNumber(text.substr(at.size()), "--counter", 0, 999999999));
    } catch (const Error&) {
        return std::nullopt;
    }
    return place;
}

std::string counterPlaceName(const CounterPlace& place) {
    if (!place.present) return "none";
    if (place.firstWord == 0) return "stamp";
    return "stamp@" + std::to_string(place.firstWord);
}

std::optional<std::uint64_t> readCounter(const std::uint8_t* frame, std::size_t bytes,
                                         const CounterPlace& place) {
    // At most 64 bits in all also keeps every shift in the loop below 64.
    if (!place.present || place.words <= 0 || place.bitsPerWord <= 0 || place.bits() > 64 ||
        bytes < place.bytesNeeded())
        return std::nullopt;
    const std::uint64_t wordMask = place.bitsPerWord >= 16 ? 0xffff : (1u << place.bitsPerWord) - 1;
    std::uint64_t counter = 0;
    for (int i = 0; i < place.words; ++i) {
        const std::size_t at = (place.firstWord + static_cast<std::size_t>(i)) * 2;
        const std::uint64_t word = static_cast<std::uint64_t>(frame[at]) |
                                   static_cast<std::uint64_t>(frame[at + 1]) << 8;
        counter |= (word & wordMask) << (i * place.bitsPerWord);
    }
    return counter;
}

// Shifting by 64 is undefined, so full width is a case of its own; zero or negative widths count
// as 1 bit.
FrameCounter::FrameCounter(int bits)
    : mask_(bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bits > 0 ? bits : 1)) - 1) {}

CounterStep FrameCounter::next(std::uint64_t counter) {
    CounterStep step;
    counter &= mask_;
    if (frames_++ == 0) {
        last_ = counter;
        return step;
    }
    // Masked subtraction survives the wrap: with 32 bits, 0xffffffff then 1 gives 2, so one frame
    // was missed. From 100 back to 0 gives 0xffffff9c, over half the range, hence a restart.
    const std::uint64_t ahead = (counter - last_) & mask_;
    if (ahead == 0) {
        step.repeated = true;
        ++repeated_;
    } else if (ahead > mask_ / 2) {
        step.restarted = true;
        ++restarts_;
    } else {
        step.missedBefore = ahead - 1;
        missed_ += ahead - 1;
    }
    last_ = counter;
    return step;
}

}  // namespace zorvcap
