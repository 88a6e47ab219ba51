// The large-scale level of each colour channel of a frame: what a pixel
// would read without local faults (defects, blemishes), following a smooth
// lens shading out to the frame's edges.
#ifndef ZORV_MEASURE_IMAGE_BACKGROUND_H
#define ZORV_MEASURE_IMAGE_BACKGROUND_H

#include <vector>

#include "frame.h"

namespace zorv::measure::image {

// Median of each channel in blocks of about blockPx x blockPx pixels,
// interpolated bilinearly between block centres and extrapolated linearly
// past the outer ones. A block median ignores anything covering less than
// about a third of a block, so blockPx should be several times the largest
// local fault to be found.
class ChannelBackground {
public:
    ChannelBackground(const FrameView& frame, Cfa cfa, int blockPx);

    // The level of pixel (x, y)'s channel around (x, y).
    double at(int x, int y) const {
        const Axis& cx = columns_[static_cast<std::size_t>(x)];
        const Axis& cy = rows_[static_cast<std::size_t>(y)];
        const std::vector<double>& g = levels_[static_cast<std::size_t>(channelAt(cfa_, x, y))];
        const std::size_t i = static_cast<std::size_t>(cy.index) * static_cast<std::size_t>(blocksX_) +
                              static_cast<std::size_t>(cx.index);
        const double top = g[i] + cx.t * (g[i + cx.step] - g[i]);
        const std::size_t j = i + cy.step * static_cast<std::size_t>(blocksX_);
        const double bottom = g[j] + cx.t * (g[j + cx.step] - g[j]);
        return top + cy.t * (bottom - top);
    }

private:
    // Where a frame coordinate falls between two block centres: the first
    // block, the step to the next (0 with a single block) and the fraction.
    struct Axis {
        int index;
        std::size_t step;
        double t;
    };
    static std::vector<Axis> axis(int length, int blocks);

    Cfa cfa_;
    int blocksX_, blocksY_;
    std::vector<Axis> columns_, rows_;
    std::vector<std::vector<double>> levels_;  // per channel, blocksY_ x blocksX_
};

// Blocks along a side of `length` pixels for a nominal block size, and
// the first pixel of block `b` (b = blocks gives the end).
int blockCount(int length, int blockPx);
int blockStart(int length, int blocks, int b);

}  // namespace zorv::measure::image

#endif
