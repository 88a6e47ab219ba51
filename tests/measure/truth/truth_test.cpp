// The module-test image measurements against the physical simulated
// module's truth over many seeds: each seed is another module (defect
// places, optical centre, fall-off, blemishes, lens sharpness), measured as
// the plan examples/plans/module-1080p.toml does (10 ms exposure, 0.04 W/m²
// light, the thresholds its image functions take by default) on a 640 x 480
// array. Each test prints its accuracy table: measurement, seeds, worst
// error, tolerance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/blemishes.h"
#include "image/calibration.h"
#include "image/defects.h"
#include "image/shading.h"
#include "image/sharpness.h"
#include "sim/physics_bench.h"

using namespace zorvtest;
namespace img = zorv::measure::image;
using zorv::measure::Cfa;
using zorv::measure::FrameView;

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr unsigned kExposureLines = 338;  // 10 ms, as the plan's conditions
constexpr double kLight = 0.04;           // W/m², as the plan's conditions
constexpr int kFlatFrames = 4, kEdgeFrames = 8;
constexpr double kPi = 3.14159265358979323846;

// Seeds: 100, or ZORV_TRUTH_SEEDS where the build is slow (sanitizers).
int seedCount() {
    const char* s = std::getenv("ZORV_TRUTH_SEEDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 100;
}

// A uniform number in [0, 1) for draw `k` of a seed.
double draw(int seed, int k) {
    std::uint64_t z = static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

// Blemishes clear of the frame border, of each other and of the shading's
// centre window (the corner windows lie in the border), so the windows'
// truth is the lens's alone.
nlohmann::json blemishesFor(int seed) {
    nlohmann::json out = nlohmann::json::array();
    for (int k = 0; out.size() < 2 && k < 200; k += 4) {
        double d = 12 + 18 * draw(seed, 100 + k), depth = 0.1 + 0.15 * draw(seed, 101 + k);
        double x = 60 + (kWidth - 120) * draw(seed, 102 + k), y = 60 + (kHeight - 120) * draw(seed, 103 + k);
        bool clear = std::fabs(x - kWidth / 2.0) > 16 + d || std::fabs(y - kHeight / 2.0) > 16 + d;
        for (const auto& b : out) clear = clear && std::hypot(x - b["x"].get<double>(), y - b["y"].get<double>()) > 2 * d + 20;
        if (clear) out.push_back({{"x", x}, {"y", y}, {"diameter_px", d}, {"depth", depth}});
    }
    return out;
}

// The module of one seed.
std::string moduleFor(int seed, const char* scene) {
    double falloff = 0.2 + 0.15 * draw(seed, 1);
    nlohmann::json m = {
        {"scene", scene},
        {"seed", seed},
        {"defect_counts", {{"hot", 8}, {"dead", 6}, {"stuck", 4}, {"cluster", 2}}},
        {"hot_dark_current_e_per_s", 20000},  // 50 DN in 10 ms: above the 20 DN threshold
        {"shading",
         {{"center_x", (kWidth - 1) / 2.0 + 80 * (draw(seed, 2) - 0.5)},
          {"center_y", (kHeight - 1) / 2.0 + 60 * (draw(seed, 3) - 0.5)},
          {"corner_falloff", {{"R", falloff + 0.03}, {"Gr", falloff}, {"Gb", falloff}, {"B", falloff - 0.03}}}}},
        {"blemishes", blemishesFor(seed)},
        {"chart", {{"square_px", 128}, {"angle_deg", 4 + 2 * draw(seed, 4)}, {"dark_fraction", 0.2}}},
        {"psf", {{"sigma_center_px", 1.0 + 0.4 * draw(seed, 5)}, {"sigma_corner_px", 1.6 + 0.6 * draw(seed, 6)}}},
    };
    // A blemish over an edge region changes the scene, not the lens, and a
    // dead cluster on the edge itself still reads MTF50 2.4 % off (seed 87):
    // the edge modules have neither, so the table holds the lens to its truth.
    if (std::string(scene) == "slanted_edge") {
        m["blemishes"] = nlohmann::json::array();
        m["defect_counts"] = {{"hot", 0}, {"dead", 0}, {"stuck", 0}, {"cluster", 0}};
    }
    return m.dump();
}

// Frames of one seed's module under the plan's conditions, averaged and
// rounded to DN as a module test hands them to the image functions.
struct Averaged {
    std::vector<std::uint16_t> pixels;
    FrameView view() const { return {pixels.data(), kWidth, kHeight}; }
};

Averaged average(const std::vector<Frame>& frames) {
    Averaged a;
    a.pixels.resize(frames.front().size());
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        unsigned sum = 0;
        for (const Frame& f : frames) sum += f[i];
        a.pixels[i] = static_cast<std::uint16_t>((sum + frames.size() / 2) / frames.size());
    }
    return a;
}

double meanOf(const Averaged& a) {
    double sum = 0;
    for (std::uint16_t v : a.pixels) sum += v;
    return sum / static_cast<double>(a.pixels.size());
}

// One line of the accuracy table: the worst error over the seeds.
struct Line {
    std::string what, unit;
    double tolerance = 0, worst = 0;
    int worstSeed = -1;
    void add(int seed, double error) {
        if (worstSeed < 0 || error > worst) worst = error, worstSeed = seed;
    }
};

void printAndCheck(const std::vector<Line*>& table, int seeds) {
    std::printf("%-44s %5s %12s %10s\n", "measurement", "seeds", "worst error", "tolerance");
    for (const Line* l : table) {
        std::printf("%-44s %5d %9.4f %-2s %7.4f %s\n", l->what.c_str(), seeds, l->worst, l->unit.c_str(), l->tolerance,
                    l->unit.c_str());
        EXPECT_LE(l->worst, l->tolerance) << l->what << ", worst at seed " << l->worstSeed;
    }
}

// ---- defects

using Place = std::tuple<int, int, img::DefectKind>;

// The truth's defect pixels with the kind the plan's thresholds give them:
// cluster pixels are dead; a pixel stuck within hotAboveDn of the dark
// level reads as one that does not respond (dead).
std::set<Place> expectedDefects(const nlohmann::json& truth, const img::DefectParams& p) {
    std::set<Place> out;
    double black = truth["black_level_dn"];
    for (const auto& d : truth["defects"]) {
        std::string kind = d["kind"];
        int x = d["x"], y = d["y"];
        if (kind == "cluster") {
            for (int dy = 0; dy < d["height"].get<int>(); ++dy)
                for (int dx = 0; dx < d["width"].get<int>(); ++dx) out.insert({x + dx, y + dy, img::DefectKind::Dead});
        } else if (kind == "stuck") {
            bool atDark = std::fabs(d["value_dn"].get<double>() - black) <= p.stuckAwayDn;
            out.insert({x, y, atDark ? img::DefectKind::Dead : img::DefectKind::Stuck});
        } else {
            out.insert({x, y, kind == "hot" ? img::DefectKind::Hot : img::DefectKind::Dead});
        }
    }
    return out;
}

// Groups of same-channel defect pixels two pixels apart (8-connected in the
// channel's plane), counted from the truth.
int expectedClusters(const std::set<Place>& defects) {
    std::set<std::pair<int, int>> left;
    for (const Place& d : defects) left.insert({std::get<0>(d), std::get<1>(d)});
    int groups = 0;
    while (!left.empty()) {
        std::vector<std::pair<int, int>> stack{*left.begin()};
        left.erase(left.begin());
        int members = 1;
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            for (int dy = -2; dy <= 2; dy += 2)
                for (int dx = -2; dx <= 2; dx += 2) {
                    auto it = left.find({x + dx, y + dy});
                    if (it == left.end()) continue;
                    stack.push_back(*it);
                    left.erase(it);
                    ++members;
                }
        }
        groups += members > 1;
    }
    return groups;
}

struct DefectLines {
    Line missed{"defects: truth pixels missed or of another kind", "px", 0};
    Line extra{"defects: false ones", "px", 0};
    Line clusters{"defect clusters: count error", "", 0};

    void check(int seed, const nlohmann::json& truth, const Averaged& dark, const Averaged& bright) {
        img::DefectParams p;  // the plan's thresholds: the image functions' defaults
        p.cfa = Cfa::RGGB;
        img::DefectReport r = img::findDefects(dark.view(), bright.view(), p);
        ASSERT_EQ(r.error, "");
        std::set<Place> expected = expectedDefects(truth, p), found;
        for (const img::Defect& d : r.defects) found.insert({d.x, d.y, d.kind});
        int miss = 0, wrong = 0;
        for (const Place& e : expected) miss += found.count(e) == 0;
        for (const Place& f : found) wrong += expected.count(f) == 0;
        missed.add(seed, miss);
        extra.add(seed, wrong);
        clusters.add(seed, std::abs(static_cast<int>(r.sameChannelClusters.size()) - expectedClusters(expected)));
    }
};

// ---- shading

// Parameters as a module test fills them in: the frames' filter and the
// dark frames' mean level.
template <typename Params>
Params withDarkLevel(double black) {
    Params p;
    p.cfa = Cfa::RGGB;
    p.blackDn = black;
    return p;
}

// The truth's lens shading of channel `ch` at pixel (x, y).
double shadingAt(const nlohmann::json& s, int ch, int x, int y) {
    static const char* names[4] = {"R", "Gr", "Gb", "B"};
    double dx = x - s["center_x"].get<double>(), dy = y - s["center_y"].get<double>(), r = s["corner_radius_px"];
    return 1 - s["corner_falloff"][names[ch]].get<double>() * (dx * dx + dy * dy) / (r * r);
}

// The truth of a window as measureShading reads it: the mean shading of
// the channel's pixels in it.
double windowShading(const nlohmann::json& s, int ch, int x0, int y0, int w) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y0 + w; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (zorv::measure::channelAt(Cfa::RGGB, x, y) == ch) sum += shadingAt(s, ch, x, y), ++n;
    return sum / n;
}

struct ShadingLines {
    Line ratio{"shading corner ratio (each channel)", "pp", 0.5};
    Line centre{"optical centre (each channel)", "px", 2};

    void check(int seed, const nlohmann::json& truth, double black, const Averaged& flat) {
        const auto p = withDarkLevel<img::ShadingParams>(black);
        img::ShadingReport r = img::measureShading(flat.view(), p);
        ASSERT_EQ(r.error, "");
        const nlohmann::json& s = truth["shading"];
        const int w = p.windowPx, x0[4] = {0, kWidth - w, 0, kWidth - w}, y0[4] = {0, 0, kHeight - w, kHeight - w};
        for (int ch = 0; ch < 4; ++ch) {
            double middle = windowShading(s, ch, (kWidth - w) / 2, (kHeight - w) / 2, w), expected = 0;
            for (int k = 0; k < 4; ++k) expected += windowShading(s, ch, x0[k], y0[k], w) / middle / 4;
            const img::ChannelShading& c = r.channels[static_cast<std::size_t>(ch)];
            ratio.add(seed, 100 * std::fabs(c.cornerRatio - expected));
            double off = c.centreFound ? std::hypot(c.centreX - s["center_x"].get<double>(), c.centreY - s["center_y"].get<double>()) : 1e9;
            centre.add(seed, off);
        }
    }
};

// ---- blemishes

struct BlemishLines {
    Line count{"blemishes: missed or extra", "", 0};
    Line centroid{"blemish centroids", "px", 1};

    void check(int seed, const nlohmann::json& truth, double black, const Averaged& flat) {
        const auto p = withDarkLevel<img::BlemishParams>(black);
        img::BlemishReport r = img::findBlemishes(flat.view(), p);
        ASSERT_EQ(r.error, "");
        const nlohmann::json& expected = truth["blemishes"];
        count.add(seed, std::abs(static_cast<int>(r.blemishes.size()) - static_cast<int>(expected.size())));
        for (const auto& b : expected) {
            double nearest = 1e9;
            for (const img::Blemish& f : r.blemishes)
                nearest = std::min(nearest, std::hypot(f.x - b["x"].get<double>(), f.y - b["y"].get<double>()));
            centroid.add(seed, nearest);
        }
    }
};

}  // namespace

class MeasureTruthTest : public SimTest {};

TEST_F(MeasureTruthTest, FlatFieldMeasurementsMatchTheModulesTruth) {
    DefectLines defects;
    ShadingLines shading;
    BlemishLines blemishes;
    const int seeds = seedCount();
    for (int seed = 1; seed <= seeds; ++seed) {
        ZorvSim_Reset();
        PhysicsBoard board(kWidth, kHeight, moduleFor(seed, "flat"));
        board.setExposureLines(kExposureLines);
        board.setLight(0, true);
        Averaged dark = average(board.grab(kFlatFrames));
        board.setLight(kLight);
        Averaged flat = average(board.grab(kFlatFrames));
        nlohmann::json truth = board.truth();
        double black = meanOf(dark);
        defects.check(seed, truth, dark, flat);
        shading.check(seed, truth, black, flat);
        blemishes.check(seed, truth, black, flat);
    }
    printAndCheck({&defects.missed, &defects.extra, &defects.clusters, &shading.ratio, &shading.centre,
                   &blemishes.count, &blemishes.centroid},
                  seeds);
}

namespace {

// ---- calibration

// The seed's flat module with its own colour response: each channel's QE
// a few per cent off the nominal module's.
std::string calibrationModuleFor(int seed) {
    nlohmann::json m = nlohmann::json::parse(moduleFor(seed, "flat"));
    const double nominal[4] = {0.45, 0.60, 0.60, 0.40};
    const char* names[4] = {"R", "Gr", "Gb", "B"};
    for (int c = 0; c < 4; ++c) m["qe"][names[c]] = nominal[c] * (1 + 0.06 * (draw(seed, 200 + c) - 0.5));
    return m.dump();
}

struct CalibrationLines {
    Line balance{"white balance: ratios to Gr (each)", "%", 0.5};
    Line residual{"shading after correction: corners (each channel)", "pp", 1.0};
    Line neutral{"after correction: centre ratios to Gr (each)", "%", 0.5};
    Line centre{"calibration: optical centre (each channel)", "px", 2.0};

    void check(int seed, const nlohmann::json& truth, double black, const Averaged& flat, const Averaged& next) {
        img::CalibrationParams p;
        p.cfa = Cfa::RGGB, p.blackDn = black;
        const img::FlatFieldCalibration c = img::measureFlatField(flat.view(), p);
        ASSERT_EQ(c.whiteBalance.error, "");
        ASSERT_EQ(c.shading.error, "");
        const nlohmann::json& qe = truth["qe"];
        const double gr = qe["Gr"];
        balance.add(seed, 100 * std::fabs(c.whiteBalance.rOverGr / (qe["R"].get<double>() / gr) - 1));
        balance.add(seed, 100 * std::fabs(c.whiteBalance.gbOverGr / (qe["Gb"].get<double>() / gr) - 1));
        balance.add(seed, 100 * std::fabs(c.whiteBalance.bOverGr / (qe["B"].get<double>() / gr) - 1));
        const nlohmann::json& s = truth["shading"];
        for (std::size_t k = 0; k < 4; ++k)
            centre.add(seed, std::hypot(c.shading.centreX[k] - s["center_x"].get<double>(),
                                        c.shading.centreY[k] - s["center_y"].get<double>()));
        // Applied to new frames, as a verify phase does.
        std::vector<std::uint16_t> fixed;
        img::applyCalibration(next.view(), p, &c.whiteBalance, &c.shading, fixed, 65535);  // gains above 1 need room
        const FrameView corrected{fixed.data(), kWidth, kHeight};
        img::ShadingParams sp;
        sp.cfa = Cfa::RGGB, sp.blackDn = black;
        const img::ShadingReport r = img::measureShading(corrected, sp);
        ASSERT_EQ(r.error, "");
        for (const img::ChannelShading& ch : r.channels)
            for (double corner : ch.corner) residual.add(seed, 100 * std::fabs(corner - 1));
        const img::WhiteBalance after = img::measureWhiteBalance(corrected, p);
        ASSERT_EQ(after.error, "");
        for (double ratio : {after.rOverGr, after.gbOverGr, after.bOverGr}) neutral.add(seed, 100 * std::fabs(ratio - 1));
    }
};

}  // namespace

// Each seed a module with its own colour response and shading, its flat
// field averaged over the plan's frames: the white balance against the
// truth's QE ratios (the shading is 1 at the optical centre), and the grid
// and white balance applied to a second flat field, judged corner to centre.
TEST_F(MeasureTruthTest, CalibrationMatchesTheModulesTruth) {
    CalibrationLines lines;
    const int seeds = seedCount();
    for (int seed = 1; seed <= seeds; ++seed) {
        ZorvSim_Reset();
        PhysicsBoard board(kWidth, kHeight, calibrationModuleFor(seed));
        board.setExposureLines(kExposureLines);
        board.setLight(0, true);
        const double black = meanOf(average(board.grab(kFlatFrames)));
        board.setLight(kLight);
        const Averaged flat = average(board.grab(kFlatFrames)), next = average(board.grab(kFlatFrames));
        lines.check(seed, board.truth(), black, flat, next);
    }
    printAndCheck({&lines.balance, &lines.residual, &lines.neutral, &lines.centre}, seeds);
}

namespace {

// ---- slanted edges

// The plan's sharpness regions: centre and the four corners of the field.
const double kField[5][2] = {{0.5, 0.5}, {0.15, 0.15}, {0.85, 0.15}, {0.15, 0.85}, {0.85, 0.85}};
constexpr int kAcrossPx = 64;  // the windowed spread of sigma 2 px fits: narrower reads sharp

// The region across the chart edge nearest a field point: the edge at the
// nearest multiple of the square across it, centred halfway along a side
// (clear of the checker's corners) and inside the frame; false when none is.
bool edgeRegionNear(const nlohmann::json& chart, double fx, double fy, bool vertical, img::EdgeRegion& out) {
    const double square = chart["square_px"], a = chart["angle_deg"].get<double>() * kPi / 180;
    const double cx = chart["center_x"], cy = chart["center_y"], c = std::cos(a), s = std::sin(a);
    const double px = fx * kWidth - cx, py = fy * kHeight - cy;
    double u = px * c + py * s, v = -px * s + py * c;  // u across the near-vertical edges
    double& across = vertical ? u : v;
    double& along = vertical ? v : u;
    across = std::round(across / square) * square;
    const int alongPx = static_cast<int>(0.6 * square);
    double best = 1e9;
    for (int k = -2; k <= 2; ++k) {
        double mid = (std::floor(along / square) + 0.5 + k) * square, keep = along;
        along = mid;
        double x = cx + u * c - v * s, y = cy + u * s + v * c;
        along = keep;
        int w = vertical ? kAcrossPx : alongPx, h = vertical ? alongPx : kAcrossPx;
        img::EdgeRegion r{static_cast<int>(std::lround(x)) - w / 2, static_cast<int>(std::lround(y)) - h / 2, w, h};
        bool inside = r.x >= 0 && r.y >= 0 && r.x + w <= kWidth && r.y + h <= kHeight;
        double distance = std::hypot(x - fx * kWidth, y - fy * kHeight);
        if (inside && distance < best) best = distance, out = r;
    }
    return best < 1e9;
}

// MTF50 of the PSFs along the region's edge: at the region's centre
// 0.1874 / sigma; toward a corner sigma grows along a long region, and the
// mean of the Gaussians falls to 0.5 a little later than the middle one.
double regionMtf50(const nlohmann::json& chart, const img::EdgeRegion& r, bool vertical) {
    const double a = chart["angle_deg"].get<double>() * kPi / 180, t = std::tan(a);
    const double cx = r.x + (r.width - 1) / 2.0, cy = r.y + (r.height - 1) / 2.0;
    const int n = vertical ? r.height : r.width;
    std::vector<double> sigmas;
    for (int k = 0; k < n; ++k) {
        double along = k - (n - 1) / 2.0;
        double x = vertical ? cx - along * t : cx + along, y = vertical ? cy + along : cy + along * t;
        sigmas.push_back(ZorvSim_PsfSigma(0, x, y));
    }
    auto mtf = [&](double f) {
        double sum = 0;
        for (double s : sigmas) sum += std::exp(-2 * kPi * kPi * s * s * f * f);
        return sum / static_cast<double>(sigmas.size());
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) (mtf((lo + hi) / 2) > 0.5 ? lo : hi) = (lo + hi) / 2;
    return (lo + hi) / 2;
}

// The edge's signal step over the temporal noise at its light side, in the
// averaged frame, for the channel with the fewest electrons.
double edgeSnr(const nlohmann::json& truth, int frames) {
    double least = 1e9;
    for (const auto& e : truth["light"]["electrons_per_pixel_per_s"]) least = std::min(least, e.get<double>());
    double light = least * truth["exposure_s"].get<double>(), dark = truth["chart"]["dark_fraction"];
    double read = truth["read_noise_e"];
    return (1 - dark) * light / std::sqrt(light + read * read) * std::sqrt(frames);
}

}  // namespace

// The simulator samples the blurred chart at each pixel's centre (no pixel
// aperture), so the system's MTF50 is the PSF's 0.1874 / sigma.
TEST_F(MeasureTruthTest, SlantedEdgeMtf50IsThePsfsAtTheRegion) {
    Line mtf{"MTF50, centre and corners, both orientations", "%", 2};
    Line missing{"edge regions not measured", "", 0};
    double snr = 1e9;
    const int seeds = seedCount();
    for (int seed = 1; seed <= seeds; ++seed) {
        ZorvSim_Reset();
        PhysicsBoard board(kWidth, kHeight, moduleFor(seed, "slanted_edge"));
        board.setExposureLines(kExposureLines);
        board.setLight(kLight);
        Averaged frame = average(board.grab(kEdgeFrames));
        nlohmann::json truth = board.truth();
        snr = std::min(snr, edgeSnr(truth, kEdgeFrames));
        int unmeasured = 0;
        for (const auto& f : kField)
            for (bool vertical : {true, false}) {
                img::EdgeRegion r;
                img::EdgeMtf m;
                if (edgeRegionNear(truth["chart"], f[0], f[1], vertical, r)) m = img::slantedEdgeMtf(frame.view(), Cfa::RGGB, r);
                if (!m.error.empty() || m.mtf50 <= 0) {
                    ++unmeasured;
                    continue;
                }
                double err = 100 * std::fabs(m.mtf50 / regionMtf50(truth["chart"], r, vertical) - 1);
                mtf.add(seed, err);
            }
        missing.add(seed, unmeasured);
    }
    std::printf("edge SNR (step over noise, averaged frame, weakest channel): %.1f\n", snr);
    EXPECT_GE(snr, 30);
    printAndCheck({&mtf, &missing}, seeds);
}
