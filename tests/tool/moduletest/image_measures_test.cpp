// The image functions as the runner calls them, on small synthetic frames:
// what each group reports under the catalogue's names.
#include <gtest/gtest.h>

#include <cmath>

#include "moduletest/image_measures.h"

namespace mt = zorvcap::moduletest;

namespace {

mt::FrameStack stack(int w, int h, std::vector<std::vector<std::uint16_t>> frames) {
    return {{w, h, zorv::measure::Cfa::RGGB}, std::move(frames)};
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
    mt::MeasureResult r = mt::imageMeasures().at("levels")({f, nullptr, none, false});
    for (const char* ch : {"R", "Gr", "Gb", "B"}) {
        EXPECT_DOUBLE_EQ(r.values.at(std::string("mean_level.") + ch), 102) << ch;
        EXPECT_NEAR(r.values.at(std::string("temporal_noise.") + ch), std::sqrt(8.0), 1e-9) << ch;
    }
    mt::FrameStack one = stack(w, h, {a});
    EXPECT_THROW(mt::imageMeasures().at("dark")({one, nullptr, none, true}), std::runtime_error);
}

TEST(ImageMeasures, DefectsAgainstTheDarkFramesWithAMap) {
    const int w = 32, h = 32;
    std::vector<std::uint16_t> dark(w * h, 64), bright(w * h, 600);
    dark[10 * w + 10] = 400;     // hot
    bright[20 * w + 21] = 70;    // dead
    mt::FrameStack d = stack(w, h, {dark, dark}), b = stack(w, h, {bright, bright});
    std::vector<mt::PixelRegion> none;
    mt::MeasureResult r = mt::imageMeasures().at("defects")({b, &d, none, false});
    EXPECT_EQ(r.values.at("defects_hot"), 1);
    EXPECT_EQ(r.values.at("defects_dead"), 1);
    EXPECT_EQ(r.values.at("defect_clusters"), 0);
    ASSERT_EQ(r.attachments.size(), 1u);
    const std::string& map = r.attachments[0].bytes;
    ASSERT_EQ(map.rfind("P5\n32 32\n255\n", 0), 0u);
    EXPECT_EQ(map.size(), std::string("P5\n32 32\n255\n").size() + w * h);
    // In a capped phase the frames are the dark ones: only hot pixels.
    mt::MeasureResult capped = mt::imageMeasures().at("defects")({d, &d, none, true});
    EXPECT_EQ(capped.values.at("defects_hot"), 1);
    EXPECT_EQ(capped.values.at("defects_dead"), 0);
}

TEST(ImageMeasures, AverageRoundsToDn) {
    mt::FrameStack f = stack(2, 1, {{10, 11}, {11, 12}});
    EXPECT_EQ(mt::averageOf(f), (std::vector<std::uint16_t>{11, 12}));  // 10.5 and 11.5 round up
}

}  // namespace
