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
// filled in from the frames. The defect thresholds are the plan's, in
// MeasureInput::defects.
struct ImageMeasureParams {
    zorv::measure::image::BlemishParams blemishes;
    zorv::measure::image::ShadingParams shading;
};

// "levels", "dark", "defects", "blemishes", "shading", "sharpness".
MeasureTable imageMeasures(const ImageMeasureParams& params = {});

// The defects of the input's frames as the "defects" group finds them: the
// lit frames (none when capped) against the last dark ones, by the phase's
// thresholds. Throws std::runtime_error when they cannot be judged.
zorv::measure::image::DefectReport measureDefects(const MeasureInput& in);

// The hot threshold in DN of the dark frames: electrons through their
// gain, a rate through their exposure time too. Throws std::runtime_error
// (a MeasureError) when the stack does not carry what the unit needs.
double hotAboveDn(const DefectThresholds& thresholds, const FrameStack* dark);

// The per-pixel mean of a stack's frames, rounded.
std::vector<std::uint16_t> averageOf(const FrameStack& stack);

}  // namespace zorvcap::moduletest

#endif
