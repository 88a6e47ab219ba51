/*
 * Checks edge finding on a rendered chart of tilted squares, where the position of each side
 * follows from the scene's geometry. The found edges are matched one to one with those sides, then
 * the edges nearest chosen field positions go through the slanted-edge measurement, which must
 * return the blur the scene was drawn with. Flat frames and a missing orientation must give empty
 * results.
 */
#include "image/chart.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synthetic.h"

using zorv::measure::Cfa;
using namespace zorv::measure::image;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Swapping the two levels turns dark squares on a light ground into light ones on a dark ground,
// with the geometry unchanged.
synthetic::ChartScene chart(bool darkSquares) {
    synthetic::ChartScene s;
    s.cfa = Cfa::RGGB;
    const double gain[4] = {1.6, 1.0, 1.0, 0.7};
    std::copy(gain, gain + 4, s.gain);
    s.sigma = 1.2, s.noiseDn = 5, s.seed = 8;
    if (!darkSquares) std::swap(s.dark, s.light);
    return s;
}

// Where a side of the square centred at (cx, cy) crosses the line through
// the centre: left, right, top, bottom.
void sideCrossing(const synthetic::ChartScene& s, double cx, double cy, int side, double& x, double& y) {
    // A tilted side is met farther out than half its length: for 60 px at 5 degrees, 30 / cos(5°)
    // = 30.11 px.
    const double reach = s.squarePx / 2 / std::cos(s.angleDeg * kPi / 180);
    x = cx + (side == 0 ? -reach : side == 1 ? reach : 0);
    y = cy + (side == 2 ? -reach : side == 3 ? reach : 0);
}

}  // namespace

// Every side found lies on a square's side, and every side whose region
// fits in the frame is found, whichever of squares and ground is darker.
TEST(Chart, FindsTheSidesOfEverySquare) {
    for (bool darkSquares : {true, false}) {
        const synthetic::ChartScene s = chart(darkSquares);
        const std::vector<ChartEdge> edges = findChartEdges(synthetic::slantedChart(s).view(), ChartParams{});
        int expected = 0;
        for (double cy = s.originY; cy < s.height; cy += s.pitchPx)
            for (double cx = s.originX; cx < s.width; cx += s.pitchPx)
                for (int side = 0; side < 4; ++side) {
                    double x = 0, y = 0;
                    sideCrossing(s, cx, cy, side, x, y);
                    // A region reaches 15 px from its centre; one more pixel is left as margin.
                    const bool fits = x >= 16 && y >= 16 && x <= s.width - 16 && y <= s.height - 16;
                    int found = 0;
                    for (const ChartEdge& e : edges)
                        if (e.vertical == (side < 2) && std::hypot(e.x - x, e.y - y) < 1.5) ++found;
                    // Exactly one match also catches a side reported twice, and none may appear
                    // where the region would leave the frame.
                    EXPECT_EQ(found, fits ? 1 : 0) << "square at " << cx << ", " << cy << " side " << side;
                    expected += fits;
                }
        // With each fitting side matched once, an equal total leaves no room for edges found
        // elsewhere.
        EXPECT_EQ(static_cast<int>(edges.size()), expected);
        for (const ChartEdge& e : edges) {
            EXPECT_EQ(e.region.width, 30);  // half the side, along and across
            EXPECT_EQ(e.region.height, 30);
            EXPECT_NEAR(e.region.x + e.region.width / 2.0, e.x, 1.0);
            EXPECT_NEAR(e.region.y + e.region.height / 2.0, e.y, 1.0);
        }
    }
}

// The regions near the centre and the corners measure the chart's blur.
TEST(Chart, RegionsNearFieldPositionsMeasureTheBlur) {
    const synthetic::ChartScene s = chart(true);
    const synthetic::Frame f = synthetic::slantedChart(s);
    ChartParams p;
    p.alongPx = 40;
    const std::vector<ChartEdge> edges = findChartEdges(f.view(), p);
    const std::vector<FieldPoint> field = {{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
    for (bool vertical : {true, false}) {
        const std::vector<ChartEdge> near = edgesNear(edges, field, vertical, s.width, s.height);
        // Results are compared with field positions by index below, so a missing one must stop the
        // test here.
        ASSERT_EQ(near.size(), field.size());
        for (std::size_t i = 0; i < near.size(); ++i) {
            EXPECT_EQ(near[i].vertical, vertical);
            const double dx = near[i].x - field[i].x * (s.width - 1), dy = near[i].y - field[i].y * (s.height - 1);
            EXPECT_LT(std::hypot(dx, dy), s.pitchPx) << "field " << i;
            const EdgeMtf m = slantedEdgeMtf(f.view(), Cfa::RGGB, near[i].region);
            ASSERT_EQ(m.error, "");
            EXPECT_EQ(m.vertical, vertical);
            EXPECT_NEAR(std::abs(m.angleDeg), 5, 0.5);
            // A Gaussian blur passes exp(-2 pi² sigma² f²) of the contrast, which is one half at f
            // = 0.18739 / sigma; sigma 1.2 gives 0.156 cycles per pixel.
            EXPECT_NEAR(m.mtf50Optics * s.sigma / 0.18739, 1, 0.03) << "field " << i;
        }
    }
}

TEST(Chart, NothingOnAFlatFrameOrWithoutThatOrientation) {
    synthetic::FlatScene flat;
    EXPECT_TRUE(findChartEdges(synthetic::flatField(flat).view(), ChartParams{}).empty());
    const std::vector<ChartEdge> onlyHorizontal = {{EdgeRegion{0, 0, 30, 30}, false, 15, 15}};
    // A position without an edge of the wanted orientation is left out, not filled with one of the
    // other, so the result can be shorter than the field list.
    EXPECT_TRUE(edgesNear(onlyHorizontal, {{0.5, 0.5}}, true, 100, 100).empty());
    EXPECT_EQ(edgesNear(onlyHorizontal, {{0.5, 0.5}}, false, 100, 100).size(), 1u);
}
