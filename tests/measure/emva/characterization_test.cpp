// The characterization as a whole: its input errors, defect pixels, the
// JSON text, and the C functions over it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "emva/characterization.h"
#include "emva/zorvmeasure.h"
#include "synthetic_sensor.h"

namespace zorv::measure::emva {
namespace {

using testing::SyntheticSensor;
using testing::Truth;

// Feeds frames from a simulated sensor to Characterization and checks the figures, defect lists,
// plots, JSON text and C functions that come out. A Truth describes the sensor, SyntheticSensor
// draws frames from it, and these go in as bright and dark pairs per exposure and as bright and
// dark stacks. compute() then gives one ChannelResult per colour channel, which toJson() writes
// out. It needs at least two operating points and a dark pair for each bright exposure, and a
// finished stack takes no more frames. The last tests use small handmade frames whose results can
// be worked out on paper.
Truth smallBayer() {
    Truth t;
    t.width = 64;
    t.height = 48;
    t.cfa = Cfa::RGGB;
    t.bits = 10;
    t.k = 0.1;
    t.fullWellE = 9000;
    return t;
}

// A sweep of 12 points over the clip, and stacks of 8 frames at half of it;
// `touch` may change each stack frame (bright: true) before it is added.
template <typename Touch>
Characterization sweep(const Truth& t, Touch touch) {
    // A new sensor for each sweep: equal truths give equal frames, and the tests that compare two
    // sweeps' JSON text rely on that.
    SyntheticSensor sensor(t);
    Characterization c(t.width, t.height, t.cfa);
    for (int i = 1; i <= 12; ++i) {
        // The frames of a pair share light and exposure, so their difference holds temporal noise
        // and not the fixed pattern.
        const double s = 0.01 * i, photons = 15000.0 * i;
        const auto a = sensor.frame(photons, s), b = sensor.frame(photons, s);
        const auto d1 = sensor.frame(0, s), d2 = sensor.frame(0, s);
        // Both calls compute the exposure in nanoseconds with the same expression, so that
        // compute() finds the dark pair belonging to each bright one.
        c.addBrightPair(s * 1e9, photons, sensor.view(a), sensor.view(b));
        c.addDarkPair(s * 1e9, sensor.view(d1), sensor.view(d2));
    }
    for (int i = 0; i < 8; ++i) {
        // 45000 photons in 0.03 s are the light and exposure of the sweep's third point, and the
        // dark frames use the same exposure.
        auto bright = sensor.frame(45000, 0.03), dark = sensor.frame(0, 0.03);
        touch(bright, true);
        touch(dark, false);
        c.addSpatialBright(sensor.view(bright));
        c.addSpatialDark(sensor.view(dark));
    }
    return c;
}

// For tests that want the sensor's own frames: the callback leaves them as they are.
Characterization sweep(const Truth& t) {
    return sweep(t, [](std::vector<std::uint16_t>&, bool) {});
}

TEST(EmvaCharacterization, FindsDefectPixelsInFullFrameCoordinates) {
    const Truth t = smallBayer();
    const Characterization c = sweep(t, [&](std::vector<std::uint16_t>& f, bool bright) {
        // Added to dark and bright frames alike, the 200 cancels when the dark average is
        // subtracted, so this pixel counts as a dark defect and not as a bright one too. Column 12
        // is even and row 7 odd, which in RGGB is Gb.
        f[7 * t.width + 12] = static_cast<std::uint16_t>(f[7 * t.width + 12] + 200);  // hot: Gb at (12, 7)
        // Changed in the bright frames alone, so the dark average stays normal and the pixel
        // stands out as too low once the dark is subtracted.
        if (bright) f[30 * t.width + 20] = 64;                                           // dead: R at (20, 30)
    });
    const Result r = c.compute();
    std::size_t found = 0;
    for (const ChannelResult& ch : r.channels) {
        found += ch.defects.dark + ch.defects.bright;
        for (const DefectPixel& p : ch.defects.listed) {
            if (ch.channel == "Gb") {
                EXPECT_EQ(p.kind, DefectPixel::Dark);
                // The position is in the whole frame; within the Gb plane the same pixel would be
                // at (6, 3).
                EXPECT_EQ(p.x, 12);
                EXPECT_EQ(p.y, 7);
                EXPECT_NEAR(p.deviation, 200, 5);
            } else {
                EXPECT_EQ(ch.channel, "R");
                EXPECT_EQ(p.kind, DefectPixel::Bright);
                EXPECT_EQ(p.x, 20);
                EXPECT_EQ(p.y, 30);
                EXPECT_LT(p.deviation, -100);
            }
        }
        EXPECT_EQ(ch.figures.defects, static_cast<double>(ch.defects.dark + ch.defects.bright));
    }
    // One per planted pixel: neither shows up in both maps, and no ordinary pixel passes the
    // limits.
    EXPECT_EQ(found, 2u);
    // A list capped at none still counts them.
    Options none;
    none.defectListLimit = 0;
    const Result capped = c.compute(none);
    // Index 2 is Gb, the channel with the hot pixel.
    EXPECT_EQ(capped.channels[2].defects.dark, 1u);
    EXPECT_TRUE(capped.channels[2].defects.listed.empty());
}

TEST(EmvaCharacterization, ThreadsChangeNothing) {
    const Characterization c = sweep(smallBayer());
    Options one;
    one.threads = 1;
    // Comparing text catches a difference in any printed number, and figures that are NaN compare
    // equal because they are written as null. The flag adds the plots.
    EXPECT_EQ(toJson(c.compute(one), true), toJson(c.compute(), true));
}

// Stacks finished early, in either order and with other options between,
// give the numbers of a single compute() at the end.
TEST(EmvaCharacterization, FinishedStacksGiveTheSameResult) {
    const Truth t = smallBayer();
    const auto hot = [&](std::vector<std::uint16_t>& f, bool) { f[9 * t.width + 14] = 900; };
    const std::string whole = toJson(sweep(t, hot).compute(), true);
    Options noPlots;
    noPlots.plots = false;
    Options wider;
    wider.darkDefectSigmas = 3;
    const std::string widerWhole = toJson(sweep(t, hot).compute(wider), true);
    // If the other limit changed nothing, the comparisons with widerWhole below could not show
    // that compute() follows its own options.
    ASSERT_NE(widerWhole, whole);  // more dark defects
    struct Case {
        const char* name;
        // Options given when a stack is finished; the compute() calls below pass their own, and
        // those must decide the result.
        Options darkFinish, brightFinish;
        bool darkFirst;
    };
    const Case cases[] = {
        {"dark first", Options(), Options(), true},
        {"bright first", Options(), Options(), false},
        {"dark without plots", noPlots, Options(), true},
        {"other sigmas", wider, wider, true},
    };
    for (const Case& c : cases) {
        // Finishing changes the object, so each case starts from its own sweep.
        Characterization ch = sweep(t, hot);
        if (c.darkFirst) ch.finishSpatialDark(c.darkFinish);
        ch.finishSpatialBright(c.brightFinish);
        if (!c.darkFirst) ch.finishSpatialDark(c.darkFinish);
        // Default options, then others, then the defaults again: a finished stack must still serve
        // any options, even plots it was finished without, and a compute() must leave nothing
        // behind for the next.
        EXPECT_EQ(toJson(ch.compute(), true), whole) << c.name;
        EXPECT_EQ(toJson(ch.compute(wider), true), widerWhole) << c.name;
        EXPECT_EQ(toJson(ch.compute(), true), whole) << c.name;
    }
}

// Only the dark stack finished: the bright frames that follow still count,
// and a copy carries the finished part with it.
TEST(EmvaCharacterization, FinishedDarkStackTakesLaterBrightFrames) {
    const Truth t = smallBayer();
    SyntheticSensor sensor(t);
    Characterization c(t.width, t.height, t.cfa);
    for (int i = 1; i <= 4; ++i) {
        const auto a = sensor.frame(15000.0 * i, 0.01 * i), b = sensor.frame(15000.0 * i, 0.01 * i);
        c.addBrightPair(1e7 * i, 15000.0 * i, sensor.view(a), sensor.view(b));
        // Bright frames stand in as dark ones: both objects get the same pairs and are compared
        // with each other, so the values need not be realistic.
        c.addDarkPair(1e7 * i, sensor.view(a), sensor.view(b));
    }
    // Copied before any stack frame, so both objects start from the same pairs and differ just in
    // when the dark stack is finished.
    Characterization late = c;
    std::vector<std::vector<std::uint16_t>> bright, dark;
    // The frames are drawn once and kept, because two draws would differ in noise and so would the
    // results.
    for (int i = 0; i < 4; ++i) {
        dark.push_back(sensor.frame(0, 0.02));
        bright.push_back(sensor.frame(30000, 0.02));
    }
    for (const auto& d : dark) {
        c.addSpatialDark(sensor.view(d));
        late.addSpatialDark(sensor.view(d));
    }
    // The refusal must leave the object usable: it goes on to take bright frames and match the
    // other one.
    EXPECT_THROW(c.finishSpatialBright(), std::invalid_argument);  // no bright frame yet
    c.finishSpatialDark();
    EXPECT_THROW(c.addSpatialDark(sensor.view(dark[0])), std::logic_error);
    c.addSpatialBright(sensor.view(bright[0]));
    const Characterization copy = c;
    // Starts at 1 because frame 0 went in before the copy was made.
    for (std::size_t i = 1; i < bright.size(); ++i) c.addSpatialBright(sensor.view(bright[i]));
    for (const auto& b : bright) late.addSpatialBright(sensor.view(b));
    EXPECT_EQ(toJson(c.compute(), true), toJson(late.compute(), true));
    // Frames added to the original after copying must not reach the copy, which is left with too
    // few to compute.
    EXPECT_THROW(copy.compute(), std::invalid_argument);  // one bright frame
}

TEST(EmvaCharacterization, RejectsInputsThatCannotBeCharacterized) {
    const Truth t = smallBayer();
    SyntheticSensor sensor(t);
    // One frame serves for everything, since these checks concern the arguments and the counts,
    // not the picture.
    const auto f = sensor.frame(1000, 0.01);
    const FrameView v = sensor.view(f);
    Characterization c(t.width, t.height, t.cfa);
    c.addBrightPair(1e7, 1000, v, v);
    // A bright point is known by exposure and photons together; the same exposure with other
    // photons is a new point, as the JSON test below uses.
    EXPECT_THROW(c.addBrightPair(1e7, 1000, v, v), std::invalid_argument);
    c.addBrightPair(2e7, 2000, v, v);
    c.addDarkPair(1e7, v, v);
    // A dark pair is known by its exposure alone.
    EXPECT_THROW(c.addDarkPair(1e7, v, v), std::invalid_argument);
    EXPECT_THROW(c.compute(), std::invalid_argument);  // no dark pair at 2e7
    c.addDarkPair(2e7, v, v);
    // Stacks are optional: two points with their dark pairs are enough, even with identical frames
    // that have no noise.
    EXPECT_NO_THROW(c.compute());
    c.addSpatialBright(v);
    EXPECT_THROW(c.compute(), std::invalid_argument);  // one stack, of one frame
    // The view covers less than the buffer behind it, so its size is the one thing wrong with it.
    const FrameView small{f.data(), 32, 48};
    EXPECT_THROW(c.addBrightPair(3e7, 3000, small, small), std::invalid_argument);
    EXPECT_THROW(c.addSpatialDark(small), std::invalid_argument);
    // A Bayer pattern repeats every 2 x 2 pixels, so an odd width cannot be split into four equal
    // channels.
    EXPECT_THROW(Characterization(63, 48, Cfa::RGGB), std::invalid_argument);
}

TEST(EmvaCharacterization, JsonCarriesEveryFigureNameAndNullForNaN) {
    Truth t = smallBayer();
    t.cfa = Cfa::Mono;
    SyntheticSensor sensor(t);
    Characterization c(t.width, t.height, t.cfa);
    for (int i = 1; i <= 3; ++i) {  // one exposure, three levels: no dark current
        const auto a = sensor.frame(1000.0 * i, 0.01), b = sensor.frame(1000.0 * i, 0.01);
        c.addBrightPair(1e7, 1000.0 * i, sensor.view(a), sensor.view(b));
    }
    const auto d1 = sensor.frame(0, 0.01), d2 = sensor.frame(0, 0.01);
    // One dark pair serves the three bright points because they share its exposure.
    c.addDarkPair(1e7, sensor.view(d1), sensor.view(d2));
    const std::string json = toJson(c.compute());
    for (const NamedFigure& n : figureNames())
        EXPECT_NE(json.find(std::string("\"") + n.name + "\":"), std::string::npos) << n.name;
    // Dark current is a slope over exposure time, which a single exposure cannot give; the figure
    // is NaN and becomes null, as JSON has no NaN.
    EXPECT_NE(json.find("\"dark_current_mean_e_per_s\":null"), std::string::npos);
    EXPECT_NE(json.find("\"channel\":\"mono\""), std::string::npos);
    // Plots are written on request, and the flag was left out here.
    EXPECT_EQ(json.find("plots"), std::string::npos);
    EXPECT_EQ(json.find("nan"), std::string::npos);
}

// Parsed by a JSON library, the text gives back every number exactly.
TEST(EmvaCharacterization, JsonParsesBackToTheResult) {
    const Truth t = smallBayer();
    // Column 5 and row 3 are both odd, which in RGGB is B, the channel at index 3.
    const Characterization c = sweep(t, [&](std::vector<std::uint16_t>& f, bool) { f[3 * t.width + 5] = 1000; });
    const Result r = c.compute();
    const nlohmann::json j = nlohmann::json::parse(toJson(r, true));
    ASSERT_EQ(j["channels"].size(), 4u);
    EXPECT_EQ(j["cfa"], "RGGB");
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& ch = j["channels"][i];
        const ChannelResult& want = r.channels[i];
        EXPECT_EQ(ch["channel"], want.channel);
        for (const NamedFigure& n : figureNames()) {
            // Each named figure carries a pointer to its member, so the loop covers new figures
            // without being changed.
            const double v = want.figures.*n.member;
            if (std::isnan(v)) EXPECT_TRUE(ch[n.name].is_null()) << n.name;
            else EXPECT_EQ(ch[n.name].get<double>(), v) << n.name;
        }
        ASSERT_EQ(ch["points"].size(), want.points.size());
        EXPECT_EQ(ch["points"][5]["sigma2_y"].get<double>(), want.points[5].variance);
        EXPECT_EQ(ch["indices"]["saturation"].get<std::size_t>(), want.fit.saturation);
        EXPECT_EQ(ch["spatial_dark"]["s_2_y_row"].get<double>(), want.dark.rowVariance);
        EXPECT_EQ(ch["defect_pixels"].size(), want.defects.listed.size());
        EXPECT_EQ(ch["plots"]["histogram_dsnu"]["values"].size(), want.plots.dsnu.values.size());
        // A channel has half the frame's 48 rows, and the spectrum of 24 real values has 24 / 2 +
        // 1 = 13 amplitudes.
        EXPECT_EQ(ch["plots"]["spectrogram_prnu_vertical"]["amplitude"].size(), 13u);  // 24 rows
        EXPECT_EQ(ch["plots"]["snr_model"]["snr"].size(), 100u);
    }
    const nlohmann::json& listed = j["channels"][3]["defect_pixels"];  // B at (5, 3), stuck at 1000
    ASSERT_EQ(listed.size(), 2u);  // high in the dark average, low in the bright one less the dark
    for (const nlohmann::json& pixel : listed) {
        EXPECT_EQ(pixel["x"], 5);
        EXPECT_EQ(pixel["y"], 3);
    }
    EXPECT_EQ(listed[0]["kind"], "dark");
    EXPECT_GT(listed[0]["deviation_dn"].get<double>(), 900);
    EXPECT_EQ(listed[1]["kind"], "bright");
    // The pixel reads 1000 with and without light, so its difference is 0, below the channel's
    // average.
    EXPECT_LT(listed[1]["deviation_dn"].get<double>(), 0);
}

TEST(EmvaCFunctions, CharacterizeAndReportJson) {
    const Truth t = smallBayer();
    SyntheticSensor sensor(t);
    // Arguments that cannot be used give a null handle, as no handle exists yet to hold an error
    // text.
    EXPECT_EQ(ZorvMeasure_EmvaCreate(t.width, t.height, "RGBG"), nullptr);
    EXPECT_EQ(ZorvMeasure_EmvaCreate(63, t.height, "RGGB"), nullptr);
    ZorvMeasureEmva* e = ZorvMeasure_EmvaCreate(t.width, t.height, "RGGB");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZorvMeasure_EmvaResultJson(e), nullptr);
    // Failures come back as -1 with a text in the handle, which stays usable: the same one is
    // filled and computed below.
    EXPECT_EQ(ZorvMeasure_EmvaCompute(e, -1, 6, 6, 10, 0), -1);
    EXPECT_NE(std::string(ZorvMeasure_EmvaLastError(e)).find("at least 2 operating points"), std::string::npos);
    for (int i = 1; i <= 4; ++i) {
        const auto a = sensor.frame(15000.0 * i, 0.01 * i), b = sensor.frame(15000.0 * i, 0.01 * i);
        const auto d1 = sensor.frame(0, 0.01 * i), d2 = sensor.frame(0, 0.01 * i);
        // No size is passed, so each array must hold the width times height given at creation.
        ASSERT_EQ(ZorvMeasure_EmvaAddBrightPair(e, 1e7 * i, 15000.0 * i, a.data(), b.data()), 0);
        ASSERT_EQ(ZorvMeasure_EmvaAddDarkPair(e, 1e7 * i, d1.data(), d2.data()), 0);
    }
    for (int i = 0; i < 3; ++i) {
        const auto b = sensor.frame(30000, 0.02), d = sensor.frame(0, 0.02);
        ASSERT_EQ(ZorvMeasure_EmvaAddSpatialBright(e, b.data()), 0);
        ASSERT_EQ(ZorvMeasure_EmvaAddSpatialDark(e, d.data()), 0);
    }
    EXPECT_EQ(ZorvMeasure_EmvaAddSpatialDark(e, nullptr), -1);
    EXPECT_STREQ(ZorvMeasure_EmvaLastError(e), "no frame");
    // From here on both stacks are closed, yet compute() must still work from them.
    ASSERT_EQ(ZorvMeasure_EmvaFinishSpatial(e, 1, 6, 6, 10, 1), 0);
    const auto late = sensor.frame(0, 0.02);
    EXPECT_EQ(ZorvMeasure_EmvaAddSpatialDark(e, late.data()), -1);
    EXPECT_STREQ(ZorvMeasure_EmvaLastError(e), "the dark stack is finished");
    ASSERT_EQ(ZorvMeasure_EmvaCompute(e, -1, 6, 6, 10, 1), 0);
    // A successful call clears the text of the failure before it.
    EXPECT_STREQ(ZorvMeasure_EmvaLastError(e), "");
    // Copied while the handle still exists, because it is freed below.
    const std::string json = ZorvMeasure_EmvaResultJson(e);
    // Searching from position 0 with rfind tests for a prefix, so the order of the first keys is
    // checked too.
    EXPECT_EQ(json.rfind("{\"width\":64,\"height\":48,\"cfa\":\"RGGB\",\"channels\":[{\"channel\":\"R\",\"K\":", 0), 0u);
    EXPECT_NE(json.find("\"histogram_prnu_accumulated\":{\"bins\":["), std::string::npos);
    ZorvMeasure_EmvaFree(e);
    EXPECT_NEAR(ZorvMeasure_PhotonsPerPixel(2.25, 0.1, 0.01, 525), photonsPerPixel(2.25, 0.1, 0.01, 525), 1e-12);
}

}  // namespace
}  // namespace zorv::measure::emva

namespace zorv::measure::emva {
namespace {

// Two points and stacks of 2 identical frames, 8 x 6 mono: the dark frames a
// cosine along the rows, the bright ones 100 DN above with one pixel higher.
Result patternStacks() {
    const int w = 8, h = 6;
    std::vector<std::uint16_t> dark(w * h), bright(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Two periods over 8 columns give 2, 0, -2, 0 repeated, so the dark columns read 52,
            // 50, 48, 50; rounding removes the tiny error of the cosine's zeros.
            const double c = 2 * std::cos(2 * 3.14159265358979323846 * 2 * x / w);  // +-2 or 0
            dark[y * w + x] = static_cast<std::uint16_t>(std::lround(50 + c));
            bright[y * w + x] = static_cast<std::uint16_t>(dark[y * w + x] + 100);
        }
    // The pixel at (4, 3) goes from 152 to 160, and over two frames it is 16 above the others once
    // the dark is subtracted.
    bright[3 * w + 4] += 8;
    const FrameView d{dark.data(), w, h}, b{bright.data(), w, h};
    Characterization c(w, h, Cfa::Mono);
    // These pairs have no noise and are there to meet the minimum of two points with their darks.
    c.addBrightPair(1e6, 10, b, b);
    c.addBrightPair(2e6, 20, b, b);
    c.addDarkPair(1e6, d, d);
    c.addDarkPair(2e6, d, d);
    for (int i = 0; i < 2; ++i) {
        c.addSpatialBright(b);
        c.addSpatialDark(d);
    }
    return c.compute();
}

TEST(EmvaCharacterization, HistogramsInDeviationsOfTheAverage) {
    const Plots p = patternStacks().channels[0].plots;
    // Dark sums 96, 100, 104 (2 frames): bins every 1 of the sum, as DN from the mean of 100.
    ASSERT_EQ(p.dsnu.bins.size(), 9u);
    EXPECT_DOUBLE_EQ(p.dsnu.bins[0], -2);
    EXPECT_DOUBLE_EQ(p.dsnu.bins[8], 2);
    // Two of the 8 columns are at 48, four at 50 and two at 52; times 6 rows that is 12, 24 and 12
    // pixels.
    EXPECT_EQ(p.dsnu.values[0], 12);
    EXPECT_EQ(p.dsnu.values[4], 24);
    EXPECT_EQ(p.dsnu.values[8], 12);
    // |S - 100|: 0 or 4 in sums, 0 or 2 DN; from the top down, in % of 48.
    ASSERT_EQ(p.dsnuAccumulated.bins.size(), 5u);
    EXPECT_DOUBLE_EQ(p.dsnuAccumulated.bins[4], 2);
    EXPECT_DOUBLE_EQ(p.dsnuAccumulated.values[0], 100);
    // The 24 pixels at 48 or 52 are half of the 48, and they stay counted up to the largest
    // deviation.
    EXPECT_DOUBLE_EQ(p.dsnuAccumulated.values[1], 50);
    EXPECT_DOUBLE_EQ(p.dsnuAccumulated.values[4], 50);
    // High-passed S - S_dark over the 4 x 2 middle: 0, except 16 at the bright pixel (25 * 16 - 16).
    const double total = [&] { double s = 0; for (double v : p.prnu.values) s += v; return s; }();
    // A 5 x 5 box fits around 4 x 2 positions, and the bright pixel is inside the box of each:
    // seven give 0 - 16 and its own gives 384. Dividing by 25 pixels times 2 frames turns sums
    // into DN.
    EXPECT_EQ(total, 8);
    EXPECT_DOUBLE_EQ(p.prnu.bins.front(), -16.0 / 50);  // its neighbours in the box
    EXPECT_DOUBLE_EQ(p.prnu.bins.back(), 384.0 / 50);
}

TEST(EmvaCharacterization, DsnuSpectrogramIsInDnOfTheAverage) {
    const Plots p = patternStacks().channels[0].plots;
    // The cosine at k = 2 of amplitude 2 DN: sqrt(|F|^2 / N) = 2 sqrt(8) / 2.
    ASSERT_EQ(p.dsnuHorizontal.amplitude.size(), 5u);
    EXPECT_NEAR(p.dsnuHorizontal.amplitude[2], std::sqrt(8.0), 1e-9);
    EXPECT_NEAR(p.dsnuHorizontal.amplitude[1], 0, 1e-9);
    // Half the length plus one again: 8 columns give 5 amplitudes and 6 rows give 4.
    EXPECT_EQ(p.dsnuVertical.amplitude.size(), 4u);
    EXPECT_EQ(p.darkHorizontal.mean.size(), 8u);
    EXPECT_DOUBLE_EQ(p.darkHorizontal.mean[0], 52);
    // The bright profile is taken less the dark: row 3 holds the raised pixel, 160 - 52 = 108,
    // where the others give 100.
    EXPECT_DOUBLE_EQ(p.brightVertical.max[3], 108);
}

}  // namespace
}  // namespace zorv::measure::emva
