// Boards side by side, each in a worker process (the fake worker): a fault
// or a crash on one slot ends that slot only, with its own record; a stop
// reaches every worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_bench.h"
#include "moduletest/test_command.h"
#include "os/worker_process.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;

namespace {

struct Result {
    int status;
    std::string out, err;
    std::vector<nlohmann::json> records;  // by serial order of the files
};

Result runSlots(const std::vector<std::string>& boards, const std::string& dir, std::function<bool()> stop = {},
                std::function<void(mt::TestOptions&)> more = {}) {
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
    if (more) more(o);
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
    EXPECT_EQ(r.status, zorvcap::kBoardCall) << r.out << r.err;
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
    EXPECT_EQ(r.status, zorvcap::kOk) << r.out << r.err;
    EXPECT_EQ(r.records.size(), 2u);
    for (const auto& j : r.records) EXPECT_EQ(j["station"], "line-3");
}

TEST(Slots, StopReachesEveryWorker) {
    zorvtest::TempDir dir;
    int looks = 0;
    Result r = runSlots({"hang#1", "hang#2"}, dir.path().string(), [&] { return ++looks > 5; });
    EXPECT_EQ(r.status, zorvcap::kStopped) << r.out << r.err;
    ASSERT_EQ(r.records.size(), 2u);
    for (const auto& j : r.records) EXPECT_EQ(j["outcome"], "ABORTED");
}

// The runs each worker said it began ("begun ID" in its output), by slot.
std::map<int, std::string> begunRuns(const std::string& out) {
    std::map<int, std::string> runs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int slot = -1;
        char id[64] = {};
        if (std::sscanf(line.c_str(), "[slot %d] begun %63s", &slot, id) == 2) runs[slot] = id;
    }
    return runs;
}

// A worker that stops answering (stopped from outside) is ended by the
// watchdog; the other slots are recorded and stored as they end, not when
// the last one does.
TEST(Slots, ASilentWorkerIsEndedAndTheOthersAreRecordedAsTheyEnd) {
    zorvtest::TempDir dir;
    std::vector<zorvcap::results::RunRecord> finished;
    Result r = runSlots({"good", "freeze", "defective", "marginal"}, dir.path().string(), {},
                        [&](mt::TestOptions& o) {
                            o.workerTimeoutSeconds = 4;  // a worker under Wine may take a while to start
                            o.finished = [&](const zorvcap::results::RunRecord& run) { finished.push_back(run); };
                        });
    EXPECT_EQ(r.status, zorvcap::kBoardCall) << r.out << r.err;
    ASSERT_EQ(r.records.size(), 4u) << r.out;
    EXPECT_EQ((*recordOf(r, "FAKE-good"))["outcome"], "PASS");
    EXPECT_EQ((*recordOf(r, "FAKE-defective"))["outcome"], "FAIL");
    EXPECT_EQ((*recordOf(r, "FAKE-marginal"))["outcome"], "PASS");
    // The silent one keeps the run it began: its id and serial.
    const nlohmann::json* frozen = recordOf(r, "FAKE-freeze");
    ASSERT_TRUE(frozen) << r.out;
    EXPECT_EQ((*frozen)["outcome"], "ERROR");
    EXPECT_EQ((*frozen)["id"], begunRuns(r.out)[1]) << r.out;
    EXPECT_NE((*frozen)["phases"].back()["error_text"].get<std::string>().find("stopped answering"),
              std::string::npos);
    ASSERT_EQ(finished.size(), 4u);
    EXPECT_EQ(finished.back().serial, "FAKE-freeze");
    EXPECT_NE(r.out.find("slot 1  board freeze  serial FAKE-freeze  ERROR"), std::string::npos) << r.out;
}

// A slot whose record cannot be kept fails the command, after the other
// slots have run to their end and been kept.
TEST(Slots, ARecordThatCannotBeKeptLeavesTheOtherSlotsRunning) {
    zorvtest::TempDir dir;
    std::vector<std::string> kept;
    Result r = runSlots({"good", "slow"}, dir.path().string(), {}, [&](mt::TestOptions& o) {
        o.finished = [&](const zorvcap::results::RunRecord& run) {
            if (run.serial == "FAKE-good") throw std::runtime_error("the database is full");
            kept.push_back(run.serial);
        };
    });
    EXPECT_EQ(r.status, zorvcap::kFile) << r.out << r.err;
    EXPECT_NE(r.err.find("the database is full"), std::string::npos) << r.err;
    EXPECT_EQ(kept, std::vector<std::string>{"FAKE-slow"});
    EXPECT_NE(r.out.find("slot 1  board slow  serial FAKE-slow  PASS"), std::string::npos) << r.out;
}

// A worker killed or crashed after it began its run: its slot's record
// completes that run (one id, its serial), given or read from the module.
TEST(Slots, AKilledWorkersRecordCompletesTheRunItBegan) {
    zorvtest::TempDir dir;
    std::vector<zorvcap::results::RunRecord> finished;
    Result r = runSlots({"segv", "killed", "good"}, dir.path().string(), {}, [&](mt::TestOptions& o) {
        o.serials = {"SN-S", "", "SN-G"};
        o.finished = [&](const zorvcap::results::RunRecord& run) { finished.push_back(run); };
    });
    std::map<int, std::string> begun = begunRuns(r.out);
    ASSERT_EQ(begun.size(), 3u) << r.out;
    ASSERT_EQ(finished.size(), 3u);
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"SN-S", {0, "ERROR"}},
#ifdef _WIN32
        {"FAKE-killed", {1, "ERROR"}},  // an ended process says no more than its exit code
#else
        {"FAKE-killed", {1, "ABORTED"}},
#endif
        {"SN-G", {2, "PASS"}}};
    for (const auto& [serial, want] : expected) {
        const nlohmann::json* j = recordOf(r, serial);
        ASSERT_TRUE(j) << serial << "\n" << r.out;
        EXPECT_EQ((*j)["id"], begun[want.first]) << serial;
        EXPECT_EQ((*j)["outcome"], want.second) << serial;
        EXPECT_EQ(std::count_if(finished.begin(), finished.end(),
                                [&](const zorvcap::results::RunRecord& f) { return f.id == begun[want.first]; }),
                  1)
            << serial;
    }
    EXPECT_EQ(r.records.size(), 3u);
}

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent killed mid-run: each worker sees it gone, stops as Ctrl-C
// would (the board powered down, the run ABORTED) and keeps its own record
// where the parent would have, none left in a hidden hand-over file.
TEST(Slots, WorkersOfAKilledParentEndAbortedAndKeepTheirRecords) {
    zorvtest::TempDir dir;
    const std::filesystem::path out = dir.path() / "out";
    std::filesystem::create_directories(out);
    zorvcap::WorkerProcess parent(FAKE_WORKER,
                                  {"test", ZORV_EXAMPLE_PLAN, "-b", "slow#1", "-b", "slow#2", "--station", "s",
                                   "--out", out.string()},
                                  dir.file("parent.log"));
    // Until both workers have begun their runs.
    std::map<std::string, std::string> begun;  // log file, run id
    for (int i = 0; i < 3000 && begun.size() < 2; ++i) {
        zorvcap::pauseBriefly();
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            std::string text = readAll(e.path());
            std::size_t at = text.find("begun ");
            if (e.path().extension() == ".log" && at != std::string::npos && text.find('\n', at) != std::string::npos)
                begun[e.path().string()] = text.substr(at + 6, text.find_first_of("\r\n", at) - at - 6);
        }
    }
    ASSERT_EQ(begun.size(), 2u) << readAll(dir.file("parent.log"));
    parent.kill();
    zorvcap::WorkerExit how;
    while (!parent.finished(how)) zorvcap::pauseBriefly();
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 6000 && records.size() < 2; ++i) {
        zorvcap::pauseBriefly();
        records.clear();
        for (const auto& e : std::filesystem::directory_iterator(out))
            if (e.path().extension() == ".json" && e.path().filename().string()[0] != '.') {
                std::string text = readAll(e.path());
                if (!text.empty()) records.push_back(nlohmann::json::parse(text));
            }
    }
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> ids;
    for (const auto& [log, id] : begun) ids.push_back(id);
    for (const auto& j : records) {
        EXPECT_EQ(j["outcome"], "ABORTED") << j.dump();
        EXPECT_EQ(j["serial"].get<std::string>().rfind("FAKE-slow#", 0), 0u);
        // A record a worker keeps itself names its own slot: slow#1 is in slot 0, slow#2 in 1.
        EXPECT_EQ(j["board"]["slot"], j["serial"] == "FAKE-slow#1" ? 0 : 1) << j.dump();
        EXPECT_NE(std::find(ids.begin(), ids.end(), j["id"].get<std::string>()), ids.end()) << j.dump();
    }
    // The verdict follows the board's power-down; the worker's output is
    // whole once it has ended.
    for (const auto& [log, id] : begun) {
        bool said = false;
        for (int i = 0; i < 3000 && !said; ++i) {
            said = readAll(log).find("verdict: ABORTED") != std::string::npos;
            if (!said) zorvcap::pauseBriefly();
        }
        EXPECT_TRUE(said) << log;
    }
    for (const auto& e : std::filesystem::directory_iterator(out))
        EXPECT_FALSE(e.path().extension() == ".json" && e.path().filename().string()[0] == '.') << e.path();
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
                                        "--worker-record", "h0.json", "--worker-slot", "0"}));
    EXPECT_EQ(mt::workerArguments(o, 1, "h1.json"),
              (std::vector<std::string>{"p.toml", "-b", "1", "--station", "s", "--out", "out", "--worker-record",
                                        "h1.json", "--worker-slot", "1"}));
    o.study = "msa-1";
    EXPECT_EQ(mt::workerArguments(o, 1, "h1.json"),
              (std::vector<std::string>{"p.toml", "-b", "1", "--station", "s", "--out", "out", "--worker-record",
                                        "h1.json", "--worker-slot", "1", "--study", "msa-1"}))
        << "each slot's runs are trials of the study";
}

}  // namespace
