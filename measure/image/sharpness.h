// Sharpness by the slanted-edge method (ISO 12233 e-SFR): the modulation
// transfer function across one straight edge, slanted a few degrees from
// the pixel grid, and the frequency where it falls to 50 % (MTF50).
//
//   EdgeRegion r{x, y, width, height};
//   EdgeMtf m = slantedEdgeMtf(frame, Cfa::RGGB, r);
//   if (m.error.empty() && m.mtf50 < limit) ...;   // cycles per pixel
#ifndef ZORV_MEASURE_IMAGE_SHARPNESS_H
#define ZORV_MEASURE_IMAGE_SHARPNESS_H

#include <string>
#include <vector>

#include "frame.h"

namespace zorv::measure::image {

// A rectangle of frame pixels holding one edge that runs across it from
// side to side (near vertical: top to bottom; near horizontal: left to
// right), light on one side and dark on the other.
struct EdgeRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

struct EdgeMtf {
    // Frequencies in cycles per pixel of the full frame, across the edge.
    // mtf50 is the system's: lens and pixel aperture together, as sampled.
    // mtf50Optics has a 100 % fill-factor pixel's aperture divided out.
    double mtf50 = 0, mtf50Optics = 0;
    double angleDeg = 0;                 // the edge's tilt from the pixel column (or row)
    bool vertical = true;                // the edge runs top to bottom
    double edgeX = 0, edgeY = 0;         // where the edge crosses the region's centre line, frame pixels
    std::vector<double> frequency, mtf;  // the system's curve, 0 to 1 cycle per pixel
    std::string error;                   // empty when measured
};

// The region's pixels are projected along the edge into bins of a quarter
// pixel (the edge located row by row by the centroid of the derivative,
// then a line fitted), differentiated, windowed (flat about the line
// spread's peak, then a Hamming taper) and transformed.
// The transform is corrected for the difference and for the bins' width.
//
// Bayer data is measured at full resolution: each channel is scaled to
// its own dark and light levels in the region, so a grey edge reads as one
// grey image whatever the channels' gains. An edge that moves less than
// one pixel across the region (under about 1 degree on 64 rows) leaves
// bins empty and is refused.
EdgeMtf slantedEdgeMtf(const FrameView& frame, Cfa cfa, const EdgeRegion& region);

}  // namespace zorv::measure::image

#endif
