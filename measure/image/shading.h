// Lens shading of a flat field: how much darker the corners are than the
// centre, per channel, and where the optical centre lies.
//
//   ShadingParams p;  p.cfa = Cfa::RGGB;  p.blackDn = 64;
//   ShadingReport r = measureShading(flatAverage, p);
//   r.channels[c].cornerRatio   // 0.75: the corners at 75 % of the centre
//   r.offsetX, r.offsetY        // optical centre minus frame centre, pixels
#ifndef ZORV_MEASURE_IMAGE_SHADING_H
#define ZORV_MEASURE_IMAGE_SHADING_H

#include <string>
#include <vector>

#include "frame.h"

namespace zorv::measure::image {

struct ShadingParams {
    Cfa cfa = Cfa::Mono;
    double blackDn = 0;  // the dark level, subtracted before any ratio
    int windowPx = 32;   // side of the corner and centre windows
    int gridPx = 32;     // block size of the grid the optical centre is fitted on
};

struct ChannelShading {
    // Mean of each corner window over the mean of the window at the frame
    // centre: top left, top right, bottom left, bottom right.
    double corner[4] = {0, 0, 0, 0};
    double cornerRatio = 0;  // the mean of the four
    // The extremum of a second-order surface fitted to block means, refitted
    // on blocks placed symmetrically about it; frame pixels.
    double centreX = 0, centreY = 0;
    bool centreFound = false;  // false on a flat field or a saddle
};

struct ShadingReport {
    std::vector<ChannelShading> channels;  // in channel order
    // The mean of the channels' optical centres, and its offset from the
    // frame centre ((width - 1) / 2, (height - 1) / 2).
    double centreX = 0, centreY = 0, offsetX = 0, offsetY = 0;
    bool centreFound = false;
    std::string error;  // empty when measured
};

ShadingReport measureShading(const FrameView& flat, const ShadingParams& params);

}  // namespace zorv::measure::image

#endif
