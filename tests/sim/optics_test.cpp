// The module's faults and optics against its truth: defect pixels where the
// truth puts them, the slanted edge's sharpness, and the lens shading.
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "sim/physics_bench.h"

using namespace zorvtest;

namespace {

class OpticsTest : public SimTest {};

using Place = std::tuple<std::string, int, int>;   // kind, x, y

// Every defect pixel of the truth; a cluster's pixels count as dead.
std::set<Place> truthDefects(const nlohmann::json& truth) {
    std::set<Place> out;
    for (const auto& d : truth["defects"]) {
        std::string kind = d["kind"];
        int x = d["x"], y = d["y"];
        if (kind != "cluster") {
            out.insert({kind, x, y});
            continue;
        }
        // A cluster is one entry in the truth but covers width x height pixels from its own x, y
        // rightward and down. A 2 x 2 cluster at (10, 20) becomes dead pixels at (10, 20), (11,
        // 20), (10, 21) and (11, 21).
        for (int dy = 0; dy < d["height"].get<int>(); ++dy)
            for (int dx = 0; dx < d["width"].get<int>(); ++dx) out.insert({"dead", x + dx, y + dy});
    }
    return out;
}

// Defects as a module test finds them: stuck pixels do not move at all,
// hot ones stand out in the dark, dead ones stay dark in the light.
std::set<Place> foundDefects(const PhysicsBoard& board) {
    // Dark frames are taken first under the cap, then lit ones after the cap comes off again; the
    // board is left lit when this returns.
    board.setLight(0, true);
    PixelStats dark = pixelStats(board.grab(4));
    board.setLight(0.05);
    PixelStats light = pixelStats(board.grab(4));
    // A copy, because nth_element reorders what it works on and light.mean must stay in pixel
    // order for the loop below.
    std::vector<double> sorted = light.mean;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // The median stands for a normal pixel's lit level, which a handful of defects cannot shift
    // the way they would shift the mean.
    double median = sorted[sorted.size() / 2];
    std::set<Place> out;
    for (std::size_t i = 0; i < dark.mean.size(); ++i) {
        int x = static_cast<int>(i % static_cast<std::size_t>(board.width));
        int y = static_cast<int>(i / static_cast<std::size_t>(board.width));
        // The order of the tests matters: a pixel stuck high would also pass as hot and one stuck
        // low as dead, so stuck is ruled out first. Comparing with exactly 0 works because the
        // mean of four equal whole numbers is exact in a double. Against the black level of 64,
        // hot means more than 100 DN above it in the dark, and dead means less than a tenth of the
        // median signal in the light.
        if (dark.variance[i] == 0 && light.variance[i] == 0 && dark.mean[i] == light.mean[i])
            out.insert({"stuck", x, y});
        else if (dark.mean[i] > 64 + 100)
            out.insert({"hot", x, y});
        else if (light.mean[i] - 64 < 0.1 * (median - 64))
            out.insert({"dead", x, y});
    }
    return out;
}

TEST_F(OpticsTest, EveryDefectIsWhereTheTruthSaysAndNoneElsewhere) {
    PhysicsBoard board(96, 80, R"({"k_dn_per_e": 1.0, "adc_bits": 12, "read_noise_e": 3,
                                   "defect_counts": {"hot": 6, "dead": 5, "stuck": 4, "cluster": 3},
                                   "hot_dark_current_e_per_s": 20000})");
    nlohmann::json truth = board.truth();
    // 6 hot + 5 dead + 4 stuck + 3 clusters: a cluster counts once here, though it spreads over
    // several places in the expected set.
    ASSERT_EQ(truth["defects"].size(), 18u);
    std::set<Place> expected = truthDefects(truth);
    // Comparing whole sets catches both a defect that was missed and a healthy pixel reported as
    // one.
    EXPECT_EQ(foundDefects(board), expected);
}

// The slanted edge through (x0, y0), as ISO 12233 reads it: edge found row
// by row, pixels binned by their distance to it at a quarter pixel, the
// line spread transformed; MTF50 in cycles per pixel.
double edgeMtf50(const std::vector<double>& image, int width, double x0, double y0) {
    // The window is 19 rows by 25 columns, small enough beside a 40 pixel square to hold one edge.
    // Pixel access has no bounds check, so the point must lie at least 9 rows and 12 columns
    // inside the image.
    const int halfRows = 9, halfCols = 12, cx = static_cast<int>(std::lround(x0)), cy = static_cast<int>(std::lround(y0));
    auto at = [&](int x, int y) { return image[static_cast<std::size_t>(y * width + x)]; };
    double sy = 0, sx = 0, syy = 0, sxy = 0, n = 0;
    for (int y = cy - halfRows; y <= cy + halfRows; ++y) {
        double weight = 0, moment = 0;
        for (int x = cx - halfCols + 1; x < cx + halfCols; ++x) {
            // The edge in a row is the centroid of the absolute central differences, so a
            // dark-to-light edge and a light-to-dark one are found alike. The row needs some
            // contrast, since the summed weight is the divisor.
            double d = std::fabs(at(x + 1, y) - at(x - 1, y));
            weight += d;
            moment += d * x;
        }
        double edge = moment / weight;
        sy += y, sx += edge, syy += y * y, sxy += y * edge, n += 1;
    }
    // Least squares fit of x = offset + slope * y. The edge is near vertical, so x is taken as the
    // function of y and the slope stays small.
    double slope = (n * sxy - sy * sx) / (n * syy - sy * sy), offset = (sx - slope * sy) / n;
    const double bin = 0.25, reach = 10;
    const int bins = static_cast<int>(2 * reach / bin);
    std::vector<double> sum(static_cast<std::size_t>(bins), 0), count(static_cast<std::size_t>(bins), 0);
    for (int y = cy - halfRows; y <= cy + halfRows; ++y)
        for (int x = cx - halfCols; x <= cx + halfCols; ++x) {
            // The horizontal distance is shortened to the perpendicular one. At 5 degrees the
            // slope is about 0.087 and the divisor about 1.004.
            double d = (x - (offset + slope * y)) / std::sqrt(1 + slope * slope);
            // Distances from -10 up to 10 map to bins 0 to 79, and the edge itself falls at the
            // start of bin 40.
            int k = static_cast<int>(std::floor((d + reach) / bin));
            if (k < 0 || k >= bins) continue;
            sum[static_cast<std::size_t>(k)] += at(x, y);
            count[static_cast<std::size_t>(k)] += 1;
        }
    std::vector<double> lsf;
    // Averaging each bin gives the edge profile, and its central difference the line spread. Each
    // bin used needs at least one pixel; the slant provides that, moving the edge about 1.6 pixels
    // over the window so that rows sample it at different phases. The two end bins lack a
    // neighbour and are left out.
    for (int k = 1; k + 1 < bins; ++k) {
        std::size_t i = static_cast<std::size_t>(k);
        lsf.push_back((sum[i + 1] / count[i + 1] - sum[i - 1] / count[i - 1]) / 2);
    }
    const double pi = 3.14159265358979323846;
    auto mtf = [&](double f) {
        double re = 0, im = 0, dc = 0;
        for (std::size_t k = 0; k < lsf.size(); ++k) {
            // Entry k came from bin k + 1, whose centre is 1.5 bins past the start of bin k: entry
            // 0 lies at 0.375 - 10 = -9.625 pixels.
            double d = (static_cast<double>(k) + 1.5) * bin - reach;
            re += lsf[k] * std::cos(2 * pi * f * d);
            im += lsf[k] * std::sin(2 * pi * f * d);
            dc += lsf[k];
        }
        // The binning and the central difference each filter the spread; undo both.
        double box = std::sin(pi * f * bin) / (pi * f * bin), diff = std::sin(2 * pi * f * bin) / (2 * pi * f * bin);
        return std::hypot(re, im) / std::fabs(dc) / (box * diff);
    };
    double previous = 1;
    // The scan starts above zero because the two filter terms divide by f.
    for (double f = 0.001; f < 0.5; f += 0.001) {
        double m = mtf(f);
        // Linear interpolation between the last two steps: with 0.503 before and 0.498 now, the
        // crossing lies 0.0004 below f.
        if (m < 0.5) return f - 0.001 * (0.5 - m) / (previous - m);
        previous = m;
    }
    // No crossing below half a cycle per pixel, so the sampling limit is returned.
    return 0.5;
}

struct EdgeCase {
    const char* what;
    double towardX, towardY;   // the edge nearest this point is measured
    int focus;
};

TEST_F(OpticsTest, SlantedEdgeGivesTheMtf50OfThePsfAtItsPlace) {
    PhysicsBoard board(160, 120, R"({"scene": "slanted_edge", "k_dn_per_e": 0.25, "adc_bits": 12, "qe": 0.5,
        "full_well_e": 30000, "prnu_pixel_percent": 0, "prnu_row_percent": 0, "prnu_col_percent": 0,
        "dsnu_pixel_e": 0, "dsnu_row_e": 0, "dsnu_col_e": 0, "light": {"irradiance_w_per_m2": 0.09},
        "chart": {"square_px": 40, "angle_deg": 5, "dark_fraction": 0.2},
        "psf": {"sigma_center_px": 1.2, "sigma_corner_px": 2.2, "focus_best_code": 512, "sigma_per_code": 0.004}})");
    const EdgeCase cases[] = {{"centre, in focus", 80, 60, 512},
                              {"centre, defocused", 80, 60, 312},
                              {"toward a corner", 28, 22, 512}};
    nlohmann::json chart = board.truth()["chart"];
    double square = chart["square_px"], angle = chart["angle_deg"].get<double>() * 3.14159265358979323846 / 180;
    double cx = chart["center_x"], cy = chart["center_y"], c = std::cos(angle), s = std::sin(angle);
    for (const EdgeCase& e : cases) {
        // Focus stays in the register between cases, so each case writes its own. Code 312 is 200
        // codes away from the best focus of 512.
        EXPECT_EQ(writeRegister(board.client, 0x3020, e.focus, 2), 0);
        // The nearest edge across u, halfway between two edges across v.
        double u = (e.towardX - cx) * c + (e.towardY - cy) * s, v = -(e.towardX - cx) * s + (e.towardY - cy) * c;
        // In the chart's rotated axes, edges lie at whole multiples of the square: u = 50 snaps to
        // 40, while v = 50 goes to 60, midway between the edges at 40 and 80 and so clear of the
        // square's corners.
        u = std::round(u / square) * square;
        v = (std::floor(v / square) + 0.5) * square;
        // The inverse rotation, back to pixel coordinates.
        double x0 = cx + u * c - v * s, y0 = cy + u * s + v * c;
        PixelStats frames = pixelStats(board.grab(16));
        double sigma = ZorvSim_PsfSigma(0, x0, y0);
        // A Gaussian blur has its MTF50 at sqrt(ln 2 / 2) / pi / sigma = 0.1874 / sigma, so the
        // product should be 1. A sigma of 1.2 pixels means about 0.156 cycles per pixel.
        EXPECT_NEAR(edgeMtf50(frames.mean, 160, x0, y0) * sigma / 0.1874, 1, 0.02)
            << e.what << ": sigma " << sigma << " at " << x0 << ", " << y0;
    }
}

TEST_F(OpticsTest, FlatFieldFallsOffTowardTheCornersAsTheShadingSays) {
    PhysicsBoard board(128, 96, R"({"k_dn_per_e": 0.25, "adc_bits": 12, "full_well_e": 30000, "qe": 0.5,
        "prnu_pixel_percent": 0, "prnu_row_percent": 0, "prnu_col_percent": 0, "dsnu_pixel_e": 0,
        "light": {"irradiance_w_per_m2": 0.09}, "shading": {"center_x": 70, "center_y": 40,
        "corner_falloff": {"R": 0.3, "Gr": 0.25, "Gb": 0.25, "B": 0.2}}})");
    nlohmann::json shading = board.truth()["shading"];
    // The shading centre is off the middle, so the farthest corner is 70 columns and 55 rows away.
    ASSERT_NEAR(shading["corner_radius_px"].get<double>(), std::hypot(70.0, 55.0), 1e-9);
    PixelStats s = pixelStats(board.grab(32));
    // A 2 x 2 cell at the centre and one at the farthest corner (0, 95): R, Gr, Gb, B.
    const double falloff[4] = {0.3, 0.25, 0.25, 0.2};
    for (int ch = 0; ch < 4; ++ch) {
        // Both cells start at even coordinates, so dx and dy select the same Bayer channel in
        // each.
        int dx = ch % 2, dy = ch / 2;
        double centre = s.mean[static_cast<std::size_t>((40 + dy) * 128 + 70 + dx)] - 64;
        double corner = s.mean[static_cast<std::size_t>((94 + dy) * 128 + dx)] - 64;
        // Squared distance over the squared corner radius, so 1 at the very corner. For R the row
        // is 94, giving (4900 + 2916) / 7925 = 0.986 and a falloff factor of about 0.704.
        double r2 = (std::pow(70.0 - dx, 2) + std::pow(94.0 + dy - 40, 2)) / (70.0 * 70 + 55.0 * 55);
        double r2c = (dx * dx + dy * dy) / (70.0 * 70 + 55.0 * 55);
        // Dividing corner by centre cancels the light level and the gain. The centre cell has its
        // own small factor, as three of its pixels sit one step off the centre.
        EXPECT_NEAR(corner / centre / ((1 - falloff[ch] * r2) / (1 - falloff[ch] * r2c)), 1, 0.01) << "channel " << ch;
    }
}

}  // namespace

// A chart shifted off the array's centre: the truth names its centre, and
// the squares lie around that, light where both square waves agree.
TEST_F(OpticsTest, ShiftedChartLiesAroundTheCentreTheTruthNames) {
    PhysicsBoard board(160, 120, R"({"scene": "slanted_edge", "k_dn_per_e": 0.25, "adc_bits": 12, "qe": 0.5,
        "full_well_e": 30000, "prnu_pixel_percent": 0, "prnu_row_percent": 0, "prnu_col_percent": 0,
        "dsnu_pixel_e": 0, "dsnu_row_e": 0, "dsnu_col_e": 0, "light": {"irradiance_w_per_m2": 0.09},
        "chart": {"square_px": 40, "angle_deg": 5, "dark_fraction": 0.2, "shift_x_px": 13, "shift_y_px": -9}})");
    nlohmann::json chart = board.truth()["chart"];
    EXPECT_EQ(chart["center_x"].get<double>(), 80 + 13);
    EXPECT_EQ(chart["center_y"].get<double>(), 60 - 9);
    const double a = 5 * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
    PixelStats frames = pixelStats(board.grab(4));
    auto at = [&](double u, double v) {  // the mean of a 4 x 4 patch, in the chart's own axes
        const int x = static_cast<int>(std::lround(93 + u * c - v * s)), y = static_cast<int>(std::lround(51 + u * s + v * c));
        double sum = 0;
        for (int dy = -2; dy < 2; ++dy)
            for (int dx = -2; dx < 2; ++dx) sum += frames.mean[static_cast<std::size_t>((y + dy) * 160 + x + dx)] - 64;
        return sum / 16;
    };
    const double light = at(20, 20), dark = at(-20, 20);
    EXPECT_NEAR(dark / light, 0.2, 0.02);
    EXPECT_NEAR(at(-20, -20) / light, 1, 0.02);
    EXPECT_NEAR(at(20, -20) / light, 0.2, 0.02);
}
