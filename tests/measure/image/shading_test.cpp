#include "image/shading.h"

#include <gtest/gtest.h>

#include "synthetic.h"

using zorv::measure::Cfa;
using namespace zorv::measure::image;

namespace {

// The truth of a window: the scene's shading averaged over the channel's
// pixels in it.
double windowShading(const synthetic::FlatScene& s, int channel, int x0, int y0, int w) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y0 + w; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (zorv::measure::channelAt(s.cfa, x, y) == channel) sum += synthetic::shadingAt(s, channel, x, y), ++n;
    return sum / n;
}

}  // namespace

TEST(Shading, CornerRatiosAndOpticalCentrePerChannel) {
    struct Case {
        synthetic::Shape shape;
        double cx, cy;
        Cfa cfa;
    };
    const Case cases[] = {
        {synthetic::Shape::Quadratic, 100.3, 58.6, Cfa::RGGB},
        {synthetic::Shape::Natural, 88.0, 70.2, Cfa::GBRG},
        {synthetic::Shape::Natural, 95.5, 63.5, Cfa::Mono},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.cx << ", " << c.cy);
        synthetic::FlatScene s;
        s.width = 192, s.height = 128, s.cfa = c.cfa, s.shape = c.shape, s.centreX = c.cx, s.centreY = c.cy;
        s.signal = 800, s.noiseDn = 1.5, s.seed = 4;
        const double gain[4] = {0.8, 1.0, 1.0, 0.7}, falloff[4] = {0.3, 0.25, 0.22, 0.2};
        std::copy(gain, gain + 4, s.gain);
        std::copy(falloff, falloff + 4, s.falloff);
        ShadingParams p;
        p.cfa = c.cfa, p.blackDn = 64, p.windowPx = 16, p.gridPx = 16;
        const ShadingReport r = measureShading(synthetic::flatField(s).view(), p);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.channels.size(), static_cast<std::size_t>(zorv::measure::channelCount(c.cfa)));
        const int x0[4] = {0, 176, 0, 176}, y0[4] = {0, 0, 112, 112};
        for (int ch = 0; ch < zorv::measure::channelCount(c.cfa); ++ch) {
            const ChannelShading& m = r.channels[ch];
            const double centre = windowShading(s, ch, 88, 56, 16);
            double mean = 0;
            for (int k = 0; k < 4; ++k) {
                const double expected = windowShading(s, ch, x0[k], y0[k], 16) / centre;
                EXPECT_NEAR(m.corner[k], expected, 0.005) << "channel " << ch << " corner " << k;
                mean += expected / 4;
            }
            EXPECT_NEAR(m.cornerRatio, mean, 0.005);
            EXPECT_TRUE(m.centreFound);
            EXPECT_NEAR(m.centreX, c.cx, 2.0) << "channel " << ch;
            EXPECT_NEAR(m.centreY, c.cy, 2.0) << "channel " << ch;
        }
        EXPECT_NEAR(r.offsetX, c.cx - 95.5, 2.0);
        EXPECT_NEAR(r.offsetY, c.cy - 63.5, 2.0);
    }
}

// A vignetting with a strong rho^4 part pulls a quadratic fit over lopsided
// blocks off the centre by most of a pixel; the refit on blocks placed
// symmetrically about it does not.
TEST(Shading, CentreOfAStrongVignettingFarOffCentre) {
    for (double offset : {7.0, 15.0, 25.0}) {
        synthetic::FlatScene s;
        s.width = 192, s.height = 128, s.shape = synthetic::Shape::Natural, s.falloff[0] = 0.4;
        s.centreX = 95.5 + offset, s.centreY = 63.5 - offset / 2, s.noiseDn = 1.5, s.seed = 4;
        ShadingParams p;
        p.blackDn = 64, p.windowPx = 16, p.gridPx = 16;
        const ShadingReport r = measureShading(synthetic::flatField(s).view(), p);
        ASSERT_TRUE(r.centreFound);
        EXPECT_NEAR(r.centreX, s.centreX, 0.3) << "offset " << offset;
        EXPECT_NEAR(r.centreY, s.centreY, 0.3) << "offset " << offset;
    }
}

// Defects in the windows: a stuck pixel at full scale among a window's 64
// pixels of its channel would lift that corner by about 1 %, a dead one
// lower it by 1.6 %; the windows leave them out.
TEST(Shading, DefectsInTheWindowsDoNotMoveTheRatios) {
    synthetic::FlatScene s;
    s.width = 192, s.height = 128, s.cfa = Cfa::RGGB, s.signal = 600, s.noiseDn = 1.5, s.seed = 4;
    s.centreX = 100.3, s.centreY = 58.6, s.falloff[0] = s.falloff[1] = s.falloff[2] = s.falloff[3] = 0.3;
    const synthetic::Frame clean = synthetic::flatField(s);
    synthetic::Frame flat = clean;
    flat.at(2, 2) = 1023;      // R, top left window
    flat.at(181, 4) = 64;      // Gr, top right window: dead
    flat.at(182, 115) = 1023;  // Gb, bottom right window
    flat.at(97, 64) = 900;     // Gb, centre window: hot
    flat.at(96, 66) = 64;      // R, centre window: dead
    ShadingParams p;
    p.cfa = Cfa::RGGB, p.blackDn = 64, p.windowPx = 16, p.gridPx = 16;
    const ShadingReport want = measureShading(clean.view(), p), got = measureShading(flat.view(), p);
    ASSERT_EQ(got.error, "");
    for (int ch = 0; ch < 4; ++ch)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got.channels[ch].corner[k], want.channels[ch].corner[k], 0.001) << "channel " << ch << " corner " << k;
    EXPECT_NEAR(got.centreX, want.centreX, 0.2);
    EXPECT_NEAR(got.centreY, want.centreY, 0.2);
}

// A blemish as large as a block darkens that block by a fifth: left in
// the fit it pulls the centre off by pixels.
TEST(Shading, ABlemishDoesNotPullTheCentre) {
    for (double bx : {60.0, 130.0}) {
        synthetic::FlatScene s;
        s.width = 192, s.height = 128, s.cfa = Cfa::RGGB, s.signal = 600, s.noiseDn = 1.5, s.seed = 4;
        s.centreX = 100.3, s.centreY = 58.6, s.falloff[0] = s.falloff[1] = s.falloff[2] = s.falloff[3] = 0.3;
        s.blemishes = {{bx, 44, 18, 0.25}};
        ShadingParams p;
        p.cfa = Cfa::RGGB, p.blackDn = 64, p.windowPx = 16, p.gridPx = 16;
        const ShadingReport r = measureShading(synthetic::flatField(s).view(), p);
        ASSERT_TRUE(r.centreFound);
        EXPECT_NEAR(r.centreX, s.centreX, 0.5) << "blemish at " << bx;
        EXPECT_NEAR(r.centreY, s.centreY, 0.5) << "blemish at " << bx;
    }
}

TEST(Shading, AFlatFieldHasNoCentre) {
    synthetic::FlatScene s;
    s.width = 128, s.height = 96;
    ShadingParams p;
    p.blackDn = 64;
    const ShadingReport r = measureShading(synthetic::flatField(s).view(), p);
    ASSERT_EQ(r.error, "");
    EXPECT_DOUBLE_EQ(r.channels[0].cornerRatio, 1.0);
    EXPECT_FALSE(r.centreFound);
}

TEST(Shading, RefusesAFrameSmallerThanItsWindows) {
    synthetic::FlatScene s;
    s.width = 60, s.height = 40;
    ShadingParams p;  // 32 px windows
    EXPECT_EQ(measureShading(synthetic::flatField(s).view(), p).error, "frame smaller than two windows across");
}
