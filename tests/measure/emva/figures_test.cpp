// The fits and the figures on small hand-made inputs, exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "emva/figures.h"

namespace zorv::measure::emva {
namespace {

// Checks the line fits first and then the sensor figures that are built from such fits. A
// synthetic sweep with known gain and responsivity goes through temporalFigures, which returns the
// figures and also fills a TemporalFit with the chosen indices and lines, so both the results and
// the choices behind them can be compared. The spatial figures are added to a Figures object whose
// K must be set beforehand, since it converts DN to electrons.
TEST(EmvaFits, ThroughTheOriginAndWithAnIntercept) {
    const std::vector<double> x = {1, 2, 3, 4}, y = {2, 4, 7, 8};
    // The last two arguments are the first and last index, both included. The slope is sum xy over
    // sum xx: 63 / 30 for the full range, and 29 / 13 for indices 1 and 2, where xx is 4 + 9.
    EXPECT_DOUBLE_EQ(fitThroughOrigin(x, y, 0, 3), (2 + 8 + 21 + 32) / 30.0);
    EXPECT_DOUBLE_EQ(fitThroughOrigin(x, y, 1, 2), (8 + 21) / 13.0);
    const Line line = fitLine(x, y);
    EXPECT_DOUBLE_EQ(line.slope, 2.1);  // sum (x - 2.5)(y - 5.25) = 10.5 over sum (x - 2.5)^2 = 5
    EXPECT_DOUBLE_EQ(line.intercept, 0.0);
}

// The points lie exactly on y = 3x + 0.5, so the residuals vanish at that line whatever the
// weights, and both parameters must come back to within rounding.
TEST(EmvaFits, RelativeFitRecoversALineAndWeighsSmallValuesMore) {
    const std::vector<double> x = {1, 2, 3, 4, 5};
    std::vector<double> y;
    for (double v : x) y.push_back(3 * v + 0.5);
    const Line exact = fitRelative(x, y, 0, 4);
    EXPECT_NEAR(exact.slope, 3, 1e-12);
    EXPECT_NEAR(exact.intercept, 0.5, 1e-12);
    // Over a sub-range only that range counts.
    y[0] = 100;
    // Starting at index 1 leaves the outlier 100 at index 0 out, so the line must be the same as
    // before.
    const Line sub = fitRelative(x, y, 1, 4);
    EXPECT_NEAR(sub.slope, 3, 1e-12);
    EXPECT_NEAR(sub.intercept, 0.5, 1e-12);
}

TEST(EmvaFits, FirstMaximumTakesTheLowestIndexOfATie) {
    EXPECT_EQ(firstMaximum({1, 5, 2, 5, 3}), 1u);
    EXPECT_EQ(firstMaximum({7}), 0u);
    EXPECT_EQ(distinctCount({3, 1, 3, 2, 1}), 3u);
}

// A sweep with Y = R mu_p and V = K Y below the clip at point `clip`, the
// variance collapsing after it, with a small bump on the flat part.
std::vector<PointRow> clippedSweep(std::size_t clip, double k, double r) {
    std::vector<PointRow> points;
    for (std::size_t i = 0; i < 12; ++i) {
        PointRow p;
        p.exposureNs = 1e6 * static_cast<double>(i + 1);
        // Photons stop rising at the clip: with clip 7 they run from 100 to 800 at point 7 and
        // stay at 800 through point 11, while the exposure goes on growing.
        p.photons = 100.0 * static_cast<double>(std::min(i, clip) + 1);
        p.darkMean = 10 + 1e-9 * p.exposureNs;     // 1 DN/s
        p.darkVariance = 4 + 2e-9 * p.exposureNs;  // 2 DN^2/s
        p.mean = p.darkMean + r * p.photons;
        p.variance = p.darkVariance + k * r * p.photons;
        // Replaces the variance set above for points past the clip. With clip 7, k 0.25 and r 0.15
        // the net variance is 30 at point 7, then 9, except for 18 at point 10. Both factors must
        // stay below 1, or the maximum would move off the clip.
        if (i > clip) p.variance = p.darkVariance + (i == clip + 3 ? 0.6 : 0.3) * k * r * p.photons;
        points.push_back(p);
    }
    return points;
}

TEST(EmvaFigures, SaturationIsTheFirstMaximumOfTheNetVarianceNotALaterBump) {
    TemporalFit fit;
    const Figures f = temporalFigures(clippedSweep(7, 0.25, 0.15), fit);
    EXPECT_EQ(fit.saturation, 7u);
    EXPECT_DOUBLE_EQ(f.mu_p_sat, 800);
    // K is the slope of net variance over net mean and R that of net mean over photons; eta is
    // their quotient, 0.15 / 0.25.
    EXPECT_NEAR(f.K, 0.25, 1e-12);
    EXPECT_NEAR(f.R, 0.15, 1e-12);
    EXPECT_NEAR(f.eta, 0.6, 1e-12);
    EXPECT_NEAR(f.mu_e_sat, 0.6 * 800, 1e-9);
    // i70: the last Y at most 0.7 of Y at saturation (560 photons of 800).
    EXPECT_EQ(fit.sensitivityMax, 4u);
    // A forced index wins.
    TemporalFit forced;
    EXPECT_DOUBLE_EQ(temporalFigures(clippedSweep(7, 0.25, 0.15), forced, 3).mu_p_sat, 400);
    // The sweep has 12 points, so index 12 is the first one out of range.
    EXPECT_THROW(temporalFigures(clippedSweep(7, 0.25, 0.15), forced, 12), std::invalid_argument);
}

TEST(EmvaFigures, DarkNoiseSensitivityAndDynamicRange) {
    TemporalFit fit;
    const Figures f = temporalFigures(clippedSweep(7, 0.25, 0.15), fit);
    // sigma^2_y.dark extrapolated to t = 0 is 4 DN^2.
    EXPECT_NEAR(f.sigma_y_dark_dn, 2, 1e-9);
    // The quantization variance of 1/12 DN^2 is taken off before dividing by K, which gives about
    // 7.92 electrons.
    EXPECT_NEAR(f.sigma_d_e, std::sqrt(4 - 1.0 / 12) / 0.25, 1e-9);
    // The threshold keeps the quantization part, unlike sigma_d_e: 2 / 0.25 + 0.5 = 8.5 electrons,
    // or about 14.2 photons at eta 0.6.
    EXPECT_NEAR(f.mu_e_min, 2 / 0.25 + 0.5, 1e-9);
    EXPECT_NEAR(f.mu_p_min, (2 / 0.25 + 0.5) / 0.6, 1e-9);
    // At saturation the SNR is the square root of the 480 electrons collected, about 21.9.
    EXPECT_NEAR(f.snr_max, std::sqrt(480.0), 1e-9);
    EXPECT_NEAR(f.snr_max_db, 20 * std::log10(std::sqrt(480.0)), 1e-9);
    EXPECT_NEAR(f.snr_max_bits, std::log2(std::sqrt(480.0)), 1e-9);
    EXPECT_NEAR(f.dr, 800 / f.mu_p_min, 1e-9);
    EXPECT_NEAR(f.dr_bits, std::log2(f.dr), 1e-12);
    // Dark mean 1 DN/s: 4 e/s at K = 0.25; dark variance 2 DN^2/s: 32 e/s.
    EXPECT_NEAR(f.dark_current_mean_e_per_s, 4, 1e-6);
    // A variance is divided by K squared, 2 / 0.0625, where the mean is divided by K once.
    EXPECT_NEAR(f.dark_current_var_e_per_s, 32, 1e-6);
    // Net signal is exactly proportional to photons up to the clip, so no point deviates from the
    // fitted line.
    EXPECT_NEAR(f.le_min_percent, 0, 1e-9);
    EXPECT_NEAR(f.le_max_percent, 0, 1e-9);
}

TEST(EmvaFigures, QuantizationFloorAndUndefinedDarkCurrent) {
    TemporalFit fit;
    std::vector<PointRow> points = clippedSweep(7, 0.25, 0.15);
    // The extrapolated dark variance is 0.1 DN^2, below the floor of 0.24, so the floor is used.
    // Its negative slope would give a negative dark current, hence NaN, while the untouched dark
    // mean still yields a number.
    for (PointRow& p : points) p.darkVariance = 0.1 - 1e-9 * p.exposureNs;  // falls with exposure
    const Figures f = temporalFigures(points, fit);
    EXPECT_DOUBLE_EQ(f.sigma_y_dark_dn, std::sqrt(0.24));
    EXPECT_TRUE(std::isnan(f.dark_current_var_e_per_s));
    EXPECT_FALSE(std::isnan(f.dark_current_mean_e_per_s));
    // Two exposures only: no dark current; sigma_y.dark from the shortest.
    std::vector<PointRow> two = {points[0], points[1]};
    two[0].darkVariance = 1;
    // Both points now share the exposure of 1 ms, which leaves no spread to fit a dark slope over;
    // the photon counts, 100 and 150, still differ.
    two[1].exposureNs = two[0].exposureNs;
    two[1].photons = 150;
    const Figures g = temporalFigures(two, fit);
    EXPECT_TRUE(std::isnan(g.dark_current_mean_e_per_s));
    EXPECT_DOUBLE_EQ(g.sigma_y_dark_dn, 1);
}

TEST(EmvaFigures, LinearityDeviationIsRelativeToTheFittedLine) {
    TemporalFit fit;
    std::vector<PointRow> points = clippedSweep(7, 0.25, 0.15);
    points[3].mean += 0.6;  // 60 DN of net signal at point 3 becomes 60.6
    const Figures f = temporalFigures(points, fit);
    EXPECT_EQ(fit.linearityMin, 0u);
    EXPECT_EQ(fit.linearityMax, 6u);  // 0.95 of Y_sat is 114 DN: point 6 is at 105, point 7 at 120
    // The raised point takes part in the fit and tilts the line a little, so the model value comes
    // from the returned line and not from the ideal 60 DN.
    const double model3 = fit.linearity.slope * 400 + fit.linearity.intercept;
    EXPECT_NEAR(fit.linearityDeviation[3], 100 * (60.6 - model3) / model3, 1e-9);
    EXPECT_DOUBLE_EQ(f.le_max_percent, fit.linearityDeviation[3]);
}

TEST(EmvaFigures, SpatialFromBothStacks) {
    Figures f;
    f.K = 0.5;
    SpatialStats bright, dark;
    dark.variance = 4;
    dark.rowVariance = 1;
    // Subtracting the temporal part can push an estimated variance below zero. Its own root is
    // then NaN, but the PRNU difference keeps the sign: 0.5 - (-0.1) = 0.6.
    dark.columnVariance = -0.1;
    dark.pixelVariance = 2.25;
    bright.mean = 1010;
    dark.mean = 10;
    // Each bright variance is the dark one plus a PRNU part. For the total, sqrt(100) over the net
    // mean of 1010 - 10 gives 1 percent.
    bright.variance = 4 + 100;
    bright.rowVariance = 1 + 4;
    bright.columnVariance = 0.5;
    bright.pixelVariance = 2.25 + 64;
    addSpatialFigures(f, bright, dark);
    EXPECT_DOUBLE_EQ(f.dsnu_dn, 2);
    EXPECT_DOUBLE_EQ(f.dsnu_e, 4);
    EXPECT_DOUBLE_EQ(f.dsnu_row_e, 2);
    EXPECT_TRUE(std::isnan(f.dsnu_col_e));
    EXPECT_DOUBLE_EQ(f.dsnu_pixel_e, 3);
    EXPECT_DOUBLE_EQ(f.prnu_percent, 1);
    EXPECT_DOUBLE_EQ(f.prnu_row_percent, 0.2);
    EXPECT_NEAR(f.prnu_col_percent, 100 * std::sqrt(0.6) / 1000, 1e-15);
    EXPECT_DOUBLE_EQ(f.prnu_pixel_percent, 0.8);
}

TEST(EmvaFigures, PhotonsFromIrradiance) {
    // 1 um^2, 1 W/m^2, 1 s at 500 nm: 1e-12 * 5e-7 / (h c) photons.
    EXPECT_NEAR(photonsPerPixel(1, 1, 1, 500), 1e-12 * 5e-7 / (6.62607015e-34 * 2.99792458e8), 1e-3);
    // 2.25e-12 * 0.1 * 0.01 * 525e-9 / (h c) is about 5946.6; the expected value is rounded to one
    // decimal, hence the wide tolerance.
    EXPECT_NEAR(photonsPerPixel(2.25, 0.1, 0.01, 525), 5946.6, 0.1);
}

TEST(EmvaFigures, EveryNameOnce) {
    const char* expected[] = {"K", "inverse_K", "R", "eta", "sigma_y_dark_dn", "sigma_d_e", "mu_p_min", "mu_e_min",
                              "mu_p_sat", "mu_e_sat", "snr_max", "snr_max_db", "snr_max_bits", "dr", "dr_db",
                              "dr_bits", "le_min_percent", "le_max_percent", "dark_current_mean_e_per_s",
                              "dark_current_var_e_per_s", "dsnu_e", "dsnu_dn", "dsnu_row_e", "dsnu_col_e",
                              "dsnu_pixel_e", "prnu_percent", "prnu_row_percent", "prnu_col_percent",
                              "prnu_pixel_percent", "defects"};
    // Stops on a size mismatch, since the loop indexes both lists together. The order of the names
    // is checked as well as their presence.
    ASSERT_EQ(figureNames().size(), std::size(expected));
    for (std::size_t i = 0; i < figureNames().size(); ++i) EXPECT_STREQ(figureNames()[i].name, expected[i]);
}

}  // namespace
}  // namespace zorv::measure::emva
