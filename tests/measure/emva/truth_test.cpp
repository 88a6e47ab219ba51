// Every figure against the synthetic sensor's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "emva/characterization.h"
#include "synthetic_sensor.h"

namespace zorv::measure::emva {
namespace {

using testing::SyntheticSensor;
using testing::Truth;

constexpr int kPoints = 100;
constexpr double kTopExposureS = 0.1;
constexpr int kStackFrames = 64;

// Electrons of photo-signal at which the first clip (full well or ADC) sets in.
// Electrons of photo-signal at which channel c's first clip (full well or
// ADC) sets in: the dark signal takes its share of the well.
double capacityE(const Truth& t, int c, double photonsPerS) {
    const double adc = (t.maxDn() - t.blackDn) / t.k;
    const double clip = t.fullWellE > 0 ? std::min(t.fullWellE, adc) : adc;
    const double exposure = clip / (t.eta[c] * photonsPerS + t.darkCurrentEPerS);
    return clip - t.darkCurrentEPerS * exposure;
}

// Photons a second that make the most sensitive channel clip at 90 % of the sweep.
double photonRate(const Truth& t) {
    const double etaMax = *std::max_element(t.eta, t.eta + channelCount(t.cfa));
    const double adc = (t.maxDn() - t.blackDn) / t.k;
    const double clip = t.fullWellE > 0 ? std::min(t.fullWellE, adc) : adc;
    return (clip / (0.9 * kTopExposureS) - t.darkCurrentEPerS) / etaMax;
}

// An exposure sweep whose most sensitive channel clips at 90 % of it, and
// stacks at about half of that channel's saturation.
Result characterize(const Truth& t) {
    SyntheticSensor sensor(t);
    Characterization c(t.width, t.height, t.cfa);
    const double photonsPerS = photonRate(t);
    for (int i = 1; i <= kPoints; ++i) {
        const double s = kTopExposureS * i / kPoints, photons = photonsPerS * s;
        const auto a = sensor.frame(photons, s), b = sensor.frame(photons, s);
        const auto d1 = sensor.frame(0, s), d2 = sensor.frame(0, s);
        c.addBrightPair(s * 1e9, photons, sensor.view(a), sensor.view(b));
        c.addDarkPair(s * 1e9, sensor.view(d1), sensor.view(d2));
    }
    const double stackS = 0.42 * kTopExposureS;
    for (int i = 0; i < kStackFrames; ++i) {
        c.addSpatialBright(sensor.view(sensor.frame(photonsPerS * stackS, stackS)));
        c.addSpatialDark(sensor.view(sensor.frame(0, stackS)));
    }
    return c.compute();
}

void expectNear(const char* what, double measured, double truth, double relative) {
    EXPECT_NEAR(measured, truth, std::fabs(truth) * relative) << what;
}

void expectTruth(const Truth& t) {
    const Result r = characterize(t);
    ASSERT_EQ(r.channels.size(), static_cast<std::size_t>(channelCount(t.cfa)));
    for (std::size_t c = 0; c < r.channels.size(); ++c) {
        SCOPED_TRACE(r.channels[c].channel);
        const Figures& f = r.channels[c].figures;
        expectNear("K", f.K, t.k, 0.01);
        expectNear("eta", f.eta, t.eta[c], 0.01);
        expectNear("sigma_d", f.sigma_d_e, t.readNoiseE, 0.01);
        expectNear("dark current from the mean", f.dark_current_mean_e_per_s, t.darkCurrentEPerS, 0.01);
        expectNear("dark current from the variance", f.dark_current_var_e_per_s, t.darkCurrentEPerS, 0.01);
        expectNear("DSNU", f.dsnu_e, t.dsnuE(), 0.01);
        expectNear("DSNU pixel", f.dsnu_pixel_e, t.dsnuPixelE, 0.04);
        expectNear("DSNU row", f.dsnu_row_e, t.dsnuRowE, 0.04);
        expectNear("DSNU column", f.dsnu_col_e, t.dsnuColE, 0.05);
        expectNear("PRNU", f.prnu_percent, t.prnuPercent(), 0.01);
        expectNear("PRNU pixel", f.prnu_pixel_percent, 100 * t.prnuPixel, 0.04);
        expectNear("PRNU row", f.prnu_row_percent, 100 * t.prnuRow, 0.05);
        expectNear("PRNU column", f.prnu_col_percent, 100 * t.prnuCol, 0.05);
        expectNear("saturation capacity", f.mu_e_sat, capacityE(t, static_cast<int>(c), photonRate(t)), 0.05);
        EXPECT_NEAR(f.le_max_percent, 0, 1);
        EXPECT_NEAR(f.le_min_percent, 0, 1);
        EXPECT_EQ(f.defects, 0);
    }
}

TEST(EmvaTruth, Mono12BitClippedByTheAdc) {
    Truth t;
    expectTruth(t);
}

TEST(EmvaTruth, Bayer10BitClippedByTheFullWell) {
    Truth t;
    t.width = 320;
    t.height = 240;
    t.cfa = Cfa::GRBG;
    t.bits = 10;
    t.k = 0.1;
    t.eta[0] = 0.55;
    t.eta[3] = 0.58;
    t.fullWellE = 9000;
    t.seed = 7;
    expectTruth(t);
}

}  // namespace
}  // namespace zorv::measure::emva
