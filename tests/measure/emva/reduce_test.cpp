// The reductions of pairs and stacks, on frames small enough to sum by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "emva/reduce.h"

namespace zorv::measure::emva {
namespace {

// Feeds tiny frames to the pair and stack reductions and compares sums, variances and noise with
// hand-worked numbers or with a plain double-precision calculation. Frames are vectors wrapped in
// a view that only points into them, so a vector must outlive its view. A pair is reduced in one
// call, while a stack takes frames one at a time through add and is then asked for its sums or
// statistics per channel. Several inputs sit at full scale to show that the integer sums neither
// wrap nor round.
FrameView view(const std::vector<std::uint16_t>& f, int width, int height) { return {f.data(), width, height}; }

TEST(EmvaPair, SumsEachBayerChannelApart) {
    // GRBG: Gr at even columns of even rows, R odd columns; B even columns of odd rows, Gb odd.
    const std::vector<std::uint16_t> a = {10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<std::uint16_t> b = {12, 20, 29, 44, 50, 61, 70, 80};
    const auto s = reducePair(view(a, 4, 2), view(b, 4, 2), Cfa::GRBG);
    // Results come in the order R, Gr, Gb, B whatever the mosaic, so index 1 below is Gr.
    ASSERT_EQ(s.size(), 4u);
    struct Expected { std::uint64_t sumA, sumB, squares; };
    const Expected expected[4] = {{60, 64, 16}, {40, 41, 5}, {140, 141, 1}, {120, 120, 0}};  // R Gr Gb B
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s[c].pixels, 2u);
        EXPECT_EQ(s[c].sumA, expected[c].sumA) << c;
        EXPECT_EQ(s[c].sumB, expected[c].sumB) << c;
        EXPECT_EQ(s[c].sumSquaredDifference, expected[c].squares) << c;
    }
    // Gr: A 10, 30 and B 12, 29: mean 81/4; variance 5/4 - (20 - 20.5)^2 / 2.
    EXPECT_DOUBLE_EQ(s[1].mean(), 20.25);
    // The squared differences are divided by twice the pixel count, as a difference of two frames
    // carries the noise twice. Half the squared difference of the means, 0.125, comes off so that
    // a brightness shift between the frames does not count as noise.
    EXPECT_DOUBLE_EQ(s[1].variance(), 1.125);
    EXPECT_DOUBLE_EQ(s[1].noise(), std::sqrt(1.125));
}

TEST(EmvaPair, MonoRowsLongerThanTheVectorLanesAndFullScale) {
    // 37 columns: lanes and a remainder; the largest difference a 16-bit pair can have.
    std::vector<std::uint16_t> a(37 * 3, 65535), b(37 * 3, 0);
    // One equal pixel makes sumB nonzero and leaves 110 of the 111 pixels with a difference.
    b[5] = 65535;
    const auto s = reducePair(view(a, 37, 3), view(b, 37, 3), Cfa::Mono);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].pixels, 111u);
    EXPECT_EQ(s[0].sumA, 111u * 65535u);
    EXPECT_EQ(s[0].sumB, 65535u);
    // The 64-bit factor comes first so that the whole product is computed in 64 bits; it is far
    // above what 32 bits hold.
    EXPECT_EQ(s[0].sumSquaredDifference, std::uint64_t{110} * 65535u * 65535u);
}

TEST(EmvaPair, RejectsMismatchedOrOddFrames) {
    const std::vector<std::uint16_t> f(12, 1);
    // Both views have 12 pixels, so comparing only the pixel count would let this pair through.
    EXPECT_THROW(reducePair(view(f, 4, 3), view(f, 3, 4), Cfa::Mono), std::invalid_argument);
    // Three rows cannot be divided into 2 x 2 Bayer tiles; the same frame is fine as Mono.
    EXPECT_THROW(reducePair(view(f, 4, 3), view(f, 4, 3), Cfa::RGGB), std::invalid_argument);
    EXPECT_NO_THROW(reducePair(view(f, 4, 3), view(f, 4, 3), Cfa::Mono));
}

// The stack statistics straight from their definitions, in doubles, for comparison.
SpatialStats direct(const std::vector<std::vector<std::uint16_t>>& frames, int n, int m) {
    const double l = static_cast<double>(frames.size()), p = n * m;
    std::vector<double> mean(static_cast<std::size_t>(n * m), 0), var(mean.size(), 0);
    for (std::size_t i = 0; i < mean.size(); ++i) {
        // The mean of a pixel must be complete before its deviations are summed, hence two passes
        // over the frames.
        for (const auto& f : frames) mean[i] += f[i] / l;
        for (const auto& f : frames) var[i] += (f[i] - mean[i]) * (f[i] - mean[i]) / (l - 1);
    }
    SpatialStats s;
    for (std::size_t i = 0; i < mean.size(); ++i) {
        s.mean += mean[i] / p;
        s.temporalVariance += var[i] / p;
    }
    for (double v : mean) s.measuredVariance += (v - s.mean) * (v - s.mean) / (p - 1);
    // The average of l frames still carries 1 / l of the temporal noise, which would otherwise
    // count as spatial variance.
    s.variance = s.measuredVariance - s.temporalVariance / l;
    for (int x = 0; x < n; ++x) {
        double c = 0;
        for (int y = 0; y < m; ++y) c += mean[y * n + x] / m;
        // Column and row averages divide by their number, n or m, whereas the measured variance
        // above divides by p - 1.
        s.columnAverageVariance += (c - s.mean) * (c - s.mean) / n;
    }
    for (int y = 0; y < m; ++y) {
        double r = 0;
        for (int x = 0; x < n; ++x) r += mean[y * n + x] / n;
        s.rowAverageVariance += (r - s.mean) * (r - s.mean) / m;
    }
    // A column average covers m pixels in l frames, so the temporal noise left in it is divided by
    // l * m; for a row it is l * n.
    s.columnAverageVariance -= s.temporalVariance / (l * m);
    s.rowAverageVariance -= s.temporalVariance / (l * n);
    return s;
}

TEST(EmvaStack, StatisticsMatchTheirDefinitions) {
    const int n = 5, m = 4;
    std::vector<std::vector<std::uint16_t>> frames;
    // A fixed seed gives the same frames on every run.
    std::uint32_t state = 7;
    for (int f = 0; f < 4; ++f) {
        std::vector<std::uint16_t> frame(n * m);
        for (int i = 0; i < n * m; ++i) {
            state = state * 1103515245u + 12345u;
            // Adds a ramp of 7 per column and 3 per row, so that the column and row parts are not
            // zero. The noise is the top four bits of the state, 0 to 15, because the low bits of
            // such a generator repeat quickly.
            frame[i] = static_cast<std::uint16_t>(1000 + 7 * (i % n) + 3 * (i / n) + (state >> 28));
        }
        frames.push_back(frame);
    }
    StackReducer stack(n, m, Cfa::Mono);
    for (const auto& f : frames) stack.add(view(f, n, m));
    const SpatialStats got = stack.stats(0), want = direct(frames, n, m);
    EXPECT_EQ(got.frames, 4);
    EXPECT_NEAR(got.mean, want.mean, 1e-9);
    EXPECT_NEAR(got.temporalVariance, want.temporalVariance, 1e-9);
    EXPECT_NEAR(got.measuredVariance, want.measuredVariance, 1e-9);
    EXPECT_NEAR(got.variance, want.variance, 1e-9);
    EXPECT_NEAR(got.columnAverageVariance, want.columnAverageVariance, 1e-9);
    EXPECT_NEAR(got.rowAverageVariance, want.rowAverageVariance, 1e-9);
    // This is 20 - 4 - 5 = 11 here, and would be 0 for a 2 x 2 plane. The three expressions below
    // split the variance without remainder: pixel, column and row parts add up to it.
    const double d = m * n - m - n;
    EXPECT_NEAR(got.pixelVariance, (m * n / d) * (want.variance - want.columnAverageVariance - want.rowAverageVariance),
                1e-9);
    EXPECT_NEAR(got.columnVariance,
                ((m * n - m) / d) * want.columnAverageVariance - (n / d) * (want.variance - want.rowAverageVariance),
                1e-9);
    EXPECT_NEAR(got.rowVariance,
                ((m * n - n) / d) * want.rowAverageVariance - (m / d) * (want.variance - want.columnAverageVariance),
                1e-9);
    EXPECT_NEAR(stack.temporalNoise(0), std::sqrt(want.temporalVariance), 1e-9);
}

TEST(EmvaStack, HundredsOfFullScaleFramesStayExact) {
    // 300 frames of 65535 and one pixel at 0: the sums pass 32 bits per
    // channel and the squares 64 bits, yet the noise is exactly none.
    std::vector<std::uint16_t> frame(4 * 4, 65535);
    // Index 5 is row 1, column 1, an R site in BGGR, so it becomes the first pixel of the R plane
    // and leaves the other channels flat.
    frame[5] = 0;
    StackReducer stack(4, 4, Cfa::BGGR);
    for (int i = 0; i < 300; ++i) stack.add(view(frame, 4, 4));
    const Plane r = stack.sums(0);  // R, at (1, 1) in BGGR
    ASSERT_EQ(r.width, 2);
    ASSERT_EQ(r.height, 2);
    EXPECT_EQ(r.values[0], 0u);
    EXPECT_EQ(r.values[1], 300u * 65535u);
    const SpatialStats s = stack.stats(0);
    // Compared exactly, since identical frames must give zero and not a small rounding residue.
    EXPECT_EQ(s.temporalVariance, 0);
    EXPECT_DOUBLE_EQ(s.mean, 65535 * 0.75);
    // With three of four pixels at full scale the population variance is 65535^2 * 0.75 * 0.25;
    // the factor 4 / 3 turns it into the sample variance.
    EXPECT_DOUBLE_EQ(s.measuredVariance, 65535.0 * 65535.0 * 0.75 * 0.25 * 4 / 3);
    EXPECT_EQ(stack.stats(3).measuredVariance, 0);
    EXPECT_EQ(stack.mean(3), 65535);
}

TEST(EmvaStack, AFullStackOfFullScaleFramesStaysExact) {
    // 65537 frames of 65535: each sum is 2^32 - 1, and a row's squares pass 64 bits.
    const std::vector<std::uint16_t> frame(2 * 2, 65535);
    StackReducer stack(2, 2, Cfa::Mono);
    for (int i = 0; i < 65537; ++i) stack.add(view(frame, 2, 2));
    // One more full-scale frame would take the sums past 32 bits, so add must refuse it. The next
    // check also shows that the refused frame left the sums as they were.
    EXPECT_THROW(stack.add(view(frame, 2, 2)), std::length_error);
    EXPECT_EQ(stack.sums(0).values[3], 0xFFFFFFFFu);
    const SpatialStats s = stack.stats(0);
    EXPECT_EQ(s.mean, 65535);
    EXPECT_EQ(s.measuredVariance, 0);
    EXPECT_EQ(s.temporalVariance, 0);
    EXPECT_EQ(s.rowAverageVariance, 0);
}

TEST(EmvaStack, MeanImageLessAnother) {
    const Plane bright{2, 1, {300, 90}}, dark{2, 1, {20, 40}};
    EXPECT_EQ(meanImage(bright, 3), (std::vector<double>{100, 30}));
    // Each stack is divided by its own frame count before subtracting: 300 / 3 - 20 / 4 = 95 and
    // 90 / 3 - 40 / 4 = 20.
    EXPECT_EQ(meanImage(bright, 3, &dark, 4), (std::vector<double>{95, 20}));
}

TEST(EmvaStack, RejectsAFrameOfAnotherSizeAndTooFewFrames) {
    StackReducer stack(4, 2, Cfa::Mono);
    const std::vector<std::uint16_t> f(8, 3);
    // The pixel count of 8 agrees, but width and height are swapped.
    EXPECT_THROW(stack.add(view(f, 2, 4)), std::invalid_argument);
    stack.add(view(f, 4, 2));
    // Only one frame has been accepted, and the temporal variance divides by the number of frames
    // less one, so at least two are needed.
    EXPECT_THROW(stack.stats(0), std::logic_error);
    EXPECT_THROW(StackReducer(3, 2, Cfa::RGGB), std::invalid_argument);
}

}  // namespace
}  // namespace zorv::measure::emva
