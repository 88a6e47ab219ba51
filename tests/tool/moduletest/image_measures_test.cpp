// The image functions as the runner calls them, on small synthetic frames:
// what each group reports under the catalogue's names.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <tuple>

#include "moduletest/image_measures.h"

namespace mt = zorvcap::moduletest;

namespace {

mt::FrameStack stack(int w, int h, std::vector<std::vector<std::uint16_t>> frames) {
    return {{w, h, zorv::measure::Cfa::RGGB}, std::move(frames), {}, {}};
}

TEST(ImageMeasures, LevelsAndNoisePerChannelFromAPair) {
    const int w = 16, h = 16;
    std::vector<std::uint16_t> a(w * h), b(w * h);
    for (int i = 0; i < w * h; ++i) {  // A - B is +4 or -4 in turn within each channel
        bool up = ((i / 2) + (i / w / 2)) % 2 == 0;
        a[i] = up ? 104 : 100;
        b[i] = up ? 100 : 104;
    }
    mt::FrameStack f = stack(w, h, {a, b});
    std::vector<mt::PixelRegion> none;
    mt::MeasureResult r = mt::imageMeasures().at("levels")({f, nullptr, none, false, {}});
    for (const char* ch : {"R", "Gr", "Gb", "B"}) {
        EXPECT_DOUBLE_EQ(r.values.at(std::string("mean_level.") + ch), 102) << ch;
        EXPECT_NEAR(r.values.at(std::string("temporal_noise.") + ch), std::sqrt(8.0), 1e-9) << ch;
    }
    mt::FrameStack one = stack(w, h, {a});
    EXPECT_THROW(mt::imageMeasures().at("dark")({one, nullptr, none, true, {}}), std::runtime_error);
}

TEST(ImageMeasures, DefectsAgainstTheDarkFramesWithAMap) {
    const int w = 32, h = 32;
    std::vector<std::uint16_t> dark(w * h, 64), bright(w * h, 600);
    dark[10 * w + 10] = 400;     // hot
    bright[20 * w + 21] = 70;    // dead
    mt::FrameStack d = stack(w, h, {dark, dark}), b = stack(w, h, {bright, bright});
    std::vector<mt::PixelRegion> none;
    mt::MeasureResult r = mt::imageMeasures().at("defects")({b, &d, none, false, {}});
    EXPECT_EQ(r.values.at("defects_hot"), 1);
    EXPECT_EQ(r.values.at("defects_dead"), 1);
    EXPECT_EQ(r.values.at("defect_clusters_adjacent"), 0);
    EXPECT_EQ(r.values.at("defect_clusters_same_channel"), 0);
    // The pixels themselves, for the record.
    ASSERT_EQ(r.defects.size(), 2u);
    EXPECT_EQ(std::tie(r.defects[0].x, r.defects[0].y, r.defects[0].kind), std::make_tuple(10, 10, std::string("hot")));
    EXPECT_EQ(std::tie(r.defects[1].x, r.defects[1].y, r.defects[1].kind), std::make_tuple(21, 20, std::string("dead")));
    ASSERT_EQ(r.attachments.size(), 1u);
    const std::string& map = r.attachments[0].bytes;
    ASSERT_EQ(map.rfind("P5\n32 32\n255\n", 0), 0u);
    EXPECT_EQ(map.size(), std::string("P5\n32 32\n255\n").size() + w * h);
    // In a capped phase the frames are the dark ones: only hot pixels.
    mt::MeasureResult capped = mt::imageMeasures().at("defects")({d, &d, none, true, {}});
    EXPECT_EQ(capped.values.at("defects_hot"), 1);
    EXPECT_EQ(capped.values.at("defects_dead"), 0);
}

// A hot threshold in electrons or as a rate is DN of the dark frames
// through their gain and exposure time; without them it cannot be judged.
TEST(ImageMeasures, HotThresholdsInElectronsBecomeDnOfTheDarkFrames) {
    using U = mt::DefectThresholds::HotUnit;
    struct Case {
        double above;
        U unit;
        std::optional<double> seconds, gain;
        double dn;  // 0: refused
    };
    const Case cases[] = {
        {20, U::Dn, {}, {}, 20},
        {80, U::Electrons, {}, 0.25, 20},
        {400, U::ElectronsPerSecond, 0.05, 0.25, 5},
        {80, U::Electrons, 0.05, {}, 0},
        {400, U::ElectronsPerSecond, {}, 0.25, 0},
        {400, U::ElectronsPerSecond, 0.05, {}, 0},
    };
    for (const Case& k : cases) {
        mt::DefectThresholds t;
        t.hotAbove = k.above;
        t.hotUnit = k.unit;
        mt::FrameStack dark = stack(4, 4, {std::vector<std::uint16_t>(16, 64)});
        dark.exposureSeconds = k.seconds;
        dark.dnPerElectron = k.gain;
        if (k.dn > 0)
            EXPECT_DOUBLE_EQ(mt::hotAboveDn(t, &dark), k.dn) << k.above;
        else
            EXPECT_THROW(mt::hotAboveDn(t, &dark), std::runtime_error) << k.above;
    }
    // The 12.5 DN of a 5000 e-/s pixel over 10 ms at 0.25 DN/e-: hot at 400 e-/s, not at 20 DN.
    const int w = 32, h = 32;
    std::vector<std::uint16_t> dark(w * h, 64), bright(w * h, 600);
    dark[10 * w + 10] = 64 + 12;
    bright[10 * w + 10] = 600 + 12;
    mt::FrameStack d = stack(w, h, {dark, dark}), b = stack(w, h, {bright, bright});
    d.exposureSeconds = 0.01;
    d.dnPerElectron = 0.25;
    std::vector<mt::PixelRegion> none;
    mt::DefectThresholds rate;
    rate.hotAbove = 400;
    rate.hotUnit = U::ElectronsPerSecond;
    EXPECT_EQ(mt::imageMeasures().at("defects")({b, &d, none, false, {}}).values.at("defects_hot"), 0);
    EXPECT_EQ(mt::imageMeasures().at("defects")({b, &d, none, false, rate}).values.at("defects_hot"), 1);
}

TEST(ImageMeasures, AverageRoundsToDn) {
    mt::FrameStack f = stack(2, 1, {{10, 11}, {11, 12}});
    EXPECT_EQ(mt::averageOf(f), (std::vector<std::uint16_t>{11, 12}));  // 10.5 and 11.5 round up
}

}  // namespace
