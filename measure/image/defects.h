// Defect pixels: hot, dead and stuck pixels and their clusters, from a dark
// and a flat bright frame (best each an average of several frames).
//
//   DefectParams p;  p.cfa = Cfa::RGGB;  p.hotAboveDn = 20;
//   DefectReport r = findDefects(darkAverage, brightAverage, p);
//   if (r.error.empty() && r.hot > limit) ...;
//   std::vector<std::uint8_t> map = defectMap(width, height, r.defects);
#ifndef ZORV_MEASURE_IMAGE_DEFECTS_H
#define ZORV_MEASURE_IMAGE_DEFECTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"

namespace zorv::measure::image {

enum class DefectKind : std::uint8_t {
    Hot,    // in the dark frame, above its neighbourhood by more than hotAboveDn
    Dead,   // in the bright frame, its signal below deadBelowFraction of its neighbourhood's
    Stuck,  // the same value (within stuckWithinDn) in both frames, away from the dark level
};
const char* defectKindName(DefectKind kind);  // "hot", "dead", "stuck"

// Thresholds. A pixel is compared with its own channel in a window around
// it (medianWindow x medianWindow pixels of that channel, so twice as wide
// on a Bayer frame), which follows lens shading: with the median in the
// dark frame, with the lower quartile in the bright one (on the rim of a
// blemish a good part of the window is as dark as the pixel).
struct DefectParams {
    Cfa cfa = Cfa::Mono;
    double hotAboveDn = 20;
    double deadBelowFraction = 0.5;  // of the local signal above the dark level
    double stuckWithinDn = 2;
    int medianWindow = 5;  // odd
};

struct Defect {
    int x = 0, y = 0;  // frame pixel
    DefectKind kind = DefectKind::Hot;
    int channel = 0;       // as channelAt
    double value = 0;      // the dark frame's value (hot, stuck) or the bright frame's (dead)
    double reference = 0;  // the local level it was compared with (median; dead: lower quartile), same frame
};

// Two or more defects of one channel that touch within that channel's
// plane (8-connected; on a Bayer frame same-channel neighbours lie 2
// pixels apart), whatever their kinds: defect correction from same-channel
// neighbours fails there.
struct DefectCluster {
    int channel = 0;
    std::vector<int> members;                      // indices into DefectReport::defects
    int left = 0, top = 0, right = 0, bottom = 0;  // frame pixels, inclusive
};

struct DefectReport {
    std::vector<Defect> defects;  // in raster order (row after row)
    int hot = 0, dead = 0, stuck = 0;
    std::vector<DefectCluster> clusters;  // ordered by their first defect
    std::string error;                    // empty when measured
};

// Either frame may be empty (null pixels): without a dark frame only dead
// pixels are found, against a dark level of 0; without a bright frame only
// hot ones. A stuck pixel is not also reported hot or dead; a pixel that is
// the same in both frames at the dark level is dead (it does not respond).
DefectReport findDefects(const FrameView& dark, const FrameView& bright, const DefectParams& params);

// An 8-bit map of the defects, width x height, row after row: 0 for a good
// pixel, 255 hot, 170 stuck, 85 dead.
std::vector<std::uint8_t> defectMap(int width, int height, const std::vector<Defect>& defects);

}  // namespace zorv::measure::image

#endif
