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

// What a defect pixel is, each judged against its own channel around it:
enum class DefectKind : std::uint8_t {
    Hot,    // dark signal: in the dark frame above its neighbourhood by more than hotAboveDn
    Dead,   // no response to light: in the bright frame its signal is below deadBelowFraction of its
            // neighbourhood's, and it is not stuck
    Stuck,  // the same value (within stuckWithinDn) in both frames, further than stuckAwayDn from the
            // dark level; the same value nearer the dark level is a pixel that does not respond: dead
};
const char* defectKindName(DefectKind kind);  // "hot", "dead", "stuck"

// Thresholds. A pixel is compared with its own channel in a window around
// it (medianWindow x medianWindow pixels of that channel, so twice as wide
// on a Bayer frame), which follows lens shading: with the median in the
// dark frame, with the lower quartile in the bright one (on the rim of a
// blemish a good part of the window is as dark as the pixel). Thresholds
// are in DN of the frames: a dark signal rate becomes DN through the dark
// frames' exposure time and gain, which the caller knows.
struct DefectParams {
    Cfa cfa = Cfa::Mono;
    double hotAboveDn = 20;
    double deadBelowFraction = 0.5;  // of the local signal above the dark level
    double stuckWithinDn = 2;        // bright minus dark
    double stuckAwayDn = 20;         // from the dark frame's local median
    int medianWindow = 5;            // odd
};

struct Defect {
    int x = 0, y = 0;  // frame pixel
    DefectKind kind = DefectKind::Hot;
    int channel = 0;       // as channelAt
    double value = 0;      // the dark frame's value (hot, stuck) or the bright frame's (dead)
    double reference = 0;  // the local level it was compared with (median; dead: lower quartile), same frame
};

// Two or more defects that touch, whatever their kinds, counted two ways:
// - adjacent: touching pixels of the frame (8-connected), of any channels;
//   what a lens or a viewer sees as one spot;
// - same channel: defects of one channel that touch within that channel's
//   plane (8-connected; on a Bayer frame same-channel neighbours lie 2
//   pixels apart): correction from same-channel neighbours fails there.
// A 3 x 3 block of dead pixels of a Bayer frame is one adjacent cluster and
// three same-channel ones (four R, two Gr, two Gb; its one B stands alone).
struct DefectCluster {
    int channel = -1;                              // same-channel clusters; -1 for adjacent ones
    std::vector<int> members;                      // indices into DefectReport::defects
    int left = 0, top = 0, right = 0, bottom = 0;  // frame pixels, inclusive
};

struct DefectReport {
    std::vector<Defect> defects;  // in raster order (row after row)
    int hot = 0, dead = 0, stuck = 0;
    std::vector<DefectCluster> adjacentClusters;     // ordered by their first defect
    std::vector<DefectCluster> sameChannelClusters;  // ordered by their first defect
    std::string error;                               // empty when measured
};

// Either frame may be empty (null pixels): without a dark frame only dead
// pixels are found, against a dark level of 0; without a bright frame only
// hot ones. A stuck pixel is not also reported hot or dead; a pixel that is
// the same in both frames at the dark level is dead (it does not respond).
// The frames should share exposure and gain: then a hot pixel reads higher
// lit than dark and is never taken for stuck.
DefectReport findDefects(const FrameView& dark, const FrameView& bright, const DefectParams& params);

// `pixels` (width x height) with each defect pixel replaced by the median
// of its channel's good pixels around it (its 3 x 3 of the channel plane,
// wider where they are all defects): for measurements that should see the
// optics and not the pixels, such as blemishes.
void fillDefects(std::vector<std::uint16_t>& pixels, int width, int height, Cfa cfa,
                 const std::vector<Defect>& defects);

// An 8-bit map of the defects, width x height, row after row: 0 for a good
// pixel, 255 hot, 170 stuck, 85 dead.
std::vector<std::uint8_t> defectMap(int width, int height, const std::vector<Defect>& defects);

}  // namespace zorv::measure::image

#endif
