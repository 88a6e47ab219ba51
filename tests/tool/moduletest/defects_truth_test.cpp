// The example plan's defect and blemish counts against the simulated
// module's truth. Each seed is another module of the bench module's physics
// (its own defects, blemishes, optical centre and die temperature, 25 to
// 60 C) on a 640 x 480 window of the sensor, run through the plan's phases
// up to the one that counts defects: its conditions, thresholds and limits
// as written, the settings file's output size the only change. The truth's
// counts come from its defect list by the classes' definitions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "moduletest/cv_bench.h"
#include "moduletest/image_measures.h"
#include "moduletest/outcome.h"
#include "moduletest/runner.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;
using zorvcap::results::RunRecord;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Seeds: 100, or ZORV_TRUTH_SEEDS where the build is slow (sanitizers).
int seedCount() {
    const char* s = std::getenv("ZORV_TRUTH_SEEDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 100;
}

// A uniform number in [0, 1) for draw `k` of a seed.
double draw(int seed, int k) {
    std::uint64_t z = static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull +
                      static_cast<std::uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

int drawInt(int seed, int k, int from, int to) {
    return from + static_cast<int>(draw(seed, k) * (to - from + 1));
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example settings with a 640 x 480 output: the size keys and the
// sensor's width and height registers, nothing else.
std::string smallSettings(const zorvtest::TempDir& dir) {
    std::string text = readText(ZORV_EXAMPLE_SETTINGS);
    auto hex = [](int v) {
        char s[8];
        std::snprintf(s, sizeof s, "0x%02X", v & 0xFF);
        return std::string(s);
    };
    const std::pair<std::string, std::string> edits[] = {
        {"width=1920", "width=" + std::to_string(kWidth)},
        {"height=1080", "height=" + std::to_string(kHeight)},
        {"0x2200,0x07", "0x2200," + hex(kWidth >> 8)},
        {"0x2201,0x80", "0x2201," + hex(kWidth)},
        {"0x2202,0x04", "0x2202," + hex(kHeight >> 8)},
        {"0x2203,0x38", "0x2203," + hex(kHeight)},
    };
    for (const auto& [from, to] : edits) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return dir.write("sensor-small.ini", text);
}

// The plan's phases up to the one that counts hot pixels: the rest look at
// a chart for the lens.
mt::Plan defectPlan(const std::string& settings) {
    mt::Plan plan = mt::readPlan(ZORV_EXAMPLE_PLAN);
    plan.settings = settings;
    for (std::size_t i = 0; i < plan.phases.size(); ++i)
        for (const mt::PlannedMeasurement& m : plan.phases[i].measurements)
            if (m.entry->name == std::string("defects_hot")) {
                plan.phases.resize(i + 1);
                return plan;
            }
    ADD_FAILURE() << "the example plan counts no hot pixels";
    return plan;
}

const mt::Phase& countingPhase(const mt::Plan& plan) { return plan.phases.back(); }

// Blemishes clear of the border and of each other.
nlohmann::json blemishesFor(int seed, int count) {
    nlohmann::json out = nlohmann::json::array();
    for (int k = 0; static_cast<int>(out.size()) < count && k < 400; k += 4) {
        double d = 16 + 20 * draw(seed, 100 + k), depth = 0.1 + 0.12 * draw(seed, 101 + k);
        double x = 50 + (kWidth - 100) * draw(seed, 102 + k), y = 50 + (kHeight - 100) * draw(seed, 103 + k);
        bool clear = true;
        for (const auto& b : out)
            clear = clear && std::hypot(x - b["x"].get<double>(), y - b["y"].get<double>()) > d + b["diameter_px"].get<double>() + 30;
        if (clear) out.push_back({{"x", x}, {"y", y}, {"diameter_px", d}, {"depth", depth}});
    }
    return out;
}

// Defect counts of seed `seed`: one module in ten has none, one in five has
// some class (or the blemishes) beyond the plan's limits, the others lie
// within them, some at a limit.
struct Faults {
    int hot = 0, dead = 0, stuck = 0, cluster = 0, blemishes = 0;
};

Faults faultsFor(int seed) {
    Faults f;
    if (seed % 10 == 0) return f;
    f = {drawInt(seed, 10, 0, 25), drawInt(seed, 11, 0, 12), drawInt(seed, 12, 0, 10), drawInt(seed, 13, 0, 3),
         drawInt(seed, 14, 0, 2)};
    switch (seed % 10) {
        case 3: f.hot = drawInt(seed, 15, 41, 60); break;
        case 5: f.stuck = drawInt(seed, 15, 21, 30); break;
        case 7: f.cluster = drawInt(seed, 15, 9, 12); break;
        case 8: f.dead = drawInt(seed, 15, 61, 80), f.cluster = 0; break;
        case 9: f.blemishes = 4; break;
        case 4: f.hot = 40, f.stuck = 20, f.blemishes = 3; break;  // at the limits: they pass
        default: break;
    }
    return f;
}

// The bench module's physics at 640 x 480 with the seed's faults and die
// temperature. Where the temperature allows, some modules have warm pixels
// (700 e-/s at 40 C): at 25 to 27 C they collect less than the plan's hot
// threshold by far (one module in ten), above 42 C more by far (another);
// the others the bench module's
// 5000 e-/s, hot at any of these temperatures and below the ADC's top.
nlohmann::json moduleFor(int seed) {
    std::ifstream in(std::string(ZORV_EXAMPLES) + "/sim/bench-module.json");
    nlohmann::json m = nlohmann::json::parse(in)["module"];
    const Faults f = faultsFor(seed);
    const bool warm = seed % 10 == 1 || seed % 10 == 6;
    const double t = seed % 10 == 1 ? 25 + 2 * draw(seed, 1) : seed % 10 == 6 ? 43 + 17 * draw(seed, 1)
                                                                              : 25 + 35 * draw(seed, 1);
    m.update({{"seed", seed},
              {"serial", "ZT-" + std::to_string(seed)},
              {"width", kWidth},
              {"height", kHeight},
              {"frame_stamp", false},
              {"temperature_c", t},
              {"defect_counts", {{"hot", f.hot}, {"dead", f.dead}, {"stuck", f.stuck}, {"cluster", f.cluster}}},
              {"hot_dark_current_e_per_s", warm ? 700 : 5000},
              {"blemishes", blemishesFor(seed, f.blemishes)}});
    m["shading"]["center_x"] = (kWidth - 1) / 2.0 + 40 * (draw(seed, 3) - 0.5);
    m["shading"]["center_y"] = (kHeight - 1) / 2.0 + 30 * (draw(seed, 4) - 0.5);
    return m;
}

// ---- the truth's counts, by the classes' definitions

struct Pixel {
    int x, y;
    bool operator<(const Pixel& o) const { return y != o.y ? y < o.y : x < o.x; }
};

// Groups of two or more pixels, touching (8-connected) at `pitch` apart.
int groupsOf(std::set<Pixel> left, int pitch) {
    int groups = 0;
    while (!left.empty()) {
        std::vector<Pixel> stack{*left.begin()};
        left.erase(left.begin());
        int members = 1;
        while (!stack.empty()) {
            Pixel p = stack.back();
            stack.pop_back();
            for (int dy = -pitch; dy <= pitch; dy += pitch)
                for (int dx = -pitch; dx <= pitch; dx += pitch) {
                    auto it = left.find({p.x + dx, p.y + dy});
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

// Hot: a dark signal rate above its neighbours' (the module's own dark
// current) by more than the threshold. Dead: no response to light (dead
// pixels, every pixel of a cluster). Stuck: one value, further than
// stuckAwayDn from the dark level, else dead.
std::map<std::string, double> truthCounts(const nlohmann::json& truth, const mt::DefectThresholds& t) {
    EXPECT_EQ(t.hotUnit, mt::DefectThresholds::HotUnit::ElectronsPerSecond);
    const double base = truth["dark_current_now_e_per_s"], black = truth["black_level_dn"];
    std::set<Pixel> defects;
    std::set<Pixel> byChannel[4];
    int hot = 0, dead = 0, stuck = 0;
    auto add = [&](int x, int y, int& kind) {
        ++kind;
        defects.insert({x, y});
        byChannel[(y % 2) * 2 + x % 2].insert({x, y});
    };
    for (const auto& d : truth["defects"]) {
        const std::string kind = d["kind"];
        const int x = d["x"], y = d["y"];
        if (kind == "hot") {
            if (d["dark_current_now_e_per_s"].get<double>() - base > t.hotAbove) add(x, y, hot);
        } else if (kind == "stuck") {
            add(x, y, std::fabs(d["value_dn"].get<double>() - black) > t.stuckAwayDn ? stuck : dead);
        } else if (kind == "dead") {
            add(x, y, dead);
        } else {
            for (int dy = 0; dy < d["height"].get<int>(); ++dy)
                for (int dx = 0; dx < d["width"].get<int>(); ++dx) add(x + dx, y + dy, dead);
        }
    }
    int sameChannel = 0;
    for (const std::set<Pixel>& plane : byChannel) sameChannel += groupsOf(plane, 2);
    return {{"defects_hot", hot},
            {"defects_dead", dead},
            {"defects_stuck", stuck},
            {"defect_clusters_adjacent", groupsOf(defects, 1)},
            {"defect_clusters_same_channel", sameChannel},
            {"blemish_count", static_cast<double>(truth["blemishes"].size())}};
}

// ---- one module through the plan

mt::BoardExtras simulatedBoard() {
    mt::BoardExtras extras;
    extras.exposureSeconds = [](int board) { return ZorvSim_ExposureSeconds(board); };
    extras.setLight = [](int board, const mt::Light& l) {
        const std::string scene = nlohmann::json{{"scene", l.scene}}.dump();
        if (int rc = ZorvSim_SetModuleJson(board, scene.c_str())) return rc;
        ZorvSimLight sim{l.irradiance, l.wavelengthNm, l.cap ? 1 : 0};
        return ZorvSim_SetLight(board, &sim);
    };
    return extras;
}

RunRecord runModule(const mt::Plan& plan, const nlohmann::json& module, std::string& printed) {
    ZorvSim_Reset();
    ZorvSim_SetPacing(0);
    EXPECT_EQ(ZorvSim_SetModuleJson(0, module.dump().c_str()), 0) << ZorvSim_ConfigError();
    mt::CvBench bench(plan.settings, "0", simulatedBoard());
    std::ostringstream out;
    RunRecord r = mt::runPlan(plan, bench, mt::imageMeasures(), {"", "bench", "", "", {}, {}}, out);
    printed = out.str();
    return r;
}

const zorvcap::results::Measurement* measured(const RunRecord& r, const std::string& name) {
    for (const auto& p : r.phases)
        for (const auto& m : p.measurements)
            if (m.name == name) return &m;
    return nullptr;
}

}  // namespace

class DefectsTruthTest : public zorvtest::SimTest {};

// Per class the plan's count is the truth's; each count's outcome is its
// limits' verdict on the truth's count, and a module whose truth keeps to
// every limit passes the whole run.
TEST_F(DefectsTruthTest, PlanCountsEveryClassAsTheTruthAt25To60C) {
    zorvtest::TempDir dir;
    mt::Plan plan = defectPlan(smallSettings(dir));
    const mt::Phase& counting = countingPhase(plan);
    const int seeds = seedCount();
    int clean = 0, within = 0, beyond = 0, warmNotHot = 0;
    std::map<std::string, double> most;
    for (int seed = 1; seed <= seeds; ++seed) {
        const nlohmann::json module = moduleFor(seed);
        std::string printed;
        RunRecord r = runModule(plan, module, printed);
        const nlohmann::json truth = nlohmann::json::parse(ZorvSim_TruthJson(0));
        const std::map<std::string, double> expected = truthCounts(truth, counting.defects);
        const std::string where = "seed " + std::to_string(seed) + " at " +
                                  std::to_string(truth["temperature_c"].get<double>()) + " C, blemishes " +
                                  truth["blemishes"].dump() + ", defects " + truth["defects"].dump() + "\n" + printed;
        bool fails = false;
        for (const mt::PlannedMeasurement& planned : counting.measurements) {
            auto e = expected.find(std::string(planned.entry->name));
            if (e == expected.end()) continue;
            const zorvcap::results::Measurement* m = measured(r, e->first);
            ASSERT_NE(m, nullptr) << e->first << ", " << where;
            const double truthCount = e->second;
            EXPECT_EQ(m->value, truthCount) << e->first << " " << m->reason << ", " << where;
            const Outcome judged = mt::judgeValue(planned, "", truthCount).outcome;
            EXPECT_EQ(m->outcome, judged) << e->first << ", " << where;
            fails = fails || judged == Outcome::Fail;
            most[e->first] = std::max(most[e->first], e->second);
        }
        EXPECT_EQ(r.outcome, fails ? Outcome::Fail : Outcome::Pass) << where;
        const nlohmann::json& counts = truth["defect_counts"];
        clean += counts["hot"] == 0 && counts["dead"] == 0 && counts["stuck"] == 0 && counts["cluster"] == 0 &&
                 truth["blemishes"].empty();
        (fails ? beyond : within) += 1;
        warmNotHot += counts["hot"] > 0 && expected.at("defects_hot") == 0;
        if (HasFailure()) break;  // one module's story is enough
    }
    std::printf("%d modules: %d within the limits (%d without any fault), %d beyond; %d with warm pixels "
                "below the hot threshold\n",
                seeds, within, clean, beyond, warmNotHot);
    for (const auto& [name, n] : most) std::printf("  most %-30s %3.0f\n", name.c_str(), n);
    if (seeds >= 100) {  // the cases the seeds are drawn to hold
        EXPECT_GE(clean, 5);
        EXPECT_GE(beyond, 20);
        EXPECT_GE(warmNotHot, 3);
    }
}

