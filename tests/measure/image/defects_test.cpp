#include "image/defects.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "synthetic.h"

using zorv::measure::Cfa;
using zorv::measure::FrameView;
using namespace zorv::measure::image;

namespace {

using Found = std::set<std::tuple<int, int, DefectKind>>;

// A dark and a bright average of a shaded RGGB module (channels of unequal
// gain, 30 % corner falloff), with defects set into both.
struct Module {
    synthetic::Frame dark, bright;
    Found seeded;

    explicit Module(std::vector<synthetic::Disc> blemishes = {}) {
        synthetic::FlatScene d;
        d.width = 128, d.height = 96, d.cfa = Cfa::RGGB, d.signal = 0, d.noiseDn = 0.7, d.seed = 5;
        dark = synthetic::flatField(d);
        synthetic::FlatScene b = d;
        b.signal = 700, b.noiseDn = 3, b.seed = 6, b.centreX = 70, b.centreY = 40;
        const double gain[4] = {0.8, 1.0, 1.0, 0.7}, falloff[4] = {0.35, 0.3, 0.3, 0.25};
        std::copy(gain, gain + 4, b.gain);
        std::copy(falloff, falloff + 4, b.falloff);
        b.blemishes = std::move(blemishes);
        bright = synthetic::flatField(b);
    }
    void hot(int x, int y, int above) {
        dark.at(x, y) = static_cast<std::uint16_t>(dark.at(x, y) + above);
        bright.at(x, y) = static_cast<std::uint16_t>(bright.at(x, y) + above);
        seeded.emplace(x, y, DefectKind::Hot);
    }
    void dead(int x, int y, double response) {
        bright.at(x, y) = static_cast<std::uint16_t>(64 + response * (bright.at(x, y) - 64));
        seeded.emplace(x, y, DefectKind::Dead);
    }
    void stuck(int x, int y, std::uint16_t value) {
        dark.at(x, y) = bright.at(x, y) = value;
        seeded.emplace(x, y, DefectKind::Stuck);
    }
};

Found found(const DefectReport& r) {
    Found out;
    for (const Defect& d : r.defects) out.emplace(d.x, d.y, d.kind);
    return out;
}

DefectParams rggb() {
    DefectParams p;
    p.cfa = Cfa::RGGB;
    p.hotAboveDn = 20;
    p.deadBelowFraction = 0.8;  // the corners are at 0.65 of the centre: only a local level passes them
    return p;
}

}  // namespace

// Every seeded defect and nothing else, though the corners are 35 % darker
// than the centre and the defects sit at the frame's edges and in groups.
TEST(Defects, FindsEachKindWithoutFalseOnesUnderShading) {
    Module m;
    m.hot(10, 10, 25);
    m.hot(0, 0, 400);
    m.hot(127, 95, 60);
    m.dead(50, 30, 0.5);
    m.dead(1, 94, 0.0);  // no response at all: at the dark level in both frames
    m.dead(126, 1, 0.3);
    m.stuck(80, 60, 300);
    m.stuck(33, 77, 0);
    m.stuck(100, 20, 1023);
    const DefectReport r = findDefects(m.dark.view(), m.bright.view(), rggb());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(found(r), m.seeded);
    EXPECT_EQ(r.hot, 3);
    EXPECT_EQ(r.dead, 3);
    EXPECT_EQ(r.stuck, 3);
    EXPECT_TRUE(r.sameChannelClusters.empty());
    EXPECT_TRUE(r.adjacentClusters.empty());
    for (const Defect& d : r.defects) EXPECT_EQ(d.channel, zorv::measure::channelAt(Cfa::RGGB, d.x, d.y));
}

// Same-channel neighbours are two pixels apart on the frame; neighbours of
// different channels are not a cluster.
TEST(Defects, ClustersAreTouchingDefectsOfOneChannelPlane) {
    Module m;
    m.hot(20, 20, 80);  // R, with the R two to the right and the dead R below it
    m.hot(22, 20, 80);
    m.dead(22, 22, 0.1);
    m.hot(61, 40, 80);  // Gr and B side by side: two single defects
    m.hot(61, 41, 80);
    m.dead(91, 71, 0.2);  // B and the B diagonally next to it in its plane
    m.stuck(93, 73, 500);
    const DefectReport r = findDefects(m.dark.view(), m.bright.view(), rggb());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(found(r), m.seeded);
    ASSERT_EQ(r.sameChannelClusters.size(), 2u);
    const DefectCluster& a = r.sameChannelClusters[0];
    EXPECT_EQ(a.channel, 0);
    EXPECT_EQ(a.members.size(), 3u);
    EXPECT_EQ(std::tie(a.left, a.top, a.right, a.bottom), std::make_tuple(20, 20, 22, 22));
    const DefectCluster& b = r.sameChannelClusters[1];
    EXPECT_EQ(b.channel, 3);
    EXPECT_EQ(b.members.size(), 2u);
    EXPECT_EQ(std::tie(b.left, b.top, b.right, b.bottom), std::make_tuple(91, 71, 93, 73));
    for (int i : b.members) EXPECT_EQ(r.defects[i].channel, 3);
    // Side by side on the frame, of two channels: the one adjacent cluster.
    ASSERT_EQ(r.adjacentClusters.size(), 1u);
    const DefectCluster& c = r.adjacentClusters[0];
    EXPECT_EQ(c.channel, -1);
    EXPECT_EQ(std::tie(c.left, c.top, c.right, c.bottom), std::make_tuple(61, 40, 61, 41));
}

// A block of dead pixels is one spot of the frame; per channel it is a
// cluster for each channel with two or more pixels in it.
TEST(Defects, ABlockIsOneAdjacentClusterAndOnePerChannelOfSeveralPixels) {
    struct Case {
        int x, y, width, height;
        std::size_t sameChannel;
    };
    const Case cases[] = {
        {40, 30, 3, 3, 3},  // from R: four R, two Gr, two Gb, one B alone
        {41, 31, 3, 3, 3},  // from B: four B, two Gb, two Gr, one R alone
        {40, 30, 2, 2, 0},  // one of each channel
        {40, 30, 2, 3, 2},  // R and Gr twice each, one Gb and one B
    };
    for (const Case& k : cases) {
        Module m;
        for (int y = k.y; y < k.y + k.height; ++y)
            for (int x = k.x; x < k.x + k.width; ++x) m.dead(x, y, 0.0);
        const DefectReport r = findDefects(m.dark.view(), m.bright.view(), rggb());
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(found(r), m.seeded) << k.x << "," << k.y << " " << k.width << "x" << k.height;
        ASSERT_EQ(r.adjacentClusters.size(), 1u);
        EXPECT_EQ(r.adjacentClusters[0].members.size(), static_cast<std::size_t>(k.width * k.height));
        EXPECT_EQ(r.sameChannelClusters.size(), k.sameChannel) << k.x << "," << k.y << " " << k.width << "x" << k.height;
    }
}

// A pixel that reads the same lit and dark does not respond to light: near
// the dark level it is dead, further than stuckAwayDn from it stuck.
TEST(Defects, TheSameValueLitAndDarkIsStuckOnlyAwayFromTheDarkLevel) {
    struct Case {
        int aboveDark;
        double awayDn;
        DefectKind kind;
    };
    const Case cases[] = {
        {10, 20, DefectKind::Dead}, {-10, 20, DefectKind::Dead}, {30, 20, DefectKind::Stuck},
        {10, 5, DefectKind::Stuck}, {-10, 5, DefectKind::Stuck}, {3, 5, DefectKind::Dead},
    };
    for (const Case& k : cases) {
        Module m;
        const std::uint16_t value = static_cast<std::uint16_t>(m.dark.at(50, 40) + k.aboveDark);
        m.dark.at(50, 40) = m.bright.at(50, 40) = value;
        DefectParams p = rggb();
        p.stuckAwayDn = k.awayDn;
        p.hotAboveDn = 40;  // above the dark level by less: not hot either way
        const DefectReport r = findDefects(m.dark.view(), m.bright.view(), p);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(found(r), (Found{{50, 40, k.kind}})) << k.aboveDark << " DN, away " << k.awayDn;
    }
}

// Filled, a defect pixel reads as its channel's good neighbours do, also
// inside a block where its near neighbours are defects too.
TEST(Defects, FillingReplacesDefectsByTheirChannelsGoodNeighbours) {
    Module m;
    for (int y = 40; y < 43; ++y)
        for (int x = 60; x < 63; ++x) m.dead(x, y, 0.0);
    m.hot(20, 20, 300);
    const DefectReport r = findDefects(m.dark.view(), m.bright.view(), rggb());
    ASSERT_EQ(r.error, "");
    std::vector<std::uint16_t> filled(m.bright.pixels.begin(), m.bright.pixels.end());
    fillDefects(filled, m.bright.width, m.bright.height, Cfa::RGGB, r.defects);
    for (const Defect& d : r.defects) {
        const int x = d.x, y = d.y, w = m.bright.width;
        const double left = filled[y * w + x - 4], right = filled[y * w + x + 4], mine = filled[y * w + x];
        EXPECT_NEAR(mine, (left + right) / 2, 30) << x << "," << y;
    }
    EXPECT_TRUE(findDefects(m.dark.view(), FrameView{filled.data(), m.bright.width, m.bright.height}, rggb())
                    .defects.size() == 1);  // the hot one, from the dark frame
}

// Inside a blemish 30 % deep the neighbourhood is as dark as the pixel:
// nothing there is dead but the dead pixel.
TEST(Defects, ABlemishIsNoDefectButItsDeadPixelIs) {
    Module m({{64, 48, 24, 0.3}});
    m.dead(65, 47, 0.3);
    const DefectReport r = findDefects(m.dark.view(), m.bright.view(), rggb());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(found(r), m.seeded);
}

// Only the frame given is judged: hot pixels (and what is stuck high)
// from a dark frame, dead ones (and what is stuck low) from a bright one.
TEST(Defects, OneFrameAloneFindsWhatItCanShow) {
    Module m;
    m.hot(10, 10, 40);
    m.dead(50, 30, 0.2);
    m.stuck(80, 60, 200);
    const DefectReport fromDark = findDefects(m.dark.view(), FrameView{}, rggb());
    EXPECT_EQ(found(fromDark), (Found{{10, 10, DefectKind::Hot}, {80, 60, DefectKind::Hot}}));
    const DefectReport fromBright = findDefects(FrameView{}, m.bright.view(), rggb());
    EXPECT_EQ(found(fromBright), (Found{{50, 30, DefectKind::Dead}, {80, 60, DefectKind::Dead}}));
}

TEST(Defects, MonoNeighboursAreAdjacentPixels) {
    synthetic::FlatScene s;
    s.width = 64, s.height = 48, s.noiseDn = 1;
    synthetic::Frame bright = synthetic::flatField(s);
    bright.at(30, 20) = bright.at(31, 21) = 64;
    DefectParams p;
    const DefectReport r = findDefects(FrameView{}, bright.view(), p);
    ASSERT_EQ(r.defects.size(), 2u);
    ASSERT_EQ(r.sameChannelClusters.size(), 1u);
    EXPECT_EQ(r.sameChannelClusters[0].members, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.adjacentClusters.size(), 1u);
}

TEST(Defects, MapMarksEachKind) {
    const std::vector<Defect> defects = {{1, 0, DefectKind::Hot, 0, 0, 0},
                                         {2, 1, DefectKind::Dead, 0, 0, 0},
                                         {0, 1, DefectKind::Stuck, 0, 0, 0},
                                         {9, 9, DefectKind::Hot, 0, 0, 0}};
    EXPECT_EQ(defectMap(3, 2, defects), (std::vector<std::uint8_t>{0, 255, 0, 170, 0, 85}));
    EXPECT_STREQ(defectKindName(DefectKind::Stuck), "stuck");
}

TEST(Defects, RefusesInputsItCannotJudge) {
    const std::vector<std::uint16_t> a(64 * 48, 100), b(64 * 40, 100);
    const FrameView fa{a.data(), 64, 48}, fb{b.data(), 64, 40};
    DefectParams even;
    even.medianWindow = 4;
    DefectParams fraction;
    fraction.deadBelowFraction = 1.5;
    struct Case {
        FrameView dark, bright;
        DefectParams params;
        const char* error;
    };
    const Case cases[] = {
        {FrameView{}, FrameView{}, DefectParams{}, "no frame"},
        {fa, fb, DefectParams{}, "dark and bright frames differ in size"},
        {FrameView{a.data(), 1, 1}, FrameView{}, DefectParams{}, "frame smaller than 2 x 2"},
        {fa, fa, even, "median window must be odd and at least 3"},
        {fa, fa, fraction, "dead fraction must lie between 0 and 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(findDefects(c.dark, c.bright, c.params).error, c.error);
}
