// The test command in-process on one fake board: exit statuses, refusals
// before any board is touched, and where the records go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_bench.h"
#include "moduletest/plan.h"
#include "os/sha256.h"
#include "moduletest/test_command.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;

namespace {

struct Case {
    const char* what;
    std::vector<std::string> boards;
    std::vector<std::string> serials;
    const char* plan;  // null: the example plan
    bool record;       // --record given
    int status;
    const char* says;  // on stderr ("" : nothing)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Command : public ::testing::TestWithParam<Case> {};

TEST_P(Command, ExitStatusAndMessage) {
    const Case& c = GetParam();
    zorvtest::TempDir dir;
    mt::TestOptions o;
    o.plan = c.plan ? dir.write("plan.toml", c.plan) : ZORV_EXAMPLE_PLAN;
    o.boards = c.boards;
    o.serials = c.serials;
    o.outDir = dir.file("out");
    o.station = "st";
    if (c.record) o.record = dir.file("rec.json");
    int opened = 0;
    o.openBench = [&](const std::string&, const std::string& board) {
        ++opened;
        return std::make_unique<fakes::FakeBench>(board);
    };
    o.measures = fakes::fakeMeasures();
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), c.status) << out.str() << err.str();
    if (*c.says) {
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    } else {
        EXPECT_EQ(err.str(), "");
    }
    // Refused commands never reach a board.
    if (c.status == mt::kTestUsage || c.status == mt::kTestFile) {
        EXPECT_EQ(opened, 0);
    }
}

const char* const kNoSerialPlan = "[plan]\nname = \"n\"\nsettings = \"s.ini\"\n[[phase]]\nname = \"p\"\nkind = \"power\"\n";

// A region the fake finds no edge in: the unit is neither passed nor failed.
const char* const kNoEdgePlan = R"([plan]
name = "n"
settings = "s.ini"
[region.blank]
x = 0.2
y = 0.2
size = 0.2
[[phase]]
name = "edge"
kind = "conditions"
scene = "slanted_edge"
light = 0.04
frames = 1
[[phase]]
name = "sharpness"
kind = "image"
on_fail = "continue"
  [[phase.measure]]
  name = "mtf50"
  units = "cy/px"
  regions = ["blank"]
  low = 0.1
)";

INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    ::testing::Values(Case{"pass", {"good"}, {}, nullptr, false, mt::kTestPass, ""},
                      Case{"fail", {"defective"}, {}, nullptr, false, mt::kTestFail, ""},
                      Case{"board fault", {"fault"}, {}, nullptr, false, mt::kTestError, ""},
                      Case{"marginal passes", {"marginal"}, {"SN-9"}, nullptr, true, mt::kTestPass, ""},
                      Case{"no edge to measure", {"good"}, {"SN-1"}, kNoEdgePlan, false, mt::kTestUnmeasured, ""},
                      Case{"bad plan", {"good"}, {}, "[plan]\nname = 1\n", false, mt::kTestUsage,
                           "plan.toml:2: name must be a string"},
                      Case{"no serial anywhere", {"good"}, {}, kNoSerialPlan, false, mt::kTestUsage,
                           "the plan reads no serial"},
                      Case{"five boards", {"a", "b", "c", "d", "e"}, {}, nullptr, false, mt::kTestUsage,
                           "at most 4 boards"},
                      Case{"board twice", {"good", "good"}, {}, nullptr, false, mt::kTestUsage, "named twice"},
                      Case{"more serials", {"good"}, {"A", "B"}, nullptr, false, mt::kTestUsage, "more serials"},
                      Case{"record of two", {"good", "good#2"}, {}, nullptr, true, mt::kTestUsage,
                           "one record file for one board"}));

TEST(CommandFiles, MissingPlanIsAFileError) {
    mt::TestOptions o;
    o.plan = "/nonexistent/plan.toml";
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), mt::kTestFile);
    EXPECT_EQ(err.str(), "/nonexistent/plan.toml: cannot be read\n");
}

TEST(CommandFiles, MissingImageFunctionRefusedBeforeAnyBoard) {
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    o.openBench = [](const std::string&, const std::string&) -> std::unique_ptr<mt::Bench> {
        ADD_FAILURE() << "board opened";
        return nullptr;
    };
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), mt::kTestError);
    EXPECT_NE(err.str().find("this build has no function for levels"), std::string::npos) << err.str();
}

TEST(CommandFiles, RecordAndJunitWhereAskedWithThePlansHash) {
    zorvtest::TempDir dir;
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    o.boards = {"good"};
    o.serials = {"../../etc/SN 1"};
    o.outDir = dir.file("out");
    o.junit = dir.file("j.xml");
    o.openBench = [](const std::string&, const std::string& b) { return std::make_unique<fakes::FakeBench>(b); };
    o.measures = fakes::fakeMeasures();
    std::vector<std::string> finished;
    o.finished = [&](const zorvcap::results::RunRecord& r) { finished.push_back(r.serial); };
    std::ostringstream out, err;
    ASSERT_EQ(mt::runTestCommand(o, out, err), mt::kTestPass) << err.str();
    EXPECT_EQ(finished, std::vector<std::string>{"../../etc/SN 1"});
    std::vector<std::filesystem::path> records;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
        if (e.path().extension() == ".json") records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u);
    // The serial names the file, its separators made harmless.
    EXPECT_EQ(records[0].filename().string().rfind("_._.._etc_SN_1_", 0), 0u) << records[0];
    std::ifstream in(records[0]);
    nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["serial"], "../../etc/SN 1");
    EXPECT_EQ(j["plan_hash"], zorvcap::sha256Hex(mt::readPlanFile(ZORV_EXAMPLE_PLAN)));
    EXPECT_EQ(j["outcome"], "PASS");
    // The defect map, named by serial, run and phase.
    ASSERT_EQ(j["attachments"].size(), 1u);
    EXPECT_NE(j["attachments"][0]["path"].get<std::string>().find("flat_field_defect_map.pgm"), std::string::npos);
    for (const auto& a : j["attachments"]) {
        EXPECT_EQ(a["sha256"], zorvcap::sha256Hex("P5 1 1 255\n\x01"));
        EXPECT_TRUE(std::filesystem::is_regular_file(a["path"].get<std::string>()));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("j.xml")));
    EXPECT_NE(out.str().find("record: "), std::string::npos);
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(zorvcap::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(zorvcap::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
