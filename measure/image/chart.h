// The edges of a slanted-edge chart: squares turned a few degrees, apart
// from one another, darker or lighter than the ground around them. Finds
// each whole square and offers a region across the middle of each side,
// ready for slantedEdgeMtf; then picks the edges nearest to field positions.
//
//   std::vector<ChartEdge> all = findChartEdges(frame, ChartParams{});
//   std::vector<ChartEdge> at = edgesNear(all, {{0.5, 0.5}, {0.1, 0.1}}, true, width, height);
//   for (const ChartEdge& e : at) slantedEdgeMtf(frame, Cfa::RGGB, e.region);
#ifndef ZORV_MEASURE_IMAGE_CHART_H
#define ZORV_MEASURE_IMAGE_CHART_H

#include <vector>

#include "frame.h"
#include "image/sharpness.h"

namespace zorv::measure::image {

// Any colour filter: every 4 x 4 cell holds each channel alike.
struct ChartParams {
    // The regions' size: along the edge, and across it. 0: half the
    // square's side along (clear of its corners) and the same across.
    int alongPx = 0, acrossPx = 0;
    int minSquarePx = 16;  // smaller patches (dust, defects) are not squares
};

struct ChartEdge {
    EdgeRegion region;
    bool vertical = true;  // the side runs top to bottom
    double x = 0, y = 0;   // the side's middle, frame pixels (to a pixel or two)
};

// Sides of squares whose regions fit in the frame; squares that touch the
// frame's border are left out. Squares are found on 4 x 4 pixel cells
// against the level halfway between the frame's dark and light.
std::vector<ChartEdge> findChartEdges(const FrameView& frame, const ChartParams& params);

// A position in the field as fractions of the frame: (0.5, 0.5) the
// centre, (0, 0) the top left corner.
struct FieldPoint {
    double x = 0.5, y = 0.5;
};

// For each field position, the edge of the given orientation whose middle
// lies nearest; empty when there is none of that orientation.
std::vector<ChartEdge> edgesNear(const std::vector<ChartEdge>& edges, const std::vector<FieldPoint>& field,
                                 bool vertical, int frameWidth, int frameHeight);

}  // namespace zorv::measure::image

#endif
