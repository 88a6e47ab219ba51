/*
 * Finds the squares of a chart and turns their sides into regions to measure. The frame is reduced
 * to 4 x 4 pixel cells and split at a halfway level; the rarer side's cells are pulled apart into
 * groups, and a group that passes the size, border and shape checks yields up to four regions. The
 * inner steps count in cells until addSquare turns them into pixels. A second entry point picks
 * from the resulting list by field position.
 */
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "groups.h"

namespace zorv::measure::image {

namespace {

constexpr int kCell = 4;

// Means of kCell x kCell pixel cells: every channel of a Bayer tile in
// each, so the channels' gains do not show.
std::vector<float> cellMeans(const FrameView& frame, int cw, int ch) {
    // Each cell ends as the sum of its 16 pixels, undivided: only comparisons between cells
    // follow, so the scale does not matter. Pixels past the last whole cell are left out.
    std::vector<float> cells(cw * ch, 0.0f);
    for (int y = 0; y < ch * kCell; ++y)
        for (int x = 0; x < cw * kCell; ++x) cells[(y / kCell) * cw + (x / kCell)] += frame.at(x, y);
    return cells;
}

// The cells of the squares: on the side of the halfway level that has fewer.
std::vector<GridPoint> squareCells(const std::vector<float>& cells, int cw) {
    std::vector<float> sorted = cells;
    // Ranks 5 % in from either end stand for dark and light, so a few extreme cells cannot shift
    // the level: 50 and 949 of 1000 cells.
    const std::size_t lo = sorted.size() / 20, hi = sorted.size() - 1 - sorted.size() / 20;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(lo), sorted.end());
    const float dark = sorted[lo];
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(hi), sorted.end());
    const float mid = 0.5f * (dark + sorted[hi]);
    std::size_t below = 0;
    for (float c : cells) below += c < mid;
    const bool darkSquares = 2 * below < cells.size();
    std::vector<GridPoint> points;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if ((cells[i] < mid) == darkSquares)
            points.push_back(GridPoint{static_cast<int>(i % cw), static_cast<int>(i / cw)});
    return points;
}

// Squares that touch at their corners (a checkerboard) are joined by the
// cells there. Each group of the cells whose 8 neighbours are square cells
// too (the squares come apart, a cell smaller) grown back by that cell.
std::vector<std::vector<GridPoint>> separateSquares(const std::vector<GridPoint>& points, int cw, int ch) {
    std::vector<int> in(static_cast<std::size_t>(cw) * ch, 0);  // 0: ground; else the square's stamp
    for (const GridPoint& g : points) in[static_cast<std::size_t>(g.y) * cw + g.x] = -1;
    std::vector<GridPoint> inner;
    for (const GridPoint& g : points) {
        // A cell on the grid's border is never inner, which also keeps the neighbour lookups in
        // range.
        bool all = g.x > 0 && g.y > 0 && g.x < cw - 1 && g.y < ch - 1;
        for (int dy = -1; all && dy <= 1; ++dy)
            for (int dx = -1; all && dx <= 1; ++dx) all = in[static_cast<std::size_t>(g.y + dy) * cw + g.x + dx] != 0;
        if (all) inner.push_back(g);
    }
    std::vector<std::vector<GridPoint>> squares;
    for (const std::vector<int>& group : connectedGroups(inner)) {
        const int stamp = static_cast<int>(squares.size()) + 1;
        squares.emplace_back();
        for (int i : group)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = inner[i].x + dx, y = inner[i].y + dy;
                    if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
                    int& cell = in[static_cast<std::size_t>(y) * cw + x];
                    // Inner cells overlap in reach, so the stamp keeps a cell from entering one
                    // square twice. A cell stamped by an earlier square is taken again and counts
                    // in both.
                    if (cell == 0 || cell == stamp) continue;
                    cell = stamp;
                    squares.back().push_back(GridPoint{x, y});
                }
    }
    return squares;
}

// A vertical side gets a region `across` wide and `along` tall, a horizontal one the reverse. A
// region that would leave the frame is dropped, not clipped.
void addEdge(const FrameView& frame, double x, double y, bool vertical, int along, int across,
             std::vector<ChartEdge>& out) {
    const int w = vertical ? across : along, h = vertical ? along : across;
    const EdgeRegion r{static_cast<int>(std::lround(x - w / 2.0)), static_cast<int>(std::lround(y - h / 2.0)), w, h};
    if (r.x < 0 || r.y < 0 || r.x + r.width > frame.width || r.y + r.height > frame.height) return;
    out.push_back(ChartEdge{r, vertical, x, y});
}

// A group of cells that is a whole square: big enough, clear of the
// border, and about as wide as tall as its area says.
void addSquare(const FrameView& frame, const ChartParams& p, const std::vector<GridPoint>& group, int cw, int ch,
               std::vector<ChartEdge>& out) {
    int left = cw, right = -1, top = ch, bottom = -1;
    double sx = 0, sy = 0;
    for (const GridPoint& g : group) {
        left = std::min(left, g.x), right = std::max(right, g.x), top = std::min(top, g.y),
        bottom = std::max(bottom, g.y);
        sx += g.x, sy += g.y;
    }
    // The side comes from the area, which turning does not change: 400 cells give 4 * 20 = 80
    // pixels.
    const double side = kCell * std::sqrt(static_cast<double>(group.size()));
    const double width = kCell * (right - left + 1.0), height = kCell * (bottom - top + 1.0);
    if (side < p.minSquarePx || left == 0 || top == 0 || right == cw - 1 || bottom == ch - 1) return;
    // A square turned by angle a has a bounding box cos a + sin a times its side: 1.08 at 5
    // degrees, 1.41 at 45, just over the limit.
    if (width < 0.8 * side || width > 1.4 * side || height < 0.8 * side || height > 1.4 * side) return;
    // Cell 0 covers pixels 0 to 3, whose middle is 1.5 = 4 * (0 + 0.5) - 0.5.
    const double cx = kCell * (sx / static_cast<double>(group.size()) + 0.5) - 0.5;
    const double cy = kCell * (sy / static_cast<double>(group.size()) + 0.5) - 0.5;
    const int along = p.alongPx > 0 ? p.alongPx : static_cast<int>(side / 2);
    const int across = p.acrossPx > 0 ? p.acrossPx : static_cast<int>(side / 2);
    addEdge(frame, cx - side / 2, cy, true, along, across, out);
    addEdge(frame, cx + side / 2, cy, true, along, across, out);
    addEdge(frame, cx, cy - side / 2, false, along, across, out);
    addEdge(frame, cx, cy + side / 2, false, along, across, out);
}

}  // namespace

std::vector<ChartEdge> findChartEdges(const FrameView& frame, const ChartParams& params) {
    std::vector<ChartEdge> edges;
    const int cw = frame.width / kCell, ch = frame.height / kCell;
    // Under 3 cells either way no cell has all 8 neighbours, and an empty grid would underflow the
    // ranks in squareCells.
    if (!frame.pixels || cw < 3 || ch < 3) return edges;
    const std::vector<GridPoint> points = squareCells(cellMeans(frame, cw, ch), cw);
    for (const std::vector<GridPoint>& square : separateSquares(points, cw, ch))
        addSquare(frame, params, square, cw, ch, edges);
    return edges;
}

// Results follow the order of `field`; one edge can serve several positions, and at equal distance
// the earlier edge wins.
std::vector<ChartEdge> edgesNear(const std::vector<ChartEdge>& edges, const std::vector<FieldPoint>& field,
                                 bool vertical, int frameWidth, int frameHeight) {
    std::vector<ChartEdge> out;
    for (const FieldPoint& f : field) {
        const double x = f.x * (frameWidth - 1), y = f.y * (frameHeight - 1);
        const ChartEdge* best = nullptr;
        double nearest = std::numeric_limits<double>::infinity();
        for (const ChartEdge& e : edges) {
            const double d = std::hypot(e.x - x, e.y - y);
            if (e.vertical == vertical && d < nearest) nearest = d, best = &e;
        }
        if (!best) return {};
        out.push_back(*best);
    }
    return out;
}

}  // namespace zorv::measure::image
