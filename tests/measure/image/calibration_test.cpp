/*
 * Tests the flat-field calibration against synthetic modules whose gains, fall-off and optical
 * centres are known. A Module becomes a scene, the scene a frame with optional faults, and from
 * that frame the white balance and the shading grid are measured, compared with the scene and
 * applied to a second frame, which must come out flat and neutral. Further tests cover the grid's
 * size, bounds and smoothing, the refusals, the arithmetic of applying, and the choice of defects
 * to store. Channel arrays run R, Gr, Gb, B throughout, and the dark level of 64 DN must be the
 * same in scene and parameters.
 */
#include "image/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/shading.h"
#include "synthetic.h"

using zorv::measure::Cfa;
using zorv::measure::channelCount;
using zorv::measure::FrameView;
using namespace zorv::measure::image;

namespace {

struct Module {
    const char* name;
    int width, height;
    Cfa cfa;
    synthetic::Shape shape;
    double gain[4], falloff[4];
    double centreX, centreY;                   // optical centre, frame pixels
    double shiftX[4], shiftY[4];               // of each channel's centre
    double noiseDn;
    bool faults;                               // defects, a cluster and blemishes
};

// The sets differ in what can mislead the measurement: the first has one centre for all channels
// and no faults, the others have channel centres several pixels apart, defects and blemishes.
// Empty braces leave the shifts at zero.
const Module kModules[] = {
    {"centred, even fall-off", 640, 480, Cfa::RGGB, synthetic::Shape::Quadratic,
     {0.62, 1, 1.01, 0.78}, {0.25, 0.25, 0.25, 0.25}, 319.5, 239.5, {}, {}, 3, false},
    {"off centre, channels apart", 640, 480, Cfa::RGGB, synthetic::Shape::Quadratic,
     {0.55, 1, 0.99, 0.71}, {0.28, 0.24, 0.24, 0.22}, 341, 226, {6, 0, 1, -7}, {-5, 0, 2, 6}, 4, true},
    {"natural vignetting, GRBG", 800, 600, Cfa::GRBG, synthetic::Shape::Natural,
     {0.8, 1, 1, 0.6}, {0.3, 0.26, 0.27, 0.22}, 390, 310, {-8, 0, 0, 9}, {4, 0, 0, -6}, 4, true},
    {"BGGR, strong and noisy", 640, 480, Cfa::BGGR, synthetic::Shape::Quadratic,
     {1.2, 1, 1.02, 0.9}, {0.35, 0.3, 0.3, 0.28}, 300, 250, {3, 0, -2, 5}, {0, 0, 3, -4}, 8, true},
    {"1920 x 1080, sensor-like", 1920, 1080, Cfa::RGGB, synthetic::Shape::Quadratic,
     {0.58, 1, 1.005, 0.74}, {0.27, 0.23, 0.23, 0.25}, 975, 530, {10, 0, 3, -12}, {-6, 0, 2, 8}, 5, true},
};

synthetic::FlatScene sceneOf(const Module& m, unsigned seed) {
    synthetic::FlatScene s;
    s.width = m.width, s.height = m.height, s.cfa = m.cfa, s.shape = m.shape;
    s.black = 64, s.signal = 620, s.centreX = m.centreX, s.centreY = m.centreY, s.noiseDn = m.noiseDn, s.seed = seed;
    for (int c = 0; c < 4; ++c) {
        s.gain[c] = m.gain[c], s.falloff[c] = m.falloff[c], s.shiftX[c] = m.shiftX[c], s.shiftY[c] = m.shiftY[c];
    }
    if (m.faults)  // one by a corner node, one at the centre
        s.blemishes = {{0.09 * m.width, 0.88 * m.height, 22, 0.2}, {0.52 * m.width, 0.47 * m.height, 16, 0.1}};
    return s;
}

// Adds the pixel faults on top of the scene, overwriting values after shading and noise, so a
// faulty pixel reads the same wherever it lies. A measurement that averaged these pixels in would
// be pulled off at the centre and at the corners, where the tests look.
synthetic::Frame flatOf(const Module& m, unsigned seed) {
    synthetic::Frame f = synthetic::flatField(sceneOf(m, seed));
    if (!m.faults) return f;
    const int W = m.width, H = m.height;
    f.at(W / 2, H / 2) = 1023;          // stuck at the centre
    f.at(W / 2 + 3, H / 2 - 2) = 64;    // dead there
    f.at(1, 1) = 1023, f.at(W - 2, H - 1) = 64;
    for (int i = 0; i < 3; ++i)         // a 3 x 3 cluster by the top right corner
        for (int j = 0; j < 3; ++j) f.at(W - 20 + i, 10 + j) = 1000;
    // Widths and heights here are even, so the remainder keeps its parity: an odd k lands on an
    // even column and row with 1023, an even k on an odd column and row with 70. The high faults
    // thus all fall in one Bayer channel and the low ones in another, as k = 0 at (13, 7) and k =
    // 1 at (110, 68) show, and errors of opposite sign cannot cancel within a channel.
    for (int k = 0; k < 60; ++k) f.at((k * 97 + 13) % W, (k * 61 + 7) % H) = (k % 2) ? 1023 : 70;
    return f;
}

CalibrationParams paramsOf(const Module& m) {
    CalibrationParams p;
    // Must equal the black level in sceneOf: an offset left in the signal would enter numerator
    // and denominator alike and move the ratios toward 1.
    p.cfa = m.cfa, p.blackDn = 64;
    return p;
}

// The corrected frame's corners against its centre, each channel, by the
// module test's own shading measurement.
void expectFlat(const std::vector<std::uint16_t>& pixels, const Module& m, double within) {
    ShadingParams sp;
    sp.cfa = m.cfa, sp.blackDn = 64, sp.windowPx = 32;
    const ShadingReport r = measureShading(FrameView{pixels.data(), m.width, m.height}, sp);
    // A fatal failure in a helper ends the helper and not the test that called it. It is needed
    // here because the loop below indexes the channels of a report that has to be valid.
    ASSERT_EQ(r.error, "");
    for (int c = 0; c < channelCount(m.cfa); ++c)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.channels[c].corner[k], 1.0, within) << "channel " << c << " corner " << k;
}

}  // namespace

TEST(Calibration, WhiteBalanceIsTheRatioAtEachChannelsOpticalCentre) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const synthetic::Frame flat = flatOf(m, 11);
        // The channels' centres lie apart, so a ratio taken at one shared point would include a
        // different share of each channel's fall-off. For the second module the expected R over Gr
        // is 0.55 / 1, with R centred at (347, 221) and Gr at (341, 226).
        const WhiteBalance wb = measureWhiteBalance(flat.view(), paramsOf(m));
        ASSERT_EQ(wb.error, "");
        // Report order R, Gr, Gb, B; the scene's gains are in the same order.
        EXPECT_NEAR(wb.rOverGr / (m.gain[0] / m.gain[1]), 1.0, 0.005);
        EXPECT_NEAR(wb.gbOverGr / (m.gain[2] / m.gain[1]), 1.0, 0.005);
        EXPECT_NEAR(wb.bOverGr / (m.gain[3] / m.gain[1]), 1.0, 0.005);
        ASSERT_EQ(wb.levels.size(), 4u);
        // The ratios would still be right if all levels were off by one common factor; this fixes
        // the absolute scale, 620 DN over black times the gain of Gr.
        EXPECT_NEAR(wb.levels[1] / (620 * m.gain[1]), 1.0, 0.005);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(wb.centreX[c], m.centreX + m.shiftX[c], 6) << "channel " << c;
            EXPECT_NEAR(wb.centreY[c], m.centreY + m.shiftY[c], 6) << "channel " << c;
        }
    }
}

// Each node's gain times the scene's shading there is the channel's level
// at its centre; applied to a new frame of the same module, with the white
// balance, the field is flat and neutral.
TEST(Calibration, ShadingGridFlattensTheFieldToItsCentre) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        const CalibrationParams p = paramsOf(m);
        const synthetic::Frame flat = flatOf(m, 11);
        const ShadingGrid grid = measureShadingGrid(flat.view(), p);
        ASSERT_EQ(grid.error, "");
        ASSERT_EQ(grid.columns, 17);
        ASSERT_EQ(grid.rows, 13);
        ASSERT_EQ(grid.gains.size(), 4u);
        const synthetic::FlatScene scene = sceneOf(m, 11);
        double worst = 0;
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < 13; ++j)
                for (int i = 0; i < 17; ++i) {
                    // The outer nodes lie on the first and last pixel, not on block centres: in a
                    // frame 640 wide the nodes are 639 / 16 = 39.9375 pixels apart and node 16
                    // falls on column 639. Code that applies the grid has to use the same spacing,
                    // or the gains shift towards one side.
                    const double x = i * (m.width - 1) / 16.0, y = j * (m.height - 1) / 12.0;
                    const double g = grid.gains[c][j * 17 + i];
                    // On a node the interpolation must give back the stored gain, which ties the
                    // layout [j * 17 + i] and the node positions of this test to those of
                    // shadingGainAt.
                    EXPECT_DOUBLE_EQ(shadingGainAt(grid, c, x, y, m.width, m.height), g);
                    worst = std::max(worst, std::abs(g * synthetic::shadingAt(scene, c, x, y) - 1));
                }
        EXPECT_LT(worst, 0.01);

        // A blemish in the centre window would read as a residual.
        Module clean = m;
        clean.faults = false;
        // Another seed gives other noise than the frame the gains came from; correcting that same
        // frame could hide noise that had been copied into the gains.
        const synthetic::Frame fresh = flatOf(clean, 12);
        const WhiteBalance wb = measureWhiteBalance(flat.view(), p);
        std::vector<std::uint16_t> fixed;
        // Applied without and then with the white balance, since one factor for a whole channel
        // must leave its flatness unchanged. Both calls start from the fresh frame, so the gains
        // are not applied twice.
        applyCalibration(fresh.view(), p, nullptr, &grid, fixed);
        expectFlat(fixed, m, 0.01);
        applyCalibration(fresh.view(), p, &wb, &grid, fixed);
        expectFlat(fixed, m, 0.01);
        // Measuring the corrected frame again shows that the ratios were divided out: a balance
        // multiplied in by mistake would turn 0.55 into about 0.30 instead of 1.
        const WhiteBalance after = measureWhiteBalance(FrameView{fixed.data(), m.width, m.height}, p);
        ASSERT_EQ(after.error, "");
        EXPECT_NEAR(after.rOverGr, 1.0, 0.005);
        EXPECT_NEAR(after.gbOverGr, 1.0, 0.005);
        EXPECT_NEAR(after.bOverGr, 1.0, 0.005);
    }
}

TEST(Calibration, OneCallGivesBothFigures) {
    const Module& m = kModules[1];
    const CalibrationParams p = paramsOf(m);
    const synthetic::Frame flat = flatOf(m, 11);
    const FlatFieldCalibration both = measureFlatField(flat.view(), p);
    const WhiteBalance wb = measureWhiteBalance(flat.view(), p);
    const ShadingGrid grid = measureShadingGrid(flat.view(), p);
    ASSERT_EQ(both.whiteBalance.error, "");
    ASSERT_EQ(both.shading.error, "");
    // Compared for equality without a tolerance: the combined call has to arrive at the same
    // doubles as the two separate ones, so a change to the arithmetic of one path must reach the
    // other.
    EXPECT_EQ(both.whiteBalance.rOverGr, wb.rOverGr);
    EXPECT_EQ(both.whiteBalance.bOverGr, wb.bOverGr);
    EXPECT_EQ(both.whiteBalance.gbOverGr, wb.gbOverGr);
    EXPECT_EQ(both.shading.gains, grid.gains);
    CalibrationParams oneRow = p;
    // The combined call refuses both figures when the grid's settings are bad, whereas
    // measureWhiteBalance alone accepts such settings, as the "one column" case further down
    // expects. A caller who needs the balance regardless of the grid must ask for it separately.
    oneRow.rows = 1;
    const FlatFieldCalibration refused = measureFlatField(flat.view(), oneRow);
    EXPECT_EQ(refused.whiteBalance.error, "shading grid needs at least 2 x 2 nodes");
    EXPECT_EQ(refused.shading.error, "shading grid needs at least 2 x 2 nodes");
}

TEST(Calibration, GridOfTheSizeAsked) {
    const Module& m = kModules[1];
    CalibrationParams p = paramsOf(m);
    p.columns = 9, p.rows = 7;
    // The frame is a temporary that lives until the end of this statement, long enough for the
    // call. The grid is used afterwards, so it must not refer back to the frame's pixels.
    const ShadingGrid grid = measureShadingGrid(flatOf(m, 11).view(), p);
    ASSERT_EQ(grid.error, "");
    EXPECT_EQ(grid.columns, 9);
    EXPECT_EQ(grid.rows, 7);
    for (const auto& g : grid.gains) EXPECT_EQ(g.size(), 63u);
    Module clean = m;
    clean.faults = false;
    std::vector<std::uint16_t> fixed;
    // With 9 columns the nodes are 639 / 8 = 79.875 pixels apart, twice the default distance, and
    // interpolation between them must still keep the corners within 1 %.
    applyCalibration(flatOf(clean, 12).view(), p, nullptr, &grid, fixed);
    expectFlat(fixed, m, 0.01);
}

// A fall-off to 10 % at the corners needs gains of 10; a field brighter
// towards its corners, gains below 1. Both are held to the bounds.
TEST(Calibration, GainsAreHeldToTheirBounds) {
    struct Case {
        double falloff, maxGain, least, most;
    };
    // The bounds are maxGain and its reciprocal: 4 and 0.25, then 1.2 and about 0.833. In the
    // second case the corners are about 1.5 times as bright as the centre and would need 0.67, so
    // they stop at 0.833; the largest gain belongs near the centre, where 1.01 leaves room for
    // noise around 1.
    const Case cases[] = {{0.9, 4.0, 0.25, 4.0}, {-0.5, 1.2, 1 / 1.2, 1.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fall-off " << c.falloff);
        synthetic::FlatScene s;
        s.width = 320, s.height = 240, s.cfa = Cfa::RGGB, s.black = 64, s.signal = 600, s.noiseDn = 2;
        // The middle of a 320 x 240 frame, so the four corners are equally far away and the first
        // and the last node both reach the bound.
        s.centreX = 159.5, s.centreY = 119.5;
        for (double& f : s.falloff) f = c.falloff;
        CalibrationParams p;
        p.blackDn = 64, p.maxGain = c.maxGain;
        const ShadingGrid grid = measureShadingGrid(synthetic::flatField(s).view(), p);
        ASSERT_EQ(grid.error, "");
        for (const auto& g : grid.gains) {
            const auto [lo, hi] = std::minmax_element(g.begin(), g.end());
            EXPECT_GE(*lo, c.least - 1e-12);
            EXPECT_LE(*hi, c.most + 1e-12);
            // The corners are past the bound: held at it.
            EXPECT_DOUBLE_EQ(c.falloff > 0 ? g.front() : g.back(), c.falloff > 0 ? c.maxGain : 1 / c.maxGain);
        }
    }
}

// Smoothing takes the noise out of the gains (their fourth differences
// along rows and columns, where a lens's curvature hardly shows, shrink
// with the passes) and leaves the curvature: a strong natural vignetting
// is corrected as well after 4 passes as after none.
TEST(Calibration, SmoothingTakesNoiseNotCurvature) {
    synthetic::FlatScene s;
    s.width = 480, s.height = 360, s.cfa = Cfa::RGGB, s.black = 64, s.signal = 500, s.noiseDn = 15;
    s.shape = synthetic::Shape::Natural, s.centreX = 250, s.centreY = 170;
    for (double& f : s.falloff) f = 0.4;
    // Sums the squares of the fourth difference 1, -4, 6, -4, 1. It is zero for any polynomial up
    // to the third degree, so smooth shading adds little, while independent noise of variance v
    // adds 70 v on average (1 + 16 + 36 + 16 + 1) at each position. Two neighbours are needed on
    // both sides, which leaves 13 of 17 columns and 9 of 13 rows.
    auto roughness = [](const ShadingGrid& g) {
        double sum = 0;
        for (const auto& gain : g.gains)
            for (int j = 0; j < g.rows; ++j)
                for (int i = 0; i < g.columns; ++i) {
                    auto at = [&](int a, int b) { return gain[b * g.columns + a]; };
                    if (i >= 2 && i + 2 < g.columns) {
                        const double d = at(i - 2, j) - 4 * at(i - 1, j) + 6 * at(i, j) - 4 * at(i + 1, j) + at(i + 2, j);
                        sum += d * d;
                    }
                    if (j >= 2 && j + 2 < g.rows) {
                        const double d = at(i, j - 2) - 4 * at(i, j - 1) + 6 * at(i, j) - 4 * at(i, j + 1) + at(i, j + 2);
                        sum += d * d;
                    }
                }
        return sum;
    };
    // The worst of each node's gain times the scene's shading, less 1.
    auto departure = [&s](const ShadingGrid& g) {
        double worst = 0;
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < g.rows; ++j)
                for (int i = 0; i < g.columns; ++i) {
                    // The divisors 16 and 12 fit the default grid of 17 x 13 nodes alone; with
                    // other columns or rows set in p, the scene would be read at the wrong places.
                    const double x = i * (s.width - 1) / 16.0, y = j * (s.height - 1) / 12.0;
                    worst = std::max(worst, std::abs(g.gains[c][j * g.columns + i] * synthetic::shadingAt(s, c, x, y) - 1));
                }
        return worst;
    };
    CalibrationParams p;
    p.blackDn = 64;
    const synthetic::Frame noisy = synthetic::flatField(s);
    const int passes[3] = {0, 1, 5};
    double rough[3] = {};
    for (int k = 0; k < 3; ++k) {
        // The three grids come from the same noisy frame, so smoothing is all that differs.
        // Roughness is a sum of squares: halving it means the noise amplitude falls to about 0.71
        // or less.
        p.smoothing = passes[k];
        rough[k] = roughness(measureShadingGrid(noisy.view(), p));
    }
    EXPECT_LT(rough[1], 0.5 * rough[0]);
    EXPECT_LT(rough[2], 0.5 * rough[1]);
    // With little noise the departure shows how far the gains miss the lens's curve. Averaging
    // neighbours flattens a curved profile a little with every pass unless that is made up for,
    // and four passes may add at most 0.002 to the worst node.
    s.noiseDn = 2;
    const synthetic::Frame clean = synthetic::flatField(s);
    // The gains' lowering for interpolation is part of the departure.
    p.smoothing = 0;
    const double unsmoothed = departure(measureShadingGrid(clean.view(), p));
    EXPECT_LT(unsmoothed, 0.0075);
    p.smoothing = 4;
    EXPECT_LT(departure(measureShadingGrid(clean.view(), p)), unsmoothed + 0.002);
}

TEST(Calibration, RefusesWhatItCannotMeasure) {
    synthetic::FlatScene lit;
    lit.width = 320, lit.height = 240, lit.cfa = Cfa::RGGB, lit.signal = 600;
    synthetic::FlatScene dark = lit;
    dark.signal = 5;
    synthetic::FlatScene small = lit;
    // The width alone is below 64, so a check of the height or of the pixel count would let this
    // frame through.
    small.width = 48, small.height = 200;
    const synthetic::Frame litFrame = synthetic::flatField(lit), darkFrame = synthetic::flatField(dark),
                           smallFrame = synthetic::flatField(small);
    CalibrationParams ok;
    ok.blackDn = 64;
    CalibrationParams mono = ok, oneColumn = ok, noWindow = ok, lowGain = ok;
    mono.cfa = Cfa::Mono, oneColumn.columns = 1, noWindow.windowFraction = 0, lowGain.maxGain = 0.5;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    CalibrationParams hugeGrid = ok, nanWindow = ok, nanGain = ok, infGain = ok, negativePasses = ok,
                      manyPasses = ok, nanBlack = ok, infSignal = ok, nanSignal = ok;
    // 2^20 x 2^20 nodes make 2^40, more than a 32-bit int holds, so a limit tested on an int
    // product could miss it. NaN compares false with everything: a test written as maxGain < 1
    // would let it pass, yet the table expects it to be refused like a gain below 1.
    hugeGrid.columns = 1 << 20, hugeGrid.rows = 1 << 20, nanWindow.windowFraction = nan, nanGain.maxGain = nan;
    infGain.maxGain = inf, negativePasses.smoothing = -1, manyPasses.smoothing = 1 << 30;
    nanBlack.blackDn = nan, infSignal.minSignalDn = inf, nanSignal.minSignalDn = nan;
    struct Case {
        const char* name;
        FrameView frame;
        // A reference, as the view also points at pixels held elsewhere: the parameter sets and
        // frames above must outlive the table.
        const CalibrationParams& params;
        const char* balance;  // the white balance's error; the grid's is the same unless given
        const char* grid;
    };
    const Case cases[] = {
        {"no frame", FrameView{}, ok, "frame smaller than 64 x 64 pixels", nullptr},
        {"too small", smallFrame.view(), ok, "frame smaller than 64 x 64 pixels", nullptr},
        {"dark", darkFrame.view(), ok,
         "flat field too dark: 5.0 DN over black at the centre of R (at least 20)", nullptr},
        {"mono", litFrame.view(), mono, "white balance needs a Bayer frame", ""},
        {"one column", litFrame.view(), oneColumn, "", "shading grid needs at least 2 x 2 nodes"},
        {"no window", litFrame.view(), noWindow, "window fraction outside (0, 1]", nullptr},
        {"gain below 1", litFrame.view(), lowGain, "", "maximum gain below 1"},
        {"huge grid", litFrame.view(), hugeGrid, "", "shading grid over 256 x 256 nodes"},
        {"NaN window", litFrame.view(), nanWindow, "window fraction outside (0, 1]", nullptr},
        {"NaN gain", litFrame.view(), nanGain, "", "maximum gain below 1"},
        {"infinite gain", litFrame.view(), infGain, "", "maximum gain not finite"},
        {"negative smoothing", litFrame.view(), negativePasses, "", "smoothing passes outside [0, 64]"},
        {"endless smoothing", litFrame.view(), manyPasses, "", "smoothing passes outside [0, 64]"},
        {"NaN black", litFrame.view(), nanBlack, "dark level not finite", nullptr},
        {"infinite signal", litFrame.view(), infSignal, "minimum signal not finite", nullptr},
        {"NaN signal", litFrame.view(), nanSignal, "minimum signal not finite", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measureWhiteBalance(c.frame, c.params).error, c.balance);
        // An empty string in the table means success. Grid settings such as columns, gain limit
        // and smoothing leave the white balance usable, and a mono frame still gets its grid;
        // faults in the frame, window, dark level or minimum signal stop both.
        EXPECT_EQ(measureShadingGrid(c.frame, c.params).error, c.grid ? c.grid : c.balance);
    }
}

// The arithmetic of applying: over black, times shading and white-balance
// gains, black back, rounded, held to [0, maxDn]; between nodes the gain is
// interpolated bilinearly.
TEST(Calibration, ApplyingScalesTheSignalOverBlack) {
    ShadingGrid grid;
    grid.columns = 2, grid.rows = 2;
    grid.gains = {{1, 3, 1, 3}, {1, 1, 1, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}};  // R rises left to right
    WhiteBalance wb;
    wb.rOverGr = 0.5, wb.gbOverGr = 1, wb.bOverGr = 0.25;
    // Nodes at x 0 and 64 hold 1 and 3, so x 32 gives 1 + 2 x 32 / 64 = 2 and x 16 gives 1.5. Both
    // rows hold the same gains, so y has no effect. A width of 65 makes the fractions exact in
    // binary.
    EXPECT_DOUBLE_EQ(shadingGainAt(grid, 0, 32, 10, 65, 65), 2.0);
    EXPECT_DOUBLE_EQ(shadingGainAt(grid, 0, 16, 50, 65, 65), 1.5);
    EXPECT_DOUBLE_EQ(shadingGainAt(grid, 0, -5, 0, 65, 65), 1.0);  // held at the outer nodes
    EXPECT_DOUBLE_EQ(shadingGainAt(grid, 7, 16, 50, 65, 65), 1.0);  // no such channel

    // 164 is 100 DN over black, so expected values read directly as 100 times the gains plus 64.
    // The two pixels below black give negative signals, which the arithmetic has to carry with a
    // sign until the final clamp.
    std::vector<std::uint16_t> pixels(65 * 65, 164);
    pixels[1] = 60;       // Gr, below black
    pixels[65] = 0;       // Gb at (0, 1)
    CalibrationParams p;
    p.cfa = Cfa::RGGB, p.blackDn = 64;
    const FrameView frame{pixels.data(), 65, 65};
    std::vector<std::uint16_t> out;
    applyCalibration(frame, p, &wb, &grid, out, 500);
    ASSERT_EQ(out.size(), pixels.size());
    EXPECT_EQ(out[0], 264);       // R at x 0: 100 x 1 x 2 + 64
    EXPECT_EQ(out[32], 464);      // R at x 32: 100 x 2 x 2 + 64
    EXPECT_EQ(out[64], 500);      // R at x 64: 100 x 3 x 2 + 64, held to maxDn
    EXPECT_EQ(out[1], 60);        // Gr: -4 x 1 + 64
    EXPECT_EQ(out[65 + 1], 464);  // B: 100 x 1 x 4 + 64
    EXPECT_EQ(out[65], 0);        // Gb: -64 x 2 + 64, held to 0
    EXPECT_EQ(out[65 + 2], 264);  // Gb: 100 x 2 + 64
    // With neither balance nor grid the frame must pass unchanged, including the pixels below
    // black; clamping the signal at 0 before adding black back would turn 60 and 0 into 64.
    applyCalibration(frame, p, nullptr, nullptr, out);
    EXPECT_EQ(out, pixels);
}

// What a module's memory keeps of a defect report: clusters first (a
// phone's correction from neighbours fails there), then stuck, dead and
// hot pixels furthest from their references, stored in raster order.
TEST(Calibration, DefectsToStoreClustersFirstInRasterOrder) {
    DefectReport r;
    auto add = [&](int x, int y, DefectKind kind, double value, double reference) {
        Defect d;
        d.x = x, d.y = y, d.kind = kind, d.value = value, d.reference = reference;
        r.defects.push_back(d);
    };
    add(5, 1, DefectKind::Hot, 300, 64);     // 0
    add(40, 2, DefectKind::Dead, 10, 600);   // 1
    add(7, 9, DefectKind::Hot, 100, 64);     // 2
    add(20, 10, DefectKind::Dead, 0, 600);   // 3 same-channel cluster with 5
    add(21, 10, DefectKind::Dead, 0, 600);   // 4 adjacent cluster with 3, 5
    add(22, 10, DefectKind::Dead, 0, 600);   // 5
    add(3, 30, DefectKind::Stuck, 900, 64);  // 6
    add(50, 31, DefectKind::Hot, 500, 64);   // 7
    // Members are indices into r.defects. Defects 3 and 5 belong to both clusters but may be
    // stored once: with room for three the result is 3, 4, 5, so a repeated member must not use up
    // a place.
    DefectCluster same, adjacent;
    same.channel = 0, same.members = {3, 5};
    adjacent.members = {3, 4, 5};
    r.sameChannelClusters = {same};
    r.adjacentClusters = {adjacent};
    struct Case {
        int maxCount;
        std::vector<int> kept;  // indices, raster order
    };
    // The same-channel cluster goes first, and 4 joins from the adjacent one. Room for five adds 1
    // and 6, which are 590 and 836 from their references; then come 7 at 436, 0 at 236 and last 2
    // at 36. The list above is already in raster order, so ascending indices are the order
    // expected.
    const Case cases[] = {
        {0, {}},
        {2, {3, 5}},
        {3, {3, 4, 5}},
        {5, {1, 3, 4, 5, 6}},
        {6, {1, 3, 4, 5, 6, 7}},
        {7, {0, 1, 3, 4, 5, 6, 7}},
        {100, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        const std::vector<Defect> kept = defectsToStore(r, c.maxCount);
        // Fatal, because the loop below uses the size of kept to index the expected list.
        ASSERT_EQ(kept.size(), c.kept.size()) << "at most " << c.maxCount;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(kept[k].x, r.defects[static_cast<std::size_t>(c.kept[k])].x) << "at most " << c.maxCount;
            EXPECT_EQ(kept[k].y, r.defects[static_cast<std::size_t>(c.kept[k])].y) << "at most " << c.maxCount;
        }
    }
}
