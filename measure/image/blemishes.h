// Blemishes: shadows of particles on the sensor or lens, soft discs a few
// to tens of percent darker than their surroundings, found in a flat field.
//
//   BlemishParams p;  p.cfa = Cfa::RGGB;  p.blackDn = 64;
//   BlemishReport r = findBlemishes(flatAverage, p);
//   if (!r.blemishes.empty() && r.blemishes[0].diameterPx > limit) ...;
#ifndef ZORV_MEASURE_IMAGE_BLEMISHES_H
#define ZORV_MEASURE_IMAGE_BLEMISHES_H

#include <string>
#include <vector>

#include "frame.h"

namespace zorv::measure::image {

// The frame is divided by its background (per channel, block medians of
// backgroundBlockPx; several times the largest blemish), so lens shading
// reads as level; then 2x2 pixel cells, a 3x3 cell median (single defects
// and small clusters vanish) and a 3x3 cell mean. Where the relative
// deficit so smoothed exceeds minDepth, touching cells form a region; it
// is a blemish when its core is darker, by minDepth, than the ring of cells
// two wide around it (a slow dip the background fit left is not).
struct BlemishParams {
    Cfa cfa = Cfa::Mono;
    double blackDn = 0;        // the dark level, subtracted before any ratio
    double minDepth = 0.02;    // relative deficit, 0.02 = 2 %
    double minDiameterPx = 4;  // smaller regions are left out
    int backgroundBlockPx = 128;
};

struct Blemish {
    double x = 0, y = 0;    // centroid weighted by deficit, frame pixels (pixel centres integral)
    double diameterPx = 0;  // of the disc with the blemish's depth and deficit volume
    double depth = 0;       // typical relative deficit of its core, 0.15 = 15 % darker
    int areaPx = 0;         // pixels of the region above minDepth
};

struct BlemishReport {
    std::vector<Blemish> blemishes;  // largest diameter first
    std::string error;               // empty when measured
};

// Discs under about 12 px read smaller and up to a quarter shallower than
// they are (the cell median wears their rims); their centroids hold.
BlemishReport findBlemishes(const FrameView& flat, const BlemishParams& params);

}  // namespace zorv::measure::image

#endif
