// zorvcap golden on the simulated board: the golden modules a plan names
// measured and their reference written; a module that is none of them, a
// missing one, or a plan that names none refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tool/cli/run_tool.h"

using zorvtest::TempDir;
using namespace tooltest;

namespace {

// A dark image phase and a lit flat field calibrated; the module's serial
// read from its registers.
std::string plan(const std::string& golden) {
    return golden + R"([plan]
name = "golden"
settings = ")" + kExample + R"("
[sensor]
serial_registers = [0x1010, 0x101F]
[[phase]]
name = "dark conditions"
kind = "conditions"
cap = true
[[phase]]
name = "dark"
kind = "image"
[[phase]]
name = "flat conditions"
kind = "conditions"
light = 2
frames = 2
[[phase]]
name = "calibrate"
kind = "calibrate"
grid = [9, 7]
  [[phase.measure]]
  name = "wb_r_gr_golden_ratio"
  units = "ratio"
  low = 0.9
  high = 1.1
)";
}

// Boards of physical modules, each with its serial.
std::string boards(const TempDir& dir, const std::vector<std::string>& serials) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < serials.size(); ++i)
        list.push_back({{"name", "G" + std::to_string(i)}, {"module", {{"seed", 900 + i}, {"serial", serials[i]}}}});
    const nlohmann::json config = {
        {"boards", list},
        {"module", {{"physics", true}, {"adc_bits", 10},
                    {"shading", {{"corner_falloff", {{"R", 0.3}, {"Gr", 0.25}, {"Gb", 0.25}, {"B", 0.2}}}}}}}};
    return "ZORVSIM_CONFIG=" + dir.write("sim.json", config.dump());
}

TEST(ZorvcapGolden, WritesTheReferenceOfThePlansGoldenModules) {
    TempDir dir;
    const std::string text = plan("[golden]\nserials = [\"G-1\", \"G-2\"]\nreference = \"ref.json\"\n");
    const std::string path = dir.write("plan.toml", text);
    Result r = zorvcap({"golden", path, "-b", "0", "-b", "1"}, boards(dir, {"G-1", "G-2"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("golden: 2 modules, R/Gr "), std::string::npos) << r.out;
    // Measured without the ratio to the reference it is making.
    EXPECT_EQ(r.out.find("wb_r_gr_golden_ratio"), std::string::npos) << r.out;
    const nlohmann::json ref = nlohmann::json::parse(zorvtest::readFile(dir.file("ref.json")));
    EXPECT_EQ(ref["plan_name"], "golden");
    EXPECT_EQ(ref["modules"][0]["serial"], "G-1");
    EXPECT_EQ(ref["modules"][1]["serial"], "G-2");
    const double a = ref["modules"][0]["wb_r_gr"], b = ref["modules"][1]["wb_r_gr"];
    EXPECT_NEAR(ref["mean"]["wb_r_gr"].get<double>(), (a + b) / 2, 1e-12);
    EXPECT_EQ(ref["plan_hash"].get<std::string>().size(), 64u);
}

TEST(ZorvcapGolden, NothingIsWrittenUnlessEveryGoldenModuleIsMeasured) {
    TempDir dir;
    const std::string path = dir.write("plan.toml", plan("[golden]\nserials = [\"G-1\", \"G-2\"]\nreference = \"ref.json\"\n"));
    const struct {
        std::vector<std::string> serials, boards;
        const char* says;
    } cases[] = {
        {{"G-1", "G-2"}, {"0"}, "golden modules not measured: G-2 (nothing written)"},
        {{"G-1", "X-9"}, {"0", "1"}, "holds module X-9, which is no golden module of the plan"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"golden", path};
        for (const std::string& b : c.boards) args.insert(args.end(), {"-b", b});
        Result r = zorvcap(args, boards(dir, c.serials));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("ref.json")));
    }
    const std::string none = dir.write("none.toml", plan(""));
    Result r = zorvcap({"golden", none}, boards(dir, {"G-1"}));
    EXPECT_EQ(r.status, 2) << r.err;  // and its golden ratio needs [golden] too
    EXPECT_NE(r.err.find("needs the golden modules' reference: a [golden] table"), std::string::npos) << r.err;
}

}  // namespace
