// The large-scale level of each colour channel of a frame: what a pixel
// would read without local faults (defects, blemishes), following a smooth
// lens shading out to the frame's edges.
#ifndef ZORV_MEASURE_IMAGE_BACKGROUND_H
#define ZORV_MEASURE_IMAGE_BACKGROUND_H

#include <vector>

#include "frame.h"

namespace zorv::measure::image {

// Median of each channel in blocks of about blockPx x blockPx pixels,
// interpolated between block centres by Catmull-Rom splines, which follow
// a quadratic exactly, and extrapolated quadratically past the outer ones
// (a straight line there would misread the curve of a shading by a few
// percent on a small frame). A block median ignores anything covering less
// than about a third of a block, so blockPx should be several times the
// largest local fault to be found.
class ChannelBackground {
public:
    ChannelBackground(const FrameView& frame, Cfa cfa, int blockPx);

    // The level of each pixel's own channel around it along row y, `width`
    // values.
    void row(int y, std::vector<double>& out);

private:
    // Where a frame coordinate falls among the block centres: the first of
    // four grid points (ghosts included) and their weights.
    struct Axis {
        int first;
        double w[4];
    };
    static std::vector<Axis> axis(int length, int blocks);

    Cfa cfa_;
    int width_, gridX_, gridY_;  // the grid with ghost blocks
    std::vector<Axis> columns_, rows_;
    std::vector<std::vector<double>> levels_;  // per channel, gridY_ x gridX_
    std::vector<std::vector<double>> across_;  // per channel: one grid row, interpolated down
};

// Blocks along a side of `length` pixels for a nominal block size, and
// the first pixel of block `b` (b = blocks gives the end).
int blockCount(int length, int blockPx);
int blockStart(int length, int blocks, int b);

}  // namespace zorv::measure::image

#endif
