/*
 * Turns a plan's regions into pixel rectangles of one frame: fixed regions are converted directly,
 * while regions on the chart take the closest edge found in the image. If no chart is found, only
 * chartError is set and even the fixed regions are left out. A single edge out of reach lands in
 * missing, and the other regions still go through.
 */
#include "moduletest/chart_regions.h"

#include <cmath>
#include <cstdio>

#include "image/chart.h"
#include "moduletest/runner.h"

namespace zorvcap::moduletest {

namespace img = zorv::measure::image;

bool anyOnChart(const std::vector<Region>& regions) {
    for (const Region& g : regions)
        if (g.onChart) return true;
    return false;
}

LocatedRegions locateRegions(const std::vector<Region>& regions, const zorv::measure::FrameView& frame,
                             const FrameFormat& format) {
    LocatedRegions out;
    std::vector<img::ChartEdge> edges;
    if (anyOnChart(regions)) {
        edges = img::findChartEdges(frame, img::ChartParams{});
        if (edges.empty()) {
            out.chartError = "the chart was not found: no whole square of a slanted-edge chart in the frame";
            return out;
        }
    }
    const double halfDiagonal = std::hypot(format.width, format.height) / 2;
    for (const Region& g : regions) {
        if (!g.onChart) {
            out.regions.push_back(pixelRegion(g, format));
            continue;
        }
        std::vector<img::ChartEdge> near = img::edgesNear(edges, {{g.x, g.y}}, g.vertical, format.width, format.height);
        // Places are fractions of the frame, with 1 at the last pixel: 0.5 in a width of 4001 is
        // column 2000.
        const double x = g.x * (format.width - 1), y = g.y * (format.height - 1);
        // The reach is a fraction of half the diagonal: in a 4000 x 3000 frame that is 2500 px, so
        // 0.1 allows 250 px.
        const double most = g.within * halfDiagonal;
        if (near.empty() || std::hypot(near[0].x - x, near[0].y - y) > most) {
            char why[160];
            std::snprintf(why, sizeof why, "region %s: no %s edge of the chart within %.0f px of (%.0f, %.0f)",
                          g.name.c_str(), g.vertical ? "vertical" : "horizontal", most, x, y);
            out.missing[g.name] = why;
            continue;
        }
        const img::EdgeRegion& e = near[0].region;
        out.regions.push_back({g.name, e.x, e.y, e.width, e.height});
    }
    return out;
}

}  // namespace zorvcap::moduletest
