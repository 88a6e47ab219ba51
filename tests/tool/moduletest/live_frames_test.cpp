// The live frame a worker shows its station: the picture's colours come
// from the right cells, it is written whole and at a bounded rate, and a
// picture that cannot be written does not stop the run.
#include "moduletest/live_frames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorv::measure::Cfa;

namespace {

// An 8 x 4 frame whose cells hold r, g (both greens), b by the layout.
std::vector<std::uint16_t> cells(Cfa cfa, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    int offset[4] = {0, 1, 2, 3};  // r, g1, g2, b
    if (cfa == Cfa::BGGR) offset[0] = 3, offset[3] = 0;
    if (cfa == Cfa::GRBG) offset[0] = 1, offset[1] = 0, offset[2] = 3, offset[3] = 2;
    std::vector<std::uint16_t> frame(8 * 4);
    for (int y = 0; y < 4; y += 2)
        for (int x = 0; x < 8; x += 2) {
            const std::uint16_t v[4] = {r, g, g, b};
            for (int k = 0; k < 4; ++k) frame[static_cast<std::size_t>((y + offset[k] / 2) * 8 + x + offset[k] % 2)] = v[k];
        }
    return frame;
}

TEST(LiveFrames, ThumbnailTakesEachColourFromItsCell) {
    for (Cfa cfa : {Cfa::RGGB, Cfa::BGGR, Cfa::GRBG}) {
        SCOPED_TRACE(static_cast<int>(cfa));
        const zorvcap::Picture p = mt::thumbnail(cells(cfa, 1000, 500, 250), {8, 4, cfa}, 2);
        ASSERT_EQ(p.width, 2);  // 4 x 2 cells, every second one
        ASSERT_EQ(p.height, 1);
        ASSERT_EQ(p.channels, 3);
        EXPECT_EQ(p.pixels[0], 255);  // stretched to the brightest
        EXPECT_EQ(p.pixels[1], 127);
        EXPECT_EQ(p.pixels[2], 63);
    }
    const zorvcap::Picture grey = mt::thumbnail(std::vector<std::uint16_t>(8 * 4, 7), {8, 4, Cfa::Mono}, 160);
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.width, 8);
    EXPECT_TRUE(mt::thumbnail(std::vector<std::uint16_t>(3), {8, 4, Cfa::RGGB}).pixels.empty()) << "short frame";
}

TEST(LiveFrames, WrittenWholeAtMostOncePerInterval) {
    zorvtest::TempDir dir;
    const std::string path = mt::liveFramePath(dir.path().string(), 2);
    std::vector<long long> told;
    mt::LiveFrames slow(path, std::chrono::hours(1), [&](long long ms) { told.push_back(ms); });
    const auto frame = cells(Cfa::RGGB, 10, 20, 30);
    for (int i = 0; i < 5; ++i) slow.offer(frame, {8, 4, Cfa::RGGB});
    EXPECT_EQ(slow.published(), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_GT(told[0], 0);
    {
        std::ifstream in(path, std::ios::binary);  // closed again: Windows renames over no open file
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no staged file left";

    mt::LiveFrames fast(path, std::chrono::milliseconds(0), nullptr);
    for (int i = 0; i < 3; ++i) fast.offer(frame, {8, 4, Cfa::RGGB});
    EXPECT_EQ(fast.published(), 3);
}

TEST(LiveFrames, APictureThatCannotBeWrittenIsSkipped) {
    zorvtest::TempDir dir;
    int told = 0;
    mt::LiveFrames live((dir.path() / "gone" / "live.png").string(), std::chrono::milliseconds(0),
                        [&](long long) { ++told; });
    EXPECT_NO_THROW(live.offer(cells(Cfa::RGGB, 1, 2, 3), {8, 4, Cfa::RGGB}));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(live.published(), 0);
}

}  // namespace
