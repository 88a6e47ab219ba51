// The CV_ bench on the simulated board: a plan's power, identity and frame
// phases through the library, and a board failure kept with its code.
#include <gtest/gtest.h>

#include <sstream>

#include "moduletest/cv_bench.h"
#include "moduletest/runner.h"
#include "support/sim_fixture.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;

namespace {

const std::string kPlan = std::string(R"([plan]
name = "board"
settings = ")") + ZORV_EXAMPLE_SETTINGS + R"("
[sensor]
chip_id_registers = [0x1000, 0x1001]
[[phase]]
name = "power"
kind = "power"
  [[phase.measure]]
  name = "current_dvdd"
  units = "mA"
  low = 60
  high = 110
[[phase]]
name = "identity"
kind = "identity"
writes = [[0x4001, 0xA5], [0x4002, 0x00]]
  [[phase.measure]]
  name = "chip_id"
  units = "code"
  expect = 0x5A19
  [[phase.measure]]
  name = "register_mismatches"
  units = "count"
  high = 0
[[phase]]
name = "frames"
kind = "conditions"
frames = 2
[[phase]]
name = "look"
kind = "image"
  [[phase.measure]]
  name = "blemish_count"
  units = "count"
  high = 0
)";

class CvBenchTest : public zorvtest::SimTest {
protected:
    zorvcap::results::RunRecord run(const std::string& board) {
        ZorvSim_SetPacing(0);
        mt::Plan plan = mt::parsePlan(kPlan, "board.toml");
        mt::CvBench bench(plan.settings, board, {});
        mt::MeasureTable measures;
        measures["blemishes"] = [this](const mt::MeasureInput& in) {
            const mt::FrameStack& f = in.frames;
            frames = f.frames.size();
            width = f.format.width;
            samples = f.frames.at(0).size();
            return mt::MeasureResult{{{"blemish_count", 0}}, {}, {}, {}};
        };
        return mt::runPlan(plan, bench, measures, {"SIM-1", "bench", "", "", {}, {}}, out);
    }
    std::ostringstream out;
    std::size_t frames = 0, samples = 0;
    int width = 0;
};

TEST_F(CvBenchTest, PlanRunsOnTheSimulatedBoard) {
    auto r = run("0");
    EXPECT_EQ(r.outcome, Outcome::Pass) << out.str();
    ASSERT_EQ(r.phases.size(), 4u);
    EXPECT_EQ(r.phases[0].measurements[0].value, 85);  // streaming, at the rail's middle voltage
    EXPECT_EQ(r.phases[1].measurements[0].value, 0x5A19);
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(samples, 1920u * 1080u);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_GrabFrame"), 2);
}

TEST_F(CvBenchTest, BoardFailureKeepsItsCode) {
    ZorvSim_Script("Zorv_GetCurrent", ZORVSIM_ALWAYS, 0, -21);
    auto r = run("0");
    EXPECT_EQ(r.outcome, Outcome::Error);
    ASSERT_GE(r.phases.size(), 1u);
    EXPECT_EQ(r.phases[0].errorCode, -21);
    for (std::size_t i = 1; i < r.phases.size(); ++i) EXPECT_EQ(r.phases[i].outcome, Outcome::Skipped);
    EXPECT_NE(r.phases[0].errorText.find("current readout failed"), std::string::npos);
}

TEST_F(CvBenchTest, UnknownBoardIsAnErrorBeforeAnyPhase) {
    auto r = run("7");
    EXPECT_EQ(r.outcome, Outcome::Error);
    ASSERT_GE(r.phases.size(), 1u);
    EXPECT_EQ(r.phases[0].name, "start");
    for (std::size_t i = 1; i < r.phases.size(); ++i) {
        EXPECT_EQ(r.phases[i].outcome, Outcome::Skipped);
        EXPECT_EQ(r.phases[i].errorText, "not run: the board failed at start");
    }
    EXPECT_NE(r.phases[0].errorText.find("no board 7"), std::string::npos);
}

TEST_F(CvBenchTest, LightWithoutAWayToSetItIsAnError) {
    mt::CvBench bench(ZORV_EXAMPLE_SETTINGS, "0", {});
    EXPECT_THROW(bench.setLight({0.1, 525, false, "flat"}), mt::BoardError);
    EXPECT_NO_THROW(bench.setLight({}));
}

}  // namespace
