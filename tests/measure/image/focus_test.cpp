#include "image/focus.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image/sharpness.h"
#include "synthetic.h"

using zorv::measure::Cfa;
using namespace zorv::measure::image;

TEST(Focus, VertexOfTheParabolaThroughTheBestPointAndItsNeighbours) {
    auto parabola = [](double x) { return 0.3 - 1e-5 * (x - 517.0) * (x - 517.0); };
    const std::vector<double> codes = {600, 400, 450, 500, 530, 700};  // any order, uneven steps
    std::vector<double> sharpness;
    for (double c : codes) sharpness.push_back(parabola(c));
    // The best sample is 530 at 0.29831, with 500 and 600 next to it by code. All points lie on
    // one parabola, so the vertex must come out at 517 although no sample sits there.
    const FocusPeak p = focusPeak(codes, sharpness);
    ASSERT_EQ(p.error, "");
    EXPECT_NEAR(p.code, 517, 1e-9);
    EXPECT_NEAR(p.sharpness, 0.3, 1e-12);
    EXPECT_FALSE(p.atEnd);
}

TEST(Focus, BestAtAnEndOfTheSweepIsThatEnd) {
    const FocusPeak rising = focusPeak({100, 200, 300}, {0.1, 0.2, 0.3});
    EXPECT_EQ(rising.code, 300);
    EXPECT_TRUE(rising.atEnd);
    const FocusPeak falling = focusPeak({100, 200, 300}, {0.3, 0.2, 0.1});
    EXPECT_EQ(falling.code, 100);
    EXPECT_TRUE(falling.atEnd);
    const FocusPeak one = focusPeak({512}, {0.2});
    EXPECT_EQ(one.code, 512);
    // A single point has no neighbour on either side, yet it is not reported as an end.
    EXPECT_FALSE(one.atEnd);
}

// Regions peaking at 500 and 540 with equal curvature: their mean peaks
// halfway.
TEST(Focus, OverRegionsThePeakOfTheMean) {
    const std::vector<double> codes = {460, 480, 500, 520, 540, 560, 580};
    std::vector<std::vector<double>> byRegion(2);
    for (double c : codes) {
        byRegion[0].push_back(0.3 - 1e-5 * (c - 500) * (c - 500));
        byRegion[1].push_back(0.3 - 1e-5 * (c - 540) * (c - 540));
    }
    EXPECT_NEAR(focusPeakOverRegions(codes, byRegion).code, 520, 1e-9);
}

TEST(Focus, RefusesMismatchedSweeps) {
    EXPECT_NE(focusPeak({1, 2}, {0.1}).error, "");
    EXPECT_NE(focusPeak({}, {}).error, "");
    // The second region has one value for two codes.
    EXPECT_NE(focusPeakOverRegions({1, 2}, {{0.1, 0.2}, {0.1}}).error, "");
    EXPECT_NE(focusPeakOverRegions({1, 2}, {}).error, "");
}

// A sweep of edge frames whose blur grows away from code 517, measured by
// the slanted-edge MTF50 as a module test does.
TEST(Focus, PeakOfAMeasuredSweep) {
    std::vector<double> codes, mtf50;
    for (int code = 420; code <= 620; code += 25) {
        synthetic::EdgeScene s;
        s.width = 80, s.height = 144, s.y0 = 72.2;
        // The blur is 0.904 px at code 520, the sample nearest the peak, and 3.05 px at 420.
        s.sigma = std::hypot(0.9, 0.03 * (code - 517));
        s.noiseDn = (s.light - s.dark) / 60;
        s.seed = static_cast<unsigned>(code);
        const EdgeMtf m = slantedEdgeMtf(synthetic::slantedEdge(s).view(), Cfa::Mono, EdgeRegion{8, 8, 64, 128});
        ASSERT_EQ(m.error, "");
        codes.push_back(code);
        mtf50.push_back(m.mtf50);
    }
    const FocusPeak p = focusPeak(codes, mtf50);
    ASSERT_EQ(p.error, "");
    // MTF50 is not a parabola in the code and carries noise, hence the wider tolerance.
    EXPECT_NEAR(p.code, 517, 2);
    EXPECT_FALSE(p.atEnd);
}

// A curve of the lens's own shape (blur and defocus in quadrature), peak at
// 517 between codes 64 apart: the fit over the whole curve finds it, its
// MTF50 and where the defocus equals the lens's blur (1 px / 0.004 px a
// code) exactly.
TEST(Focus, ThroughFocusPeakFitsTheWholeCurve) {
    auto mtf50 = [](double code) { return 0.18739 / std::hypot(1.0, 0.004 * (code - 517)); };
    std::vector<double> codes, values;
    for (double c = 32; c <= 992; c += 64) codes.push_back(c), values.push_back(mtf50(c));
    const FocusPeak fit = throughFocusPeak(codes, values);
    ASSERT_EQ(fit.error, "");
    EXPECT_NEAR(fit.code, 517, 1e-6);
    EXPECT_NEAR(fit.sharpness, 0.18739, 1e-9);
    EXPECT_NEAR(fit.defocusCodes, 250, 1e-6);
    EXPECT_FALSE(fit.atEnd);
}

// Codes in any order, unmeasured points (NaN) left out, and a best code at
// the end of the codes is no peak.
TEST(Focus, ThroughFocusPeakSkipsUnmeasuredAndFlagsTheEnd) {
    auto mtf50 = [](double code) { return 0.2 / std::hypot(1.2, 0.005 * (code - 300)); };
    const std::vector<double> codes = {400, 100, 250, 550, 300, 175, 475};
    std::vector<double> values;
    for (double c : codes) values.push_back(mtf50(c));
    values[3] = std::nan("");
    const FocusPeak p = throughFocusPeak(codes, values);
    ASSERT_EQ(p.error, "");
    EXPECT_NEAR(p.code, 300, 1e-6);
    const FocusPeak end = throughFocusPeak({100, 150, 200, 250}, {mtf50(100), mtf50(150), mtf50(200), mtf50(250)});
    EXPECT_TRUE(end.atEnd);
    EXPECT_EQ(end.code, 250);
    EXPECT_NE(throughFocusPeak({1, 2}, {std::nan(""), std::nan("")}).error, "");
}
