// Frame counters to missed, repeated and restarted frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "series/frame_counter.h"

using namespace zorvcap;

namespace {

// A row feeds its counters, in order, to a fresh FrameCounter of the given width. The totals cover
// the whole row, and missedBefore needs one entry per counter because the vectors are compared
// whole; its entries add up to missed.
struct Sequence {
    const char* name;
    int bits;
    std::vector<std::uint64_t> counters;
    std::uint64_t missed, repeated, restarts;
    std::vector<std::uint64_t> missedBefore;  // per frame
};

}  // namespace

TEST(FrameCounter, CountsOverSequences) {
    const std::uint64_t top32 = 0xffffffffu;
    // Steps are taken modulo the counter's width, so 0xfffffffe to 2 passes 0xffffffff, 0 and 1:
    // three missed. Going from 11 to 0 is not read as a huge skip but as a restart, which adds
    // nothing to missed. With 8 bits, 0x1fe, 0x0ff and 0x100 reduce to 0xfe, 0xff and 0, which are
    // consecutive.
    const Sequence cases[] = {
        {"consecutive", 32, {0, 1, 2, 3}, 0, 0, 0, {0, 0, 0, 0}},
        {"first frame not 0 misses nothing", 32, {7, 8}, 0, 0, 0, {0, 0}},
        {"skipped frames", 32, {0, 1, 4, 5, 9}, 5, 0, 0, {0, 0, 2, 0, 3}},
        {"a repeated frame", 32, {0, 1, 1, 2}, 0, 1, 0, {0, 0, 0, 0}},
        {"repeated then skipped", 32, {3, 3, 3, 6}, 2, 2, 0, {0, 0, 0, 2}},
        {"32-bit wrap", 32, {top32 - 1, top32, 0, 1}, 0, 0, 0, {0, 0, 0, 0}},
        {"skip across the wrap", 32, {top32 - 1, 2}, 3, 0, 0, {0, 3}},
        {"16-bit counter wraps at 65536", 16, {65534, 65535, 0, 3}, 2, 0, 0, {0, 0, 0, 2}},
        {"counter going back is a restart", 32, {10, 11, 0, 1}, 0, 0, 1, {0, 0, 0, 0}},
        {"bits above the width are ignored", 8, {0x1fe, 0x0ff, 0x100}, 0, 0, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCounter counter(c.bits);
        std::vector<std::uint64_t> missedBefore;
        for (auto n : c.counters) missedBefore.push_back(counter.next(n).missedBefore);
        EXPECT_EQ(counter.frames(), c.counters.size());
        EXPECT_EQ(counter.missed(), c.missed);
        EXPECT_EQ(counter.repeated(), c.repeated);
        EXPECT_EQ(counter.restarts(), c.restarts);
        EXPECT_EQ(missedBefore, c.missedBefore);
    }
}

TEST(FrameCounter, StepSaysWhatHappened) {
    // One counter serves all four steps, so their order matters: after the restart at 1, the 4 is
    // measured from 1, not from 5, and misses 2 and 3.
    FrameCounter counter;
    EXPECT_FALSE(counter.next(5).repeated);
    EXPECT_TRUE(counter.next(5).repeated);
    EXPECT_TRUE(counter.next(1).restarted);
    EXPECT_EQ(counter.next(4).missedBefore, 2u);
}

TEST(FrameCounter, ReadsTheStampFromItsWords) {
    // Counter 0x12345678 as the simulated sensor stamps it: 8 bits a word,
    // least significant first; the high byte of each word is not part of it.
    std::vector<std::uint8_t> frame = {0x78, 0x03, 0x56, 0x00, 0x34, 0x02, 0x12, 0x00, 0xaa, 0xbb, 0xcc, 0xdd};
    CounterPlace stamp;
    EXPECT_EQ(readCounter(frame.data(), frame.size(), stamp), 0x12345678u);

    auto later = parseCounterPlace("stamp@2");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->firstWord, 2u);
    EXPECT_EQ(readCounter(frame.data(), frame.size(), *later), 0xccaa1234u)
        << "words 2 to 5";
    // Seven bytes do hold the low bytes of all four words (offsets 0, 2, 4, 6), yet the read is
    // refused: the fourth word must be there whole.
    EXPECT_EQ(readCounter(frame.data(), 7, stamp), std::nullopt) << "frame too short";
    auto none = parseCounterPlace("none");
    ASSERT_TRUE(none);
    // "none" parses to a valid place that yields no counter, unlike bad text, which yields no
    // place.
    EXPECT_EQ(readCounter(frame.data(), frame.size(), *none), std::nullopt);
}

TEST(FrameCounter, PlaceNames) {
    for (const char* text : {"stamp", "stamp@3", "none"}) {
        auto place = parseCounterPlace(text);
        ASSERT_TRUE(place) << text;
        // Names must survive the round trip unchanged, so a stamp at word 0 is written without
        // "@0".
        EXPECT_EQ(counterPlaceName(*place), text);
    }
    auto hex = parseCounterPlace("stamp@0x10");  // numbers may be hexadecimal, as everywhere
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->firstWord, 16u);
    for (const char* text : {"", "stamp@", "stamp@x", "stamp@-1", "Stamp", "word", "stamp@0x", "stamp@1e3"})
        EXPECT_FALSE(parseCounterPlace(text)) << text;
}
