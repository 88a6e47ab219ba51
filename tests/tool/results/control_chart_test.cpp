#include "results/control_chart.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zorvcap::results;

namespace {

struct RuleCase {
    const char* what;
    std::vector<double> points;  // centre 0, sigma 1
    std::vector<std::pair<size_t, int>> expected;
};

TEST(ControlChart, WesternElectricRulesFlagTheLastPointOfTheirWindow) {
    const RuleCase cases[] = {
        {"one beyond 3 sigma, either side", {0, 0, 3.5, 0, -3.2}, {{2, 1}, {4, 1}}},
        {"exactly 3 sigma is no violation", {3, -3}, {}},
        {"two of three beyond 2 sigma", {0, 2.5, 0, 2.5}, {{3, 2}}},
        {"two of three, but on opposite sides", {2.5, 0, -2.5, 0.1}, {}},
        {"the last point must itself be beyond", {0, 2.5, 2.5, 0}, {{2, 2}}},
        {"four of five beyond 1 sigma", {1.5, 1.5, 0, 1.5, 1.5}, {{4, 3}}},
        {"four of five below", {-1.5, -1.5, -1.5, 0.5, -1.5}, {{4, 3}}},
        {"seven on one side is not yet a run", std::vector<double>(7, 0.5), {}},
        {"eight on one side", std::vector<double>(9, -0.5), {{7, 4}, {8, 4}}},
    };
    for (const RuleCase& c : cases) {
        std::vector<std::pair<size_t, int>> got;
        for (const Violation& v : westernElectric(c.points, 0, 1)) got.emplace_back(v.index, v.rule);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(ControlChart, RulesBreakTogetherOnAJump) {
    std::vector<double> p(8, 1.2);
    p.push_back(3.4);
    std::vector<std::pair<size_t, int>> got;
    for (const Violation& v : westernElectric(p, 0, 1)) got.emplace_back(v.index, v.rule);
    std::vector<std::pair<size_t, int>> expected{{4, 3}, {5, 3}, {6, 3}, {7, 3}, {7, 4}, {8, 1}, {8, 3}, {8, 4}};
    EXPECT_EQ(got, expected);
}

TEST(ControlChart, IndividualsSigmaIsTheAverageMovingRangeOver1128) {
    ControlChart c = individualsChart({1, 3, 2, 4});
    EXPECT_DOUBLE_EQ(c.centre, 2.5);
    EXPECT_DOUBLE_EQ(c.rangeCentre, 5.0 / 3);
    EXPECT_DOUBLE_EQ(c.sigma, 5.0 / 3 / 1.128);
    EXPECT_DOUBLE_EQ(c.ucl, 2.5 + 3 * c.sigma);
    EXPECT_EQ(c.ranges, (std::vector<double>{2, 1, 2}));
    EXPECT_DOUBLE_EQ(c.rangeUcl, 3.267 * 5.0 / 3);
    EXPECT_DOUBLE_EQ(c.rangeLcl, 0);
    EXPECT_EQ(individualsChart({}).points.size(), 0u);
}

TEST(ControlChart, XbarChartsMeanSubgroupsAndDropAShortLastOne) {
    ControlChart c = xbarRChart({1, 3, 2, 4, 5, 5, 9}, 2);
    EXPECT_EQ(c.points, (std::vector<double>{2, 3, 5}));
    EXPECT_DOUBLE_EQ(c.rangeCentre, 4.0 / 3);
    EXPECT_DOUBLE_EQ(c.sigma, 4.0 / 3 / (1.128 * std::sqrt(2.0)));
    EXPECT_DOUBLE_EQ(c.centre, 10.0 / 3);
    EXPECT_EQ(c.ranges, (std::vector<double>{2, 2, 0}));
    ControlChart seven = xbarRChart({0, 1, 2, 3, 4, 5, 6}, 7);
    EXPECT_DOUBLE_EQ(seven.rangeLcl, 0.076 * 6);
    EXPECT_DOUBLE_EQ(seven.rangeUcl, 1.924 * 6);
    EXPECT_THROW(xbarRChart({1, 2}, 1), std::invalid_argument);
    EXPECT_THROW(xbarRChart({1, 2}, 11), std::invalid_argument);
}

}  // namespace
