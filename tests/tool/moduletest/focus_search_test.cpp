#include "moduletest/focus_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/focus.h"

namespace mt = zorvcap::moduletest;

namespace {

// A lens of sigma 1 px at its best code, its blur growing 0.004 px a code:
// the defocus equals the lens's own blur 250 codes either side.
struct Lens {
    double best;
    int calls = 0;
    std::vector<double> at(unsigned code) {
        ++calls;
        return {0.18739 / std::hypot(1.0, 0.004 * (code - best))};
    }
};

mt::FocusSweep autoSearch() {
    mt::FocusSweep s;
    s.from = 0, s.to = 1023, s.step = 128;
    s.search = mt::FocusSearch::Auto;
    s.regions = {"centre"};
    return s;
}

std::vector<double> codesOf(const std::vector<zorvcap::results::FocusCurve::Point>& points) {
    std::vector<double> codes;
    for (const auto& p : points) codes.push_back(p.code);
    return codes;
}

}  // namespace

// After the coarse steps the auto-focus measures a code either side of
// the fitted peak at the same distance, s0 / k where the travel allows
// (there the curve's slope tells the peak best), nothing at the peak
// itself, each code once; where an end of the travel shortens the pair,
// a second pair about the peak fitted again.
TEST(FocusSearch, AutoEndsWithCodesEitherSideOfThePeakAtOneDistance) {
    struct Case {
        double best;
        std::vector<double> after;  // the codes tried after the coarse ones
    };
    const Case cases[] = {
        {517.0, {267, 767}},
        {300.0, {50, 550}},
        {100.0, {1, 200, 2, 199}},  // 0 and then 1 tried already: the next towards the peak
        {930.0, {837, 1022, 838, 1021}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "best " << c.best);
        Lens lens{c.best};
        const auto points = mt::searchFocus(autoSearch(), [&](unsigned code) { return lens.at(code); });
        const std::vector<double> codes = codesOf(points);
        ASSERT_EQ(codes.size(), 9 + c.after.size());  // 0, 128, ... 896, 1023, then those
        EXPECT_EQ(lens.calls, static_cast<int>(codes.size()));
        EXPECT_EQ(std::vector<double>(codes.begin() + 9, codes.end()), c.after);
        std::vector<double> mtf50;
        for (const auto& p : points) mtf50.push_back(p.mtf50[0]);
        EXPECT_NEAR(zorv::measure::image::throughFocusPeak(codes, mtf50).code, c.best, 1e-6);
    }
}

// A best code beyond the travel leaves the coarse steps alone: no peak to
// bracket.
TEST(FocusSearch, AutoStopsAtTheCoarseStepsWhenTheBestIsAtAnEnd) {
    Lens lens{1200};
    const auto points = mt::searchFocus(autoSearch(), [&](unsigned code) { return lens.at(code); });
    EXPECT_EQ(points.size(), 9u);
    EXPECT_EQ(points.back().code, 1023);
}
