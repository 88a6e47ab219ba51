// Unit-to-unit variation: drawn from the seed within its spreads, the same
// for the same seed, nothing without it, and stated in the truth as the
// frames show it.
#include <algorithm>
#include <cmath>
#include <set>

#include "sim/physics_bench.h"

using namespace zorvtest;

namespace {

class VariationTest : public SimTest {};

const char* const kChannels[4] = {"R", "Gr", "Gb", "B"};

constexpr const char* kSpreads = R"({"colour_percent": 4, "center_px": 20, "channel_center_px": 10,
                                     "falloff_percent": 15, "focus_codes": 120, "defect_percent": 30})";

enum { kR, kGr, kGb, kB };

// A plane fitted to one channel's means within `half` pixels of (x0, y0),
// at that point: the field's slope there does not bias it.
double planeAt(const std::vector<double>& mean, int width, int ch, double x0, double y0, int half) {
    double n = 0, sx = 0, sy = 0, sv = 0, sxx = 0, sxy = 0, syy = 0, sxv = 0, syv = 0;
    const int cx = static_cast<int>(std::lround(x0)), cy = static_cast<int>(std::lround(y0));
    for (int y = cy - half; y < cy + half; ++y)
        for (int x = cx - half; x < cx + half; ++x) {
            if ((y & 1) * 2 + (x & 1) != ch) continue;
            double dx = x - x0, dy = y - y0, v = mean[static_cast<std::size_t>(y * width + x)];
            n += 1, sx += dx, sy += dy, sv += v;
            sxx += dx * dx, sxy += dx * dy, syy += dy * dy, sxv += dx * v, syv += dy * v;
        }
    // Centred sums: solve for the slopes, then the value at the point.
    double cxx = sxx - sx * sx / n, cxy = sxy - sx * sy / n, cyy = syy - sy * sy / n;
    double cxv = sxv - sx * sv / n, cyv = syv - sy * sv / n, det = cxx * cyy - cxy * cxy;
    double bx = (cxv * cyy - cyv * cxy) / det, by = (cyv * cxx - cxv * cxy) / det;
    return sv / n - bx * sx / n - by * sy / n;
}

// A module with shading and defects to vary.
nlohmann::json varied(std::uint32_t seed) {
    return {{"seed", seed}, {"defect_counts", {{"hot", 20}, {"dead", 10}, {"stuck", 10}, {"cluster", 4}}},
            {"shading", {{"corner_falloff", {{"R", 0.3}, {"Gr", 0.25}, {"Gb", 0.25}, {"B", 0.2}}}}},
            {"variation", nlohmann::json::parse(kSpreads)}};
}

nlohmann::json truthOf(const nlohmann::json& module) {
    EXPECT_EQ(ZorvSim_SetModuleJson(0, module.dump().c_str()), 0) << ZorvSim_ConfigError();
    return nlohmann::json::parse(ZorvSim_TruthJson(0));
}

// What varies from unit to unit, as the truth states it.
nlohmann::json unitPart(const nlohmann::json& t) {
    return {t["qe"], t["shading"], t["channel_ratios"], t["psf"]["focus_best_code"], t["defects"]};
}

TEST_F(VariationTest, EachUnitStaysWithinTheSpreadsAroundTheNominalModule) {
    ASSERT_EQ(ZorvSim_SetModuleJson(0, R"({"physics": true, "width": 320, "height": 240})"), 0);
    double widest[4] = {0, 0, 0, 0};   // colour, centre, fall-off, focus: the largest |draw| / spread
    std::set<double> colours;
    std::set<int> focuses;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        nlohmann::json t = truthOf(varied(seed));
        const nlohmann::json& n = t["variation"]["nominal"];
        const nlohmann::json &s = t["shading"], &ns = n["shading"];
        for (const char* c : {"R", "B"}) {
            double d = t["qe"][c].get<double>() / n["qe"][c].get<double>() - 1;
            EXPECT_LE(std::fabs(d), 0.04) << c;
            widest[0] = std::max(widest[0], std::fabs(d) / 0.04);
            colours.insert(t["qe"][c].get<double>());
        }
        EXPECT_EQ(t["qe"]["Gr"], n["qe"]["Gr"]);
        EXPECT_EQ(t["qe"]["Gb"], n["qe"]["Gb"]);
        for (const char* axis : {"center_x", "center_y"}) {
            double d = s[axis].get<double>() - ns[axis].get<double>();
            EXPECT_LE(std::fabs(d), 20) << axis;
            widest[1] = std::max(widest[1], std::fabs(d) / 20);
        }
        for (const char* c : kChannels) {
            EXPECT_LE(std::fabs(s["channel_center_x"][c].get<double>() - s["center_x"].get<double>()), 10) << c;
            EXPECT_LE(std::fabs(s["channel_center_y"][c].get<double>() - s["center_y"].get<double>()), 10) << c;
            double d = s["corner_falloff"][c].get<double>() / ns["corner_falloff"][c].get<double>() - 1;
            EXPECT_LE(std::fabs(d), 0.15) << c;
            widest[2] = std::max(widest[2], std::fabs(d) / 0.15);
        }
        int focus = t["psf"]["focus_best_code"], shift = focus - n["focus_best_code"].get<int>();
        EXPECT_LE(std::abs(shift), 120);
        widest[3] = std::max(widest[3], std::abs(shift) / 120.0);
        focuses.insert(focus);
        for (const char* kind : {"hot", "dead", "stuck", "cluster"}) {
            double nominal = n["defect_counts"][kind].get<double>();
            EXPECT_LE(std::fabs(t["defect_counts"][kind].get<double>() - nominal), 0.3 * nominal + 0.5) << kind;
        }
        EXPECT_EQ(t["defects"].size(), t["defect_counts"]["hot"].get<std::size_t>() +
                                           t["defect_counts"]["dead"].get<std::size_t>() +
                                           t["defect_counts"]["stuck"].get<std::size_t>() +
                                           t["defect_counts"]["cluster"].get<std::size_t>());
    }
    // Forty units fill their spreads and differ from each other.
    for (double w : widest) EXPECT_GT(w, 0.8);
    EXPECT_EQ(colours.size(), 80u);
    EXPECT_GT(focuses.size(), 30u);
}

TEST_F(VariationTest, SameSeedSameUnitAndReadingItAgainDoesNotVaryItTwice) {
    ASSERT_EQ(ZorvSim_SetModuleJson(0, R"({"physics": true, "width": 320, "height": 240})"), 0);
    nlohmann::json first = unitPart(truthOf(varied(7)));
    EXPECT_EQ(unitPart(truthOf(varied(7))), first);
    EXPECT_EQ(unitPart(truthOf(nlohmann::json::object())), first) << "a module read on top of the unit";
    EXPECT_NE(unitPart(truthOf(varied(8))), first);
}

// The example bench's four modules are four units, each one a module test
// passes: its best focus well inside the example plan's sweep.
TEST_F(VariationTest, BenchModulesAreFourDifferentUnits) {
    ASSERT_EQ(ZorvSim_LoadConfig((std::string(ZORV_EXAMPLES) + "/sim/bench-module.json").c_str()), 0)
        << ZorvSim_ConfigError();
    std::set<double> red, blue, centres;
    std::set<int> focuses;
    for (int b = 0; b < 4; ++b) {
        nlohmann::json t = nlohmann::json::parse(ZorvSim_TruthJson(b));
        red.insert(t["channel_ratios"]["R_Gr"].get<double>());
        blue.insert(t["channel_ratios"]["B_Gr"].get<double>());
        centres.insert(t["shading"]["channel_center_x"]["R"].get<double>());
        int focus = t["psf"]["focus_best_code"];
        EXPECT_LE(std::abs(focus - 512), 120) << "board " << b;
        focuses.insert(focus);
    }
    EXPECT_EQ(red.size(), 4u);
    EXPECT_EQ(blue.size(), 4u);
    EXPECT_EQ(centres.size(), 4u);
    EXPECT_EQ(focuses.size(), 4u);
    ZorvSim_LoadConfig(nullptr);
}

// The draws have a stream of their own: without variation, or with all
// spreads 0, the frames are today's bytes; a colour spread alone leaves the
// green pixels' bytes as they were.
TEST_F(VariationTest, NoVariationLeavesTheFramesAsTheyWere) {
    const std::string everything = R"({"scene": "slanted_edge", "seed": 77, "nonlinearity": 0.05,
        "light": {"irradiance_w_per_m2": 0.03, "wavelength_nm": 600},
        "defect_counts": {"hot": 3, "dead": 2, "stuck": 2, "cluster": 1},
        "shading": {"center_x": 30, "center_y": 20, "corner_falloff": 0.25},
        "blemishes": [{"x": 40, "y": 30, "diameter_px": 9, "depth": 0.3}],
        "chart": {"square_px": 16, "angle_deg": 5}, "dark_current_e_per_s": 3000)";
    const struct {
        const char* variation;
        bool sameGreen, sameRedBlue;
    } cases[] = {
        {"", true, true},
        {R"(, "variation": {})", true, true},
        {R"(, "variation": {"colour_percent": 0, "center_px": 0, "channel_center_px": 0, "falloff_percent": 0,
             "focus_codes": 0, "defect_percent": 0})", true, true},
        {R"(, "variation": {"colour_percent": 5})", true, false},
        {R"(, "variation": {"channel_center_px": 5})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variation);
        ZorvSim_Reset();
        PhysicsBoard board(64, 48, everything + c.variation + "}");
        std::vector<Frame> frames = board.grab(4);
        // Computed before units varied (the module tests' frame).
        EXPECT_EQ(frameHash(frames[3]) == 0x36b4015c38dcc749ull, c.sameGreen && c.sameRedBlue);
        if (c.sameGreen && c.sameRedBlue) continue;
        ZorvSim_Reset();
        PhysicsBoard nominal(64, 48, everything + "}");
        Frame before = nominal.grab(4)[3];
        int differ[2] = {0, 0};   // green, red and blue
        for (std::size_t i = 0; i < before.size(); ++i) {
            int x = static_cast<int>(i % 64), y = static_cast<int>(i / 64);
            differ[(x + y) % 2 == 1 ? 0 : 1] += before[i] != frames[3][i];
        }
        EXPECT_EQ(differ[0] == 0, c.sameGreen) << differ[0] << " green pixels differ";
        EXPECT_EQ(differ[1] == 0, c.sameRedBlue) << differ[1] << " red and blue pixels differ";
    }
}

// A flat field against the truth: every channel's mean, over blocks of the
// array, is qe x (1 - falloff (r / R)^2) about that channel's own centre
// times one light for all; at the optical centre the channels over Gr are
// the truth's ratios.
TEST_F(VariationTest, FlatFieldShowsEachChannelsResponseAndCentreAsTheTruthStates) {
    constexpr int kW = 256, kH = 192, kBlock = 16;
    const std::string base = R"({"k_dn_per_e": 0.1, "adc_bits": 12, "full_well_e": 40000, "qe": 0.5,
        "prnu_pixel_percent": 0, "prnu_row_percent": 0, "prnu_col_percent": 0, "dsnu_pixel_e": 0,
        "dsnu_row_e": 0, "dsnu_col_e": 0, "light": {"irradiance_w_per_m2": 0.2},)";
    const struct {
        const char* what;
        std::string module;
    } cases[] = {
        {"per-channel centres given", base + R"("shading": {"center_x": 120, "center_y": 100,
             "channel_center_x": {"R": 90, "B": 160}, "channel_center_y": {"R": 70, "Gb": 130},
             "corner_falloff": {"R": 0.35, "Gr": 0.3, "Gb": 0.3, "B": 0.25}}})"},
        {"seed 5 varied", base + R"("seed": 5, "shading": {"corner_falloff": 0.3},
             "variation": {"colour_percent": 10, "center_px": 20, "channel_center_px": 30, "falloff_percent": 30}})"},
        {"seed 6 varied", base + R"("seed": 6, "shading": {"corner_falloff": 0.3},
             "variation": {"colour_percent": 10, "center_px": 20, "channel_center_px": 30, "falloff_percent": 30}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZorvSim_Reset();
        PhysicsBoard board(kW, kH, c.module);
        nlohmann::json t = board.truth();
        const nlohmann::json& s = t["shading"];
        auto predicted = [&](int x, int y) {
            const char* ch = kChannels[(y & 1) * 2 + (x & 1)];
            double dx = x - s["channel_center_x"][ch].get<double>(), dy = y - s["channel_center_y"][ch].get<double>();
            double r = s["channel_corner_radius_px"][ch].get<double>();
            return t["qe"][ch].get<double>() * (1 - s["corner_falloff"][ch].get<double>() * (dx * dx + dy * dy) / (r * r));
        };
        PixelStats frames = pixelStats(board.grab(16));
        const double dark = 64 + 0.1 * t["dark_current_now_e_per_s"].get<double>() * t["exposure_s"].get<double>();
        // Signal over prediction per block and channel: one constant.
        std::vector<double> ratios;
        for (int by = 0; by < kH; by += kBlock)
            for (int bx = 0; bx < kW; bx += kBlock)
                for (int ch = 0; ch < 4; ++ch) {
                    double signal = 0, expected = 0;
                    for (int y = by + ch / 2; y < by + kBlock; y += 2)
                        for (int x = bx + ch % 2; x < bx + kBlock; x += 2) {
                            signal += frames.mean[static_cast<std::size_t>(y * kW + x)] - dark;
                            expected += predicted(x, y);
                        }
                    ratios.push_back(signal / expected);
                }
        auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        EXPECT_LT(*most / *least - 1, 0.006) << "signal over the truth's response, least " << *least << " most " << *most;
        // The channels at the optical centre, over Gr.
        const nlohmann::json& r = t["channel_ratios"];
        const double x0 = r["x"], y0 = r["y"];
        double at[4];
        for (int ch = 0; ch < 4; ++ch) at[ch] = planeAt(frames.mean, kW, ch, x0, y0, 8) - dark;
        EXPECT_NEAR(at[kR] / at[kGr], r["R_Gr"].get<double>(), 0.002);
        EXPECT_NEAR(at[kGb] / at[kGr], r["Gb_Gr"].get<double>(), 0.002);
        EXPECT_NEAR(at[kB] / at[kGr], r["B_Gr"].get<double>(), 0.002);
    }
}

// The lens is sharpest at the unit's own code; it starts where the nominal
// module is sharpest, so a test has to find the unit's.
TEST_F(VariationTest, BestFocusIsTheUnitsAndTheLensStartsAtTheNominal) {
    const struct {
        int nominal, spread;
    } cases[] = {{512, 120}, {1000, 200}, {10, 200}};
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("nominal " + std::to_string(c.nominal) + ", seed " + std::to_string(seed));
            ZorvSim_Reset();
            nlohmann::json module = {{"seed", seed}, {"psf", {{"focus_best_code", c.nominal}}},
                                     {"variation", {{"focus_codes", c.spread}}}};
            PhysicsBoard board(64, 48, module.dump());
            nlohmann::json t = board.truth();
            int best = t["psf"]["focus_best_code"];
            EXPECT_GE(best, std::max(0, c.nominal - c.spread));
            EXPECT_LE(best, std::min(1023, c.nominal + c.spread));
            EXPECT_EQ(readRegister(board.client, 0x3020, 2), c.nominal);
            const double x = t["shading"]["center_x"], y = t["shading"]["center_y"];
            ASSERT_EQ(writeRegister(board.client, 0x3020, best, 2), 0);
            EXPECT_NEAR(ZorvSim_PsfSigma(0, x, y), 1.0, 1e-9);
            ASSERT_EQ(writeRegister(board.client, 0x3020, best > 512 ? best - 50 : best + 50, 2), 0);
            EXPECT_GT(ZorvSim_PsfSigma(0, x, y), 1.0 + 1e-6);
        }
    }
}

}  // namespace
