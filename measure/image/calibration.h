// Calibration of one module from its flat-field frames: the white balance
// and the lens-shading gains that make its picture neutral and uniform, and
// their application to new frames, so a station can check what the phone's
// image pipeline will see once they are written to the module.
//
//   CalibrationParams p;  p.cfa = Cfa::RGGB;  p.blackDn = 64;
//   WhiteBalance wb = measureWhiteBalance(flat, p);         // wb.rOverGr ...
//   ShadingGrid grid = measureShadingGrid(flat, p);          // 17 x 13 gains per channel
//   // or both at once: FlatFieldCalibration both = measureFlatField(flat, p);
//   std::vector<std::uint16_t> fixed;
//   applyCalibration(frame, p, &wb, &grid, fixed);          // neutral and flat
//   std::vector<Defect> table = defectsToStore(defectReport, 64);
//
// Both measurements see each channel through the same smooth surface: the
// interquartile mean of the channel in cells of 16 x 16 pixels (defects and
// small clusters fall outside the middle half), without the cells a blemish
// darkens (found against surfaces fitted over regions two node spacings
// either side, where a blemish is small), and a second-order surface fitted
// to the cells around a point (at least 5 cells either side), read at the
// point. The optical centre of a channel is the maximum of that surface;
// each channel has its own, so ratios and gains are taken there, not at the
// frame centre. A field that falls off by less than 2 % to its corners, or
// peaks further than a quarter of the frame from its middle, is read at the
// frame centre: there the maximum is noise (a field already corrected).
// Gains above 1 take the signal up: applied for a check, give maxDn room.
#ifndef ZORV_MEASURE_IMAGE_CALIBRATION_H
#define ZORV_MEASURE_IMAGE_CALIBRATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "defects.h"
#include "frame.h"

namespace zorv::measure::image {

struct CalibrationParams {
    Cfa cfa = Cfa::RGGB;
    double blackDn = 0;          // the dark level, subtracted before any ratio or gain
    double windowFraction = 0.1; // white balance: side of the window around each channel's optical
                                 // centre, a fraction of the height (at least 10 cells of 16 px)
    int columns = 17, rows = 13; // shading grid nodes, corners included, spread evenly over the frame
    double maxGain = 4.0;        // shading gains are held to [1 / maxGain, maxGain]
    int smoothing = 1;           // shading: passes of a 3 x 3 smoothing of the gains (0: none)
    double minSignalDn = 20;     // a flat field less over black than this at its centre is refused
};

// Channel ratios of a flat field at the optical centre: each channel's level
// over black there (its own optical centre, read off the surface fitted to
// the window around it), over Gr's. A window at the frame centre would read
// each channel's shading there too, and the channels fall off differently.
// Bayer frames only.
struct WhiteBalance {
    double rOverGr = 0, bOverGr = 0, gbOverGr = 0;
    std::vector<double> levels;            // per channel (report order), DN over black at its centre
    std::vector<double> centreX, centreY;  // per channel, frame pixels: where the level was read
    std::string error;                     // empty when measured
};

// Per channel, the gain at each node that brings the flat field there to
// its level at the channel's optical centre (gain 1 there, above 1 towards
// the corners): white balance and shading stay apart, as a phone's image
// pipeline applies them. Node (i, j) lies at x = i * (width - 1) / (columns - 1),
// y = j * (height - 1) / (rows - 1); its level is the surface fitted to the
// cells within one node spacing of it (clipped by the frame: a half block at
// an edge, a quarter at a corner), so the block's slope does not bias an
// edge node. A smoothing pass replaces each node's relative level, along
// each axis in turn, by the quadratic fitted to the five nodes around it
// (running inwards at an edge): it takes noise out and leaves a lens's
// curvature alone. The gains are then lowered by a twelfth of their second
// difference along each axis, so that interpolated bilinearly between the
// nodes they have the field's mean gain over each span rather than lying
// above a convex gain all along.
struct ShadingGrid {
    int columns = 0, rows = 0;
    std::vector<std::vector<double>> gains;  // [channel][j * columns + i], channels in report order
    std::vector<double> centreX, centreY;    // per channel, frame pixels: where the gain is 1
    std::string error;                       // empty when measured
};

WhiteBalance measureWhiteBalance(const FrameView& flat, const CalibrationParams& params);
ShadingGrid measureShadingGrid(const FrameView& flat, const CalibrationParams& params);

// Both from one pass over the frame (its cells are most of the cost): the
// same figures as the two calls, in about 60 % of their time. An error
// goes to both.
struct FlatFieldCalibration {
    WhiteBalance whiteBalance;
    ShadingGrid shading;
};
FlatFieldCalibration measureFlatField(const FrameView& flat, const CalibrationParams& params);

// The shading gain of channel `channel` at pixel (x, y): the grid
// interpolated bilinearly between its nodes (held at the outer nodes
// beyond them). 1 for a grid without that channel.
double shadingGainAt(const ShadingGrid& grid, int channel, double x, double y, int width, int height);

// `frame` corrected into `out` (resized to the frame): each pixel's signal
// over black times its channel's shading gain (when `grid` is given) and its
// white-balance gain (Gr over its channel, when `wb` is given), black added
// back, rounded and held to the frame's range [0, maxDn].
void applyCalibration(const FrameView& frame, const CalibrationParams& params, const WhiteBalance* wb,
                      const ShadingGrid* grid, std::vector<std::uint16_t>& out, int maxDn = 1023);

// The defects a module's memory keeps when it has room for `maxCount`:
// chosen by what a phone's own correction from neighbours cannot fix
// (members of same-channel clusters, then of adjacent clusters, then single
// stuck, dead and hot pixels, each kind furthest from its reference first),
// and returned in raster order, the order an image pipeline walks them.
std::vector<Defect> defectsToStore(const DefectReport& report, int maxCount);

}  // namespace zorv::measure::image

#endif
