// The image functions of a module test, by catalogue group, over the
// measure library: levels and noise from a pair of frames (emva), defects,
// blemishes, shading and slanted-edge sharpness (image). Frames of a stack
// are averaged, rounded to DN, where a function takes one frame.
#ifndef ZORVCAP_MODULETEST_IMAGE_MEASURES_H
#define ZORVCAP_MODULETEST_IMAGE_MEASURES_H

#include <cstdint>
#include <vector>

#include "image/blemishes.h"
#include "image/defects.h"
#include "image/shading.h"
#include "moduletest/bench.h"

namespace zorvcap::moduletest {

// Thresholds of the image functions; each one's cfa and dark level are
// filled in from the frames.
struct ImageMeasureParams {
    zorv::measure::image::DefectParams defects;
    zorv::measure::image::BlemishParams blemishes;
    zorv::measure::image::ShadingParams shading;
};

// "levels", "dark", "defects", "blemishes", "shading", "sharpness".
MeasureTable imageMeasures(const ImageMeasureParams& params = {});

// The per-pixel mean of a stack's frames, rounded.
std::vector<std::uint16_t> averageOf(const FrameStack& stack);

}  // namespace zorvcap::moduletest

#endif
