#include "image/blemishes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/background.h"
#include "synthetic.h"

using zorv::measure::Cfa;
using namespace zorv::measure::image;

namespace {

// One flat frame of a shaded RGGB module (25 % natural vignetting, unequal
// channel gains) with shot-like noise of 1.5 %.
synthetic::FlatScene module() {
    synthetic::FlatScene s;
    s.width = 384, s.height = 256, s.cfa = Cfa::RGGB, s.signal = 800, s.noiseDn = 12, s.seed = 21;
    s.centreX = 200, s.centreY = 120, s.shape = synthetic::Shape::Natural;
    const double gain[4] = {0.8, 1.0, 1.0, 0.7}, falloff[4] = {0.3, 0.25, 0.25, 0.2};
    std::copy(gain, gain + 4, s.gain);
    std::copy(falloff, falloff + 4, s.falloff);
    return s;
}

BlemishParams params() {
    BlemishParams p;
    p.cfa = Cfa::RGGB;
    p.blackDn = 64;
    p.backgroundBlockPx = 64;  // a small frame: the largest blemish still covers a ninth of a block
    return p;
}

}  // namespace

TEST(Blemishes, FindsEachDiscWithItsCentreSizeAndDepth) {
    synthetic::FlatScene s = module();
    s.blemishes = {{60.3, 50.8, 24, 0.08},
                   {300.6, 200.2, 14, 0.2},
                   {20.5, 230.5, 10, 0.05},
                   {190.0, 128.5, 8, 0.3},
                   {330.5, 80.5, 6, 0.1}};
    const BlemishReport r = findBlemishes(synthetic::flatField(s).view(), params());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.blemishes.size(), s.blemishes.size());  // largest first, as seeded
    for (std::size_t i = 0; i < s.blemishes.size(); ++i) {
        const synthetic::Disc& d = s.blemishes[i];
        const Blemish& b = r.blemishes[i];
        SCOPED_TRACE(testing::Message() << "disc at " << d.x << ", " << d.y);
        EXPECT_NEAR(b.x, d.x, 1.0);
        EXPECT_NEAR(b.y, d.y, 1.0);
        if (d.diameter >= 12) {  // smaller discs read smaller and shallower
            EXPECT_NEAR(b.diameterPx, d.diameter, std::max(2.0, 0.15 * d.diameter));
            EXPECT_NEAR(b.depth, d.depth, 0.2 * d.depth);
        }
        EXPECT_GE(b.areaPx, 0.5 * d.diameter * d.diameter);  // the region covers the disc
    }
}

// Shading, single dead pixels, a same-channel pair and a 2 x 2 group of
// defects, and a hot pixel are no blemish.
TEST(Blemishes, NoneInAShadedFieldWithDefects) {
    synthetic::Frame f = synthetic::flatField(module());
    f.at(100, 100) = 64;
    f.at(101, 150) = 0;
    f.at(200, 40) = f.at(202, 40) = 64;
    f.at(300, 60) = f.at(301, 60) = f.at(300, 61) = f.at(301, 61) = 64;
    f.at(50, 200) = 1023;
    const BlemishReport r = findBlemishes(f.view(), params());
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.blemishes.empty()) << r.blemishes.size() << " found, the first at " << r.blemishes[0].x << ", "
                                     << r.blemishes[0].y;
}

// A 4 x 4 group of dead pixels (2 x 2 cells) is no blemish inside the
// frame, nor in its corners: there a cell must weigh in its 3 x 3
// neighbourhoods no more than an inner one (copying the edge made the
// corner cell four of nine).
TEST(Blemishes, NoneFromSmallGroupsInTheCorners) {
    synthetic::Frame f = synthetic::flatField(module());
    for (auto [x0, y0] : {std::pair{0, 0}, std::pair{380, 252}, std::pair{0, 252}, std::pair{380, 0}, std::pair{180, 120}})
        for (int y = y0; y < y0 + 4; ++y)
            for (int x = x0; x < x0 + 4; ++x) f.at(x, y) = 64;
    const BlemishReport r = findBlemishes(f.view(), params());
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.blemishes.empty()) << r.blemishes.size() << " found, the first at " << r.blemishes[0].x << ", "
                                     << r.blemishes[0].y;
}

// A shading symmetric about the frame's middle row has a background that
// is too: block medians from samples leaning toward each block's first row
// read the top corners 0.3 % apart from the bottom ones, and noise made
// blemishes in the bottom corners of the simulated module.
TEST(Blemishes, BackgroundFollowsAShadingAlikeAtTopAndBottom) {
    synthetic::FlatScene s;
    s.width = 640, s.height = 480, s.cfa = Cfa::RGGB, s.signal = 340, s.centreX = 319.5, s.centreY = 239.5;
    s.falloff[0] = s.falloff[1] = s.falloff[2] = s.falloff[3] = 0.35;
    const synthetic::Frame f = synthetic::flatField(s);
    ChannelBackground bg(f.view(), s.cfa, 128);
    std::vector<double> top, bottom;
    for (int y : {0, 1, 10, 60, 200}) {
        bg.row(y, top);
        bg.row(479 - y, bottom);
        for (int x : {0, 1, 30, 320, 638, 639})
            EXPECT_NEAR((top[x] - 64) / (bottom[x] - 64), 1, 0.0005) << "row " << y << ", column " << x;
    }
}

// What the background fit misses at a corner, where it is extrapolated,
// is a broad shallow dip that fades into its surroundings: no blemish. A
// disc there is darker than what lies around it, and stays one.
TEST(Blemishes, ABroadDipAtACornerIsNoneButADiscThereIs) {
    synthetic::FlatScene s = module();
    s.noiseDn = 4;
    for (bool disc : {false, true}) {
        s.blemishes.clear();
        if (disc) s.blemishes = {{370.5, 242.5, 14, 0.12}};
        synthetic::Frame f = synthetic::flatField(s);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                double dip = 0.035 * std::max(0.0, 1 - std::hypot(s.width - 1 - x, s.height - 1 - y) / 40);
                f.at(x, y) = static_cast<std::uint16_t>(std::lround(64 + (f.at(x, y) - 64) * (1 - dip)));
            }
        const BlemishReport r = findBlemishes(f.view(), params());
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.blemishes.size(), disc ? 1u : 0u) << (disc ? "the disc" : "the dip alone");
        if (disc) {
            EXPECT_NEAR(r.blemishes[0].x, 370.5, 1.5);
        }
    }
}

TEST(Blemishes, MinimumsLeaveOutShallowAndSmallOnes) {
    synthetic::FlatScene s = module();
    s.noiseDn = 4;
    s.blemishes = {{100, 100, 20, 0.03}, {250, 150, 12, 0.15}};
    BlemishParams p = params();
    p.minDepth = 0.05;
    const BlemishReport deep = findBlemishes(synthetic::flatField(s).view(), p);
    ASSERT_EQ(deep.blemishes.size(), 1u);
    EXPECT_NEAR(deep.blemishes[0].x, 250, 1.0);
    p.minDepth = 0.015;
    p.minDiameterPx = 16;
    const BlemishReport large = findBlemishes(synthetic::flatField(s).view(), p);
    ASSERT_EQ(large.blemishes.size(), 1u);
    EXPECT_NEAR(large.blemishes[0].x, 100, 1.0);
}

TEST(Blemishes, RefusesWhatItCannotJudge) {
    const std::vector<std::uint16_t> tiny(9, 100);
    EXPECT_EQ(findBlemishes(zorv::measure::FrameView{tiny.data(), 3, 3}, params()).error, "frame smaller than 4 x 4");
    BlemishParams p = params();
    p.minDepth = 0;
    const synthetic::Frame f = synthetic::flatField(module());
    EXPECT_EQ(findBlemishes(f.view(), p).error, "minimum depth must be above 0");
}
