// The simulated module measured against its own truth: photon transfer,
// dark signal, and the fixed patterns, each from frames as a test bench
// would take them.
#include <cmath>

#include "sim/physics_bench.h"

using namespace zorvtest;

namespace {

class PhysicsTest : public SimTest {};

// 2200 pixel clocks a line at 74.25 MHz (24 MHz master clock, default PLL).
constexpr double kLineTime = 2200 / 74.25e6;

struct TransferCase {
    unsigned exposure;
    int gainRegister;   // 1/16 steps
};

TEST_F(PhysicsTest, TemporalVarianceFollowsThePhotonTransferLine) {
    const double k = 0.25, read = 2.5;
    PhysicsBoard board(64, 64, R"({"k_dn_per_e": 0.25, "read_noise_e": 2.5, "full_well_e": 9000,
                                   "adc_bits": 12, "light": {"irradiance_w_per_m2": 0.02}})");
    // 3 lines: about 6 e-, counts drawn by inversion.
    const TransferCase cases[] = {{60, 16}, {300, 16}, {1000, 16}, {200, 40}, {3, 16}, {0, 16}};
    for (const TransferCase& c : cases) {
        board.setExposureLines(c.exposure);
        board.setRegister(0x3002, c.gainRegister);
        PixelStats s = pixelStats(board.grab(100));
        // DN per electron after the gain: register value 40 is a gain of 2.5, so 0.25 becomes
        // 0.625.
        double kg = k * c.gainRegister / 16.0;
        // Three independent variances add up. Photon noise has a variance equal to its mean in
        // electrons, which in DN is kg times the signal above black; read noise scales with kg
        // squared; rounding to whole DN adds 1/12. With no signal at gain 16 that is 0.0625 * 6.25
        // + 0.083, about 0.47.
        double expected = kg * (s.meanOfMeans() - 64) + kg * kg * read * read + 1.0 / 12;
        // 4096 pixels over 100 frames pin the averaged variance to roughly 0.2 %, well inside the
        // 1 % allowed.
        EXPECT_NEAR(s.meanOfVariances() / expected, 1, 0.01)
            << c.exposure << " lines, gain " << c.gainRegister << ": mean " << s.meanOfMeans();
    }
}

TEST_F(PhysicsTest, DarkSignalGrowsWithExposureAndDoublesPerDoublingStep) {
    PhysicsBoard board(64, 64, R"({"k_dn_per_e": 0.5, "adc_bits": 12, "dark_current_e_per_s": 400,
                                   "temperature_c": 30, "dark_reference_c": 30, "dark_doubling_c": 7,
                                   "light": {"cap": true}})");
    for (double celsius : {30.0, 37.0, 44.0}) {
        ASSERT_EQ(ZorvSim_SetTemperature(0, celsius), 0);
        // Each step of 7 degrees doubles the current: 400, 800 and 1600 electrons per second.
        double current = 400 * std::pow(2.0, (celsius - 30) / 7);
        for (unsigned lines : {1000u, 5000u, 15000u}) {
            board.setExposureLines(lines);
            double dark = pixelStats(board.grab(8)).meanOfMeans() - 64;
            // The expected signal is gain times current times exposure time. At 30 C, 1000 lines
            // last 29.6 ms and collect 11.9 electrons, or 5.9 DN.
            EXPECT_NEAR(dark / (0.5 * current * lines * kLineTime), 1, 0.01) << celsius << " C, " << lines << " lines";
        }
    }
}

// Frames averaged, in electrons above black: what stays is the fixed pattern.
struct Averaged {
    std::vector<double> electrons;
    double residualVariance;   // temporal noise left in the average, e^2
};

Averaged averagedElectrons(const PhysicsBoard& board, int frames, double k) {
    PixelStats s = pixelStats(board.grab(frames));
    Averaged a;
    for (double m : s.mean) a.electrons.push_back((m - 64) / k);
    // The variance of a mean over n frames is n times smaller, and dividing by k squared turns DN
    // squared into electrons squared.
    a.residualVariance = s.meanOfVariances() / (k * k) / frames;
    return a;
}

// Independent spreads add as squares, so the leftover temporal noise is subtracted as a variance.
// The measured spread must exceed it, or the root is not a number and the comparison fails.
double corrected(double deviation, double residual) { return std::sqrt(deviation * deviation - residual); }

TEST_F(PhysicsTest, DarkSignalNonUniformityHasItsPixelRowAndColumnParts) {
    PhysicsBoard board(128, 128, R"({"k_dn_per_e": 1.0, "adc_bits": 12, "read_noise_e": 2.0,
                                     "dsnu_pixel_e": 3.0, "dsnu_row_e": 1.2, "dsnu_col_e": 0.8,
                                     "dark_current_e_per_s": 0, "light": {"cap": true}})");
    Averaged a = averagedElectrons(board, 100, 1.0);
    Parts p = spatialParts(a.electrons, 128, 128);
    EXPECT_NEAR(corrected(p.pixel, a.residualVariance) / 3.0, 1, 0.02);
    // A row or column mean averages 128 pixels, so only 1/128 of the leftover variance remains in
    // it.
    EXPECT_NEAR(corrected(p.row, a.residualVariance / 128) / 1.2, 1, 0.02);
    EXPECT_NEAR(corrected(p.col, a.residualVariance / 128) / 0.8, 1, 0.02);
}

TEST_F(PhysicsTest, PhotoResponseNonUniformityHasItsPixelRowAndColumnParts) {
    PhysicsBoard board(128, 128, R"({"k_dn_per_e": 0.25, "adc_bits": 12, "full_well_e": 30000, "qe": 0.5,
                                     "prnu_pixel_percent": 0.8, "prnu_row_percent": 0.3, "prnu_col_percent": 0.2,
                                     "dsnu_pixel_e": 0, "dsnu_row_e": 0, "dsnu_col_e": 0,
                                     "dark_current_e_per_s": 0, "light": {"irradiance_w_per_m2": 0.07}})");
    Averaged a = averagedElectrons(board, 100, 0.25);
    double mean = 0;
    for (double e : a.electrons) mean += e / static_cast<double>(a.electrons.size());
    // The signal must be large for the pattern to stand out: at 5000 electrons a 0.3 % row part is
    // 15 electrons, against about 7 of photon noise left per pixel after 100 frames.
    ASSERT_GT(mean, 5000);
    Parts p = spatialParts(a.electrons, 128, 128);
    double residual = a.residualVariance;
    // Response patterns scale with the signal, so the spread is taken as a percentage of the mean
    // before it is compared.
    EXPECT_NEAR(100 * corrected(p.pixel, residual) / mean / 0.8, 1, 0.02);
    EXPECT_NEAR(100 * corrected(p.row, residual / 128) / mean / 0.3, 1, 0.02);
    EXPECT_NEAR(100 * corrected(p.col, residual / 128) / mean / 0.2, 1, 0.02);
}

}  // namespace
