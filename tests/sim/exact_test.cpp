// The simulator's own mathematics against the C runtime's: the frames use
// only these, so they must be right as well as the same everywhere.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/physics/exact.h"

namespace {

using namespace zorvsim::physics;

TEST(ExactMath, ExponentialMatchesTheRuntimeToTheLastBits) {
    for (double x : {-700.0, -300.5, -16.0, -1.0, -1e-9, 0.0, 0.3, 0.6931471805599453, 1.0, 12.25, 709.0})
        EXPECT_NEAR(expExact(x) / std::exp(x), 1, 4e-15) << x;
    EXPECT_EQ(expExact(-800), 0);
    EXPECT_TRUE(std::isinf(expExact(1e300)));
    EXPECT_DOUBLE_EQ(exp2Exact(1.5), std::sqrt(8.0));
}

TEST(ExactMath, NormalDistributionAndQuantileAgreeWithErfc) {
    for (double x : {-8.0, -4.3, -2.0, -0.5, 0.0, 0.25, 1.0, 3.0, 6.0}) {
        double expected = 0.5 * std::erfc(-x / std::sqrt(2.0));
        EXPECT_NEAR(normalCdf(x), expected, 1e-15 + 1e-12 * expected) << x;
    }
    for (double p : {1e-6, 0.001, 0.1, 0.5, 0.7, 0.999}) EXPECT_NEAR(normalCdf(normalQuantile(p)), p, 1e-13 * (1 + p)) << p;
    EXPECT_EQ(normalQuantile(0.5), 0);
}

TEST(ExactMath, SineAndCosineOfSmallAngles) {
    for (double x : {-1.5707963267948966, -0.5, 0.0, 0.08726646259971647, 1.0, 1.5707963267948966}) {
        EXPECT_NEAR(sinSmall(x), std::sin(x), 1e-15) << x;
        EXPECT_NEAR(cosSmall(x), std::cos(x), 1e-15) << x;
    }
}

}  // namespace
