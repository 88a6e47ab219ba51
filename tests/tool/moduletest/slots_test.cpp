// Boards side by side, each in a worker process (the fake worker): a fault
// or a crash on one slot ends that slot only, with its own record; a stop
// reaches every worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_bench.h"
#include "moduletest/test_command.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;

namespace {

struct Result {
    int status;
    std::string out, err;
    std::vector<nlohmann::json> records;  // by serial order of the files
};

Result runSlots(const std::vector<std::string>& boards, const std::string& dir, std::function<bool()> stop = {}) {
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    o.boards = boards;
    o.outDir = dir;
    o.station = "line-3";
    o.junit = dir + "/junit.xml";
    o.self = FAKE_WORKER;
    o.stopRequested = std::move(stop);
    o.measures = fakes::fakeMeasures();
    o.stopGraceSeconds = 2;
    std::ostringstream out, err;
    Result r{mt::runTestCommand(o, out, err), out.str(), err.str(), {}};
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".json") {
            std::ifstream in(e.path());
            r.records.push_back(nlohmann::json::parse(in));
        }
    return r;
}

const nlohmann::json* recordOf(const Result& r, const std::string& serial) {
    for (const auto& j : r.records)
        if (j["serial"] == serial) return &j;
    return nullptr;
}

TEST(Slots, FaultOnOneSlotFailsThatSlotOnly) {
    zorvtest::TempDir dir;
    Result r = runSlots({"good", "fault", "defective", "crash"}, dir.path().string());
    EXPECT_EQ(r.status, mt::kTestError) << r.out << r.err;
    ASSERT_EQ(r.records.size(), 4u) << r.out;
    ASSERT_TRUE(recordOf(r, "FAKE-good"));
    EXPECT_EQ((*recordOf(r, "FAKE-good"))["outcome"], "PASS");
    EXPECT_EQ((*recordOf(r, "FAKE-defective"))["outcome"], "FAIL");
    const nlohmann::json& fault = *recordOf(r, "FAKE-fault");
    EXPECT_EQ(fault["outcome"], "ERROR");
    EXPECT_EQ(fault["phases"][0]["error_code"], -21);
    // The crashed worker left no record: the parent made one, with no serial known.
    const nlohmann::json* crash = recordOf(r, "");
    ASSERT_TRUE(crash);
    EXPECT_EQ((*crash)["outcome"], "ERROR");
    EXPECT_NE((*crash)["phases"][0]["error_text"].get<std::string>().find("board crash"), std::string::npos);
    // Each worker's output comes with its slot; one verdict line per slot.
    EXPECT_NE(r.out.find("[slot 0] verdict: PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[slot 2] verdict: FAIL"), std::string::npos);
    EXPECT_NE(r.out.find("slot 1  board fault  serial FAKE-fault  ERROR"), std::string::npos);
    EXPECT_NE(r.out.find("slot 3  board crash  serial ?  ERROR"), std::string::npos);
    // No hand-over files left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST(Slots, AllGoodSlotsPass) {
    zorvtest::TempDir dir;
    Result r = runSlots({"good", "marginal"}, dir.path().string());
    EXPECT_EQ(r.status, mt::kTestPass) << r.out << r.err;
    EXPECT_EQ(r.records.size(), 2u);
    for (const auto& j : r.records) EXPECT_EQ(j["station"], "line-3");
}

TEST(Slots, StopReachesEveryWorker) {
    zorvtest::TempDir dir;
    int looks = 0;
    Result r = runSlots({"hang#1", "hang#2"}, dir.path().string(), [&] { return ++looks > 5; });
    EXPECT_EQ(r.status, mt::kTestAborted) << r.out << r.err;
    ASSERT_EQ(r.records.size(), 2u);
    for (const auto& j : r.records) EXPECT_EQ(j["outcome"], "ABORTED");
}

TEST(Slots, WorkerCommandLineCarriesItsBoardAndSerial) {
    mt::TestOptions o;
    o.plan = "p.toml";
    o.boards = {"0", "1"};
    o.serials = {"SN-A"};
    o.station = "s";
    o.outDir = "out";
    EXPECT_EQ(mt::workerArguments(o, 0, "h0.json"),
              (std::vector<std::string>{"p.toml", "-b", "0", "--serial", "SN-A", "--station", "s", "--out", "out",
                                        "--worker-record", "h0.json"}));
    EXPECT_EQ(mt::workerArguments(o, 1, "h1.json"),
              (std::vector<std::string>{"p.toml", "-b", "1", "--station", "s", "--out", "out", "--worker-record",
                                        "h1.json"}));
}

}  // namespace
