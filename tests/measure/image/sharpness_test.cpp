#include "image/sharpness.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synthetic.h"

using zorv::measure::Cfa;
using zorv::measure::image::EdgeMtf;
using zorv::measure::image::EdgeRegion;
using zorv::measure::image::slantedEdgeMtf;

namespace {

constexpr double kPi = 3.14159265358979323846;

// An edge through the middle of a frame 16 px larger than a region of
// `across` px across the edge and `along` px along it.
struct EdgeSetup {
    synthetic::EdgeScene scene;
    EdgeRegion region;
};

EdgeSetup edgeSetup(double sigma, double angle, bool vertical, Cfa cfa, int along, int across = 64) {
    EdgeSetup s;
    s.scene.sigma = sigma;
    s.scene.angleDeg = angle;
    s.scene.vertical = vertical;
    s.scene.cfa = cfa;
    s.scene.width = (vertical ? across : along) + 16;
    s.scene.height = (vertical ? along : across) + 16;
    s.scene.x0 = s.scene.width / 2.0 - 0.3;
    s.scene.y0 = s.scene.height / 2.0 + 0.2;
    s.region = EdgeRegion{8, 8, s.scene.width - 16, s.scene.height - 16};
    return s;
}

}  // namespace

// The Gaussian's MTF50 is 0.18739 / sigma; with the pixel's aperture in,
// the system's is where their product is 0.5.
TEST(SlantedEdge, Mtf50OfAGaussianSpreadAcrossSigmasAnglesAndLayouts) {
    struct Case {
        double sigma, angle;
        bool vertical;
        Cfa cfa;
        bool darkFirst;
    };
    const Case cases[] = {
        {0.8, 5, true, Cfa::Mono, true},   {1.2, -5, false, Cfa::RGGB, true}, {1.6, 4, true, Cfa::GRBG, false},
        {2.2, 6, false, Cfa::Mono, false}, {3.0, -5, true, Cfa::BGGR, true},  {1.0, 5, false, Cfa::GBRG, false},
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " angle " << c.angle
                                        << (c.vertical ? " vertical" : " horizontal"));
        EdgeSetup s = edgeSetup(c.sigma, c.angle, c.vertical, c.cfa, 128);
        s.scene.darkFirst = c.darkFirst;
        s.scene.noiseDn = (s.scene.light - s.scene.dark) / 60;  // SNR 60
        s.scene.seed = ++seed;
        const double gains[4] = {1.7, 1.0, 0.95, 0.6};  // a grey edge seen through unequal channels
        std::copy(gains, gains + 4, s.scene.gain);
        const synthetic::Frame f = synthetic::slantedEdge(s.scene);
        const EdgeMtf m = slantedEdgeMtf(f.view(), c.cfa, s.region);
        ASSERT_EQ(m.error, "");
        EXPECT_EQ(m.vertical, c.vertical);
        EXPECT_NEAR(m.angleDeg, c.angle, 0.3);
        EXPECT_NEAR(m.mtf50Optics / synthetic::expectedMtf50(c.sigma, c.angle, false), 1, 0.02);
        EXPECT_NEAR(m.mtf50 / synthetic::expectedMtf50(c.sigma, c.angle, true), 1, 0.02);
    }
}

// Noise-free edges on a short region, where the rows repeat few phases of
// the pixel grid (1 / tan 9.5 degrees is 6): the samples of a bin do not
// centre on it, and MTF50 read 1.2 % low there before each bin was read
// at its centre.
TEST(SlantedEdge, Mtf50HoldsAtAnglesWhoseRowsRepeatFewPhases) {
    for (double angle : {3.2, 5.0, 8.0, 9.5, -9.5}) {
        for (double sigma : {1.0, 1.3}) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " angle " << angle);
            const EdgeSetup s = edgeSetup(sigma, angle, true, Cfa::Mono, 48, 48);
            const EdgeMtf m = slantedEdgeMtf(synthetic::slantedEdge(s.scene).view(), Cfa::Mono, s.region);
            ASSERT_EQ(m.error, "");
            EXPECT_NEAR(m.mtf50 / synthetic::expectedMtf50(sigma, angle, true), 1, 0.003);
        }
    }
}

// A lens shading falling 0.15 % a pixel across the edge (a corner of a
// 30 % shading): both sides slope, and MTF50 must hold all the same.
TEST(SlantedEdge, Mtf50UnderAShadingSlopeAcrossTheEdge) {
    for (double slope : {-0.0015, 0.0015}) {
        for (bool darkFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "slope " << slope << (darkFirst ? " dark first" : " light first"));
            EdgeSetup s = edgeSetup(1.6, 5, true, Cfa::RGGB, 128);
            s.scene.darkFirst = darkFirst;
            synthetic::Frame f = synthetic::slantedEdge(s.scene);
            for (int y = 0; y < f.height; ++y)
                for (int x = 0; x < f.width; ++x) {
                    const double lit = (f.at(x, y) - s.scene.black) * (1 + slope * (x - s.scene.x0));
                    f.at(x, y) = static_cast<std::uint16_t>(std::lround(s.scene.black + lit));
                }
            const EdgeMtf m = slantedEdgeMtf(f.view(), Cfa::RGGB, s.region);
            ASSERT_EQ(m.error, "");
            EXPECT_NEAR(m.mtf50Optics / synthetic::expectedMtf50(1.6, 5, false), 1, 0.005);
        }
    }
}

// Defects in the region, a stuck pixel at full scale on either side of the
// edge and a dead one beside it, are left out of the spread: one of them
// moved MTF50 of the simulated module by up to 30 %.
TEST(SlantedEdge, Mtf50WithDefectsInTheRegion) {
    EdgeSetup s = edgeSetup(1.2, 5, true, Cfa::RGGB, 64);
    s.scene.dark = 60, s.scene.light = 300;  // full scale is 3 steps above the light side
    s.scene.noiseDn = (s.scene.light - s.scene.dark) / 60;
    s.scene.seed = 7;
    synthetic::Frame f = synthetic::slantedEdge(s.scene);
    const int x = static_cast<int>(s.scene.x0);
    f.at(x - 3, 20) = 1023;
    f.at(x + 3, 40) = 1023;
    f.at(x + 2, 55) = 0;
    f.at(x - 1, 70) = 900;
    const EdgeMtf m = slantedEdgeMtf(f.view(), Cfa::RGGB, s.region);
    ASSERT_EQ(m.error, "");
    EXPECT_NEAR(m.mtf50Optics / synthetic::expectedMtf50(1.2, 5, false), 1, 0.01);
}

// At SNR 30 a longer edge gathers as many samples (the noise of MTF50 goes
// as one over the root of the edge's length).
TEST(SlantedEdge, Mtf50AtSignalToNoise30) {
    for (double sigma : {0.8, 2.5}) {
        EdgeSetup s = edgeSetup(sigma, 5, true, Cfa::Mono, 640, 112);
        s.scene.noiseDn = (s.scene.light - s.scene.dark) / 30;
        s.scene.seed = 3;
        const EdgeMtf m = slantedEdgeMtf(synthetic::slantedEdge(s.scene).view(), Cfa::Mono, s.region);
        ASSERT_EQ(m.error, "");
        EXPECT_NEAR(m.mtf50Optics * sigma / 0.18739, 1, 0.02) << "sigma " << sigma;
    }
}

TEST(SlantedEdge, ReportsWhereTheEdgeCrossesTheRegionsMiddle) {
    for (bool vertical : {true, false}) {
        EdgeSetup s = edgeSetup(1.0, 5, vertical, Cfa::Mono, 64);
        const EdgeMtf m = slantedEdgeMtf(synthetic::slantedEdge(s.scene).view(), Cfa::Mono, s.region);
        ASSERT_EQ(m.error, "");
        const double t = std::tan(5 * kPi / 180);
        const double midX = s.region.x + (s.region.width - 1) / 2.0, midY = s.region.y + (s.region.height - 1) / 2.0;
        if (vertical) {
            EXPECT_NEAR(m.edgeX, s.scene.x0 + (midY - s.scene.y0) * t, 0.1);
            EXPECT_DOUBLE_EQ(m.edgeY, midY);
        } else {
            EXPECT_DOUBLE_EQ(m.edgeX, midX);
            EXPECT_NEAR(m.edgeY, s.scene.y0 + (midX - s.scene.x0) * t, 0.1);
        }
        ASSERT_FALSE(m.frequency.empty());
        EXPECT_DOUBLE_EQ(m.frequency.front(), 0);
        EXPECT_NEAR(m.frequency.back(), 1, 0.02);
        EXPECT_NEAR(m.mtf.front(), 1, 1e-9);
    }
}

TEST(SlantedEdge, RefusesRegionsItCannotMeasure) {
    EdgeSetup upright = edgeSetup(1.0, 0, true, Cfa::Mono, 64);
    const synthetic::Frame straight = synthetic::slantedEdge(upright.scene);
    EdgeSetup slanted = edgeSetup(1.0, 5, true, Cfa::Mono, 64);
    const synthetic::Frame edge = synthetic::slantedEdge(slanted.scene);
    synthetic::EdgeScene flatScene = slanted.scene;
    flatScene.light = flatScene.dark;
    const synthetic::Frame flat = synthetic::slantedEdge(flatScene);
    struct Case {
        const synthetic::Frame* frame;
        EdgeRegion region;
        const char* error;
    };
    const Case cases[] = {
        {&edge, {40, 40, 64, 64}, "region outside the frame"},
        {&edge, {-1, 8, 64, 64}, "region outside the frame"},
        {&edge, {8, 8, 6, 64}, "region smaller than 8 x 8"},
        {&flat, {8, 8, 64, 64}, "no edge: the region has one level"},
        {&straight, {8, 8, 64, 64}, "edge too close to the pixel grid: tilt it a few degrees"},
    };
    for (const Case& c : cases) EXPECT_EQ(slantedEdgeMtf(c.frame->view(), Cfa::Mono, c.region).error, c.error);
}
