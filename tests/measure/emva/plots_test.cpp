// Histogram binning, the high-pass, the transform and the spectrograms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "emva/fft.h"
#include "emva/plots.h"

namespace zorv::measure::emva {
namespace {

// Checks the data behind the plots: histograms with their normal model, the box high-pass, the
// Fourier transform, the spectrograms and the profiles. Inputs are small enough to count by hand,
// or are pure cosines whose spectrum is known in closed form. The transform is compared with a
// directly summed one, so the spectrogram expectations can rest on its sign and scale.
constexpr double kPi = 3.14159265358979323846;

TEST(EmvaHistogram, NarrowRangeHasOneValueABin) {
    // The range q is 7 - 3 = 4, giving Q = 5 bins; the values 5 and 6 do not occur but keep their
    // bins with a count of zero.
    const Histogram h = histogram(std::vector<std::int64_t>{3, 3, 4, 7});
    EXPECT_EQ(h.bins, (std::vector<double>{3, 4, 5, 6, 7}));
    EXPECT_EQ(h.values, (std::vector<double>{2, 1, 0, 0, 1}));
    // Model: (q / Q) P / (sqrt(2 pi) sigma) exp(-(e - mu)^2 / 2 sigma^2), population sigma.
    const double mu = 4.25, sigma = std::sqrt(2.6875);
    for (std::size_t k = 0; k < h.bins.size(); ++k)
        EXPECT_NEAR(h.model[k],
                    (4.0 / 5.0) * 4 / (std::sqrt(2 * kPi) * sigma) *
                        std::exp(-(h.bins[k] - mu) * (h.bins[k] - mu) / (2 * sigma * sigma)),
                    1e-12);
}

TEST(EmvaHistogram, WideRangeSharesBinsOfEqualWidth) {
    // q = 1000: width floor(1000 / 256) + 1 = 4, floor(1000 / 4) + 1 = 251 bins.
    const Histogram h = histogram(std::vector<std::int64_t>{-500, 500, 499, -496, -497, -493});
    ASSERT_EQ(h.bins.size(), 251u);
    EXPECT_EQ(h.bins[0], -500);
    EXPECT_EQ(h.bins[1], -496);
    EXPECT_EQ(h.bins[250], 500);
    // The bin is the offset from the minimum divided by 4, rounded down: -497 gives 3 / 4 = 0 and
    // -493 gives 7 / 4 = 1.
    EXPECT_EQ(h.values[0], 2);    // -500, -497
    EXPECT_EQ(h.values[1], 2);    // -496, -493
    EXPECT_EQ(h.values[249], 1);  // 499 in [496, 500)
    EXPECT_EQ(h.values[250], 1);  // the maximum
    // 256 distinct values still get one bin each; 257 do not.
    std::vector<std::uint32_t> z(256);
    for (std::uint32_t i = 0; i < 256; ++i) z[i] = 1000 + i;
    EXPECT_EQ(histogram(z).bins.size(), 256u);
    // Raises q from 255 to 256, so the width becomes floor(256 / 256) + 1 = 2 and the count
    // floor(256 / 2) + 1 = 129.
    z.push_back(1256);
    EXPECT_EQ(histogram(z).bins.size(), 129u);  // width 2
}

TEST(EmvaHistogram, AccumulatedCountsFromTheTopAsPercent) {
    Histogram h = histogram(std::vector<std::int64_t>{3, 3, 4, 7});
    // Works in place. Summed from the top, the counts 2, 1, 0, 0, 1 become 4, 2, 1, 1, 1, then
    // percent of the 4 pixels.
    accumulate(h, 4);
    EXPECT_EQ(h.values, (std::vector<double>{100, 50, 25, 25, 25}));
}

TEST(EmvaHighPass, SubtractsTheBoxAndCropsTwoPixels) {
    std::vector<std::int64_t> d(6 * 5, 10);
    d[2 * 6 + 2] = 11;  // (2, 2)
    const std::vector<std::int64_t> z = highPass5x5(d, 6, 5);
    // Two pixels go at each border, leaving (6 - 4) * (5 - 4) = 2 values.
    ASSERT_EQ(z.size(), 2u);
    // The result is 25 times the pixel less the box sum, which keeps it an integer: 24 at the
    // raised pixel and -1 at its neighbour, whose box contains it too.
    EXPECT_EQ(z[0], 25 * 11 - (250 + 1));
    EXPECT_EQ(z[1], 25 * 10 - (250 + 1));
    EXPECT_TRUE(highPass5x5(d, 4, 5).empty());
}

TEST(EmvaFft, MatchesThePlainTransformForAnyLength) {
    // The lengths cover 1, powers of two, products of small primes, and the primes 97 and 541,
    // which cannot be split into shorter transforms.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 15u, 16u, 60u, 97u, 540u, 541u, 960u, 1080u}) {
        std::vector<std::complex<double>> in(n), out(n);
        for (std::size_t j = 0; j < n; ++j) {
            const double x = static_cast<double>(j);
            in[j] = {std::sin(0.37 * x + 1), std::cos(1.3 * x * x)};
        }
        Fft(n).transform(in.data(), out.data());
        double worst = 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0;
            // Taking j * k modulo n leaves the factor unchanged, as it repeats every n, and keeps
            // the angle within one turn so that the reference loses no precision.
            for (std::size_t j = 0; j < n; ++j)
                sum += in[j] * std::polar(1.0, -2 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n));
            worst = std::max(worst, std::abs(sum - out[k]));
        }
        // The output is not normalized, so its size and rounding error grow with n; the tolerance
        // grows along.
        EXPECT_LT(worst, 1e-9 * static_cast<double>(n)) << n;
    }
}

TEST(EmvaSpectrogram, ACosineAlongRowsPeaksAtItsFrequency) {
    const int w = 16, h = 5;
    std::vector<double> image(w * h);
    // Three whole periods fit into the 16 columns, so the energy falls into bin 3 alone, without
    // leakage.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[y * w + x] = 100 + 2 * std::cos(2 * kPi * 3 * x / w);
    const Spectrum s = spectrogram(image, w, h, false, 4.0);
    ASSERT_EQ(s.frequency.size(), 9u);
    // Bin 3 is expected at 3 / 18, where 18 is twice the nine bins, and not at 3 / 16.
    EXPECT_DOUBLE_EQ(s.frequency[3], 3.0 / 18);
    // |F_3|^2 / N = (N a / 2)^2 / N = 16; divided by 4, rooted.
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(s.amplitude[k], k == 3 ? 2.0 : 0.0, 1e-9) << k;
    // Down the columns the image is flat, but only the global mean is
    // removed: each column's offset stays at k = 0, h (2 cos)^2 on average.
    const Spectrum v = spectrogram(image, w, h, true, 1.0);
    ASSERT_EQ(v.frequency.size(), 3u);
    // A column with offset c gives (5c)^2 / 5 = 5c^2, and c^2 averages 2 over the columns.
    EXPECT_NEAR(v.amplitude[0], std::sqrt(5 * 2.0), 1e-9);
    EXPECT_NEAR(v.amplitude[1], 0, 1e-9);
    EXPECT_NEAR(v.amplitude[2], 0, 1e-9);
}

TEST(EmvaProfile, MeanMinMaxAndMiddleLine) {
    const std::vector<double> image = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3
    // The horizontal profile has one entry per column and reduces over the rows; its middle line
    // is row 1. The vertical one swaps the roles.
    const Profile hz = horizontalProfile(image, 3, 3);
    EXPECT_EQ(hz.mean, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(hz.min, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(hz.max, (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(hz.middle, (std::vector<double>{4, 5, 6}));
    const Profile vt = verticalProfile(image, 3, 3);
    EXPECT_EQ(vt.mean, (std::vector<double>{2, 5, 8}));
    EXPECT_EQ(vt.middle, (std::vector<double>{2, 5, 8}));
    EXPECT_EQ(vt.max, (std::vector<double>{3, 6, 9}));
    // Both ends are included, so 5 values make 4 steps of 0.5.
    EXPECT_EQ(equalSteps(1, 3, 5), (std::vector<double>{1, 1.5, 2, 2.5, 3}));
}

}  // namespace
}  // namespace zorv::measure::emva
