// The calibrate and verify phases' computation against the simulated
// module's truth over 100 seeded units of the example line
// (ZORV_TRUTH_SEEDS where the build is slow), each differing in colour,
// shading centres and fall-off as examples/sim/bench-module.json's
// variation has them: the white balance within 0.5 % of the unit's true
// channel ratios, and the shading left after its own grid, as the example
// plan's layout stores it, within 1 % corner to centre. Frames are 640 x
// 480, the example's light and exposure. The test prints its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "moduletest/calibration_phases.h"
#include "moduletest/plan.h"
#include "sim/physics_bench.h"

namespace mt = zorvcap::moduletest;
using zorvtest::PhysicsBoard;

namespace {

constexpr int kWidth = 640, kHeight = 480;

int seedCount() {
    const char* s = std::getenv("ZORV_TRUTH_SEEDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 100;
}

// The example's nominal module and its variation, at this test's size.
nlohmann::json moduleFor(int seed) {
    std::ifstream in(ZORV_EXAMPLES "/sim/bench-module.json");
    nlohmann::json m = nlohmann::json::parse(in).at("module");
    m["seed"] = seed;
    m["width"] = kWidth;
    m["height"] = kHeight;
    m["frame_stamp"] = false;
    // The example's centre, at the same place of this smaller array.
    m["shading"]["center_x"] = m["shading"]["center_x"].get<double>() * kWidth / 1920;
    m["shading"]["center_y"] = m["shading"]["center_y"].get<double>() * kHeight / 1080;
    m.erase("blemishes");
    return m;
}

mt::FrameStack stack(const PhysicsBoard& board, int n) {
    mt::FrameStack s;
    s.format = {kWidth, kHeight, zorv::measure::Cfa::RGGB};
    s.frames = board.grab(n);
    return s;
}

// The figures a layout has fields for, as the program phase writes them.
std::vector<std::uint8_t> image(const mt::OtpLayout& layout, const mt::OtpValues& calibration) {
    mt::OtpValues stored;
    for (const auto& [name, value] : calibration)
        if (layout.field(name) && name != "serial") stored[name] = value;
    return mt::encodeOtp(layout, stored);
}

const mt::Phase& phaseOf(const mt::Plan& plan, mt::PhaseKind kind) {
    for (const mt::Phase& p : plan.phases)
        if (p.kind == kind) return p;
    throw std::runtime_error("no such phase");
}

TEST(CalibrationTruth, WhiteBalanceAndResidualShadingOverSeededUnits) {
    const mt::Plan plan = mt::readPlan(ZORV_EXAMPLES "/plans/module-1080p-calibrate.toml");
    ASSERT_TRUE(plan.otp);
    const mt::Phase& calibrate = phaseOf(plan, mt::PhaseKind::Calibrate);
    mt::Phase verify = calibrate;
    verify.kind = mt::PhaseKind::Verify;
    verify.measurements.clear();
    const int seeds = seedCount();
    double worstWb = 0, worstShading = 0, sumWb = 0;
    int wbOut = 0, shadingOut = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PhysicsBoard board(kWidth, kHeight, moduleFor(seed).dump());
        board.setExposureLines(1688);
        board.setLight(0, true);
        const mt::FrameStack dark = stack(board, 4);
        board.setLight(0.008);
        const mt::FrameStack flat = stack(board, 4);
        const mt::Calibrated c = mt::calibrateModule({calibrate, &*plan.otp, flat, dark, 512.0, nullptr});

        const nlohmann::json truth = board.truth().at("channel_ratios");
        const std::vector<double>& wb = c.values.at("wb_ratios").numbers;
        const double want[3] = {truth.at("R_Gr").get<double>(), truth.at("B_Gr").get<double>(), truth.at("Gb_Gr").get<double>()};
        for (int i = 0; i < 3; ++i) {
            const double error = std::fabs(wb[static_cast<std::size_t>(i)] / want[i] - 1);
            worstWb = std::max(worstWb, error);
            sumWb += error;
            if (error > 0.005) ++wbOut;
            EXPECT_LT(error, 0.005) << "ratio " << i << ": " << wb[static_cast<std::size_t>(i)] << " for " << want[i];
        }

        const std::vector<std::uint8_t> bank = image(*plan.otp, c.values);
        const mt::FrameStack fresh = stack(board, 4);
        const mt::MeasureResult residual = mt::verifyModule({verify, *plan.otp, bank, fresh, dark, nullptr});
        EXPECT_TRUE(residual.failed.empty());
        for (const char* ch : {"R", "Gr", "Gb", "B"}) {
            const double left = residual.values.at(std::string("residual_shading.") + ch);
            worstShading = std::max(worstShading, left);
            if (left > 0.01) ++shadingOut;
            EXPECT_LT(left, 0.01) << ch;
        }
    }
    std::printf("%d units: white balance off the truth by %.3f %% at most, %.3f %% on average (%d beyond 0.5 %%); "
                "residual shading %.3f %% at most (%d beyond 1 %%)\n",
                seeds, 100 * worstWb, 100 * sumWb / (3.0 * seeds), wbOut, 100 * worstShading, shadingOut);
}

}  // namespace
