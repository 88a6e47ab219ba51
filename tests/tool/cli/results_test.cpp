// zorvcap results, run as a user runs it, over databases a driver fills.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "support/temp_dir.h"
#include "tool/cli/run_tool.h"

namespace fs = std::filesystem;
using zorvtest::readFile;
using zorvtest::TempDir;
using namespace tooltest;

#ifdef ZORV_RESULTS_DRIVER
// The results command over a database the driver fills: 40 runs of 10
// measurements, the last ones failing now and then (limits 0..10).
class ZorvcapCliResults : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.file("results.db");
        ASSERT_EQ(driver("write " + quote(db) + " " + quote(dir.file("spool")) + " 40 7 10"), 0);
    }
    static int driver(const std::string& args) {
        int rc = std::system((quote(ZORV_RESULTS_DRIVER) + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1000 + rc;
    }
    nlohmann::json report(std::vector<std::string> args) {
        args.insert(args.begin(), {"results", "--results", db, "--json"});
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    TempDir dir;
    std::string db;
};

TEST_F(ZorvcapCliResults, ReportsYieldParetoAndCapability) {
    nlohmann::json all = report({});
    EXPECT_EQ(all["runs"], 40);
    int runs = 0, failed = 0;
    for (const auto& row : all["yield"]) runs += row["runs"].get<int>(), failed += row["failed"].get<int>();
    EXPECT_EQ(runs, 40);
    ASSERT_GT(failed, 0);
    ASSERT_FALSE(all["pareto"].empty());
    int previous = 1 << 30;
    for (const auto& row : all["pareto"]) {  // most failures first
        EXPECT_LE(row["failures"].get<int>(), previous) << row;
        previous = row["failures"].get<int>();
    }
    ASSERT_EQ(all["capability"].size(), 10u);
    for (const auto& c : all["capability"]) {
        EXPECT_EQ(c["count"], 40);
        EXPECT_LE(c["cpk"].get<double>(), c["cp"].get<double>() + 1e-12) << c;
    }
    // The text report says the same.
    Result text = zorvcap({"results", "--results", db});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("40 runs\n", 0), 0u) << text.out;
    for (const char* part : {"Yield by plan", "Failures by measurement", "Capability", "Control charts"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
}

TEST_F(ZorvcapCliResults, FiltersSelectTheRuns) {
    // The driver: serial SN-(i % 50), station-(i % 4), module-quick when i % 3 == 0.
    struct Case {
        std::vector<std::string> args;
        int runs;
    } cases[] = {
        {{"--plan", "module-quick"}, 14},
        {{"--station", "station-1"}, 10},
        {{"--serial", "SN-3"}, 1},
        {{"--station", "station-1", "--plan", "module-quick"}, 3},
        {{"--since", "2999-01-01"}, 0},
        {{"--since", "2000-01-01T08:00"}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(report(c.args)["runs"], c.runs);
    }
}

TEST_F(ZorvcapCliResults, HtmlGoesToItsFile) {
    const std::string page = dir.file("report.html");
    Result r = zorvcap({"results", "--results", db, "--html", page, "--subgroup", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string html = readFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 100);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("m9"), std::string::npos);
    EXPECT_EQ(zorvcap({"results", "--results", db, "--html", page, "--json"}).status, 2);
}

// Records a broken database could not take wait in the spool; sync moves
// them in once, and keeps what is no record, naming it.
TEST_F(ZorvcapCliResults, SyncMovesTheSpoolIn) {
    const std::string spool = dir.file("waiting");
    const std::string broken = dir.write("broken.db", "not a database at all");
    ASSERT_EQ(driver("write " + quote(broken) + " " + quote(spool) + " 3 9 2"), 7);
    Result sync = zorvcap({"results", "sync", "--results", db, "--spool", spool});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find("synced 3 runs"), std::string::npos) << sync.out;
    EXPECT_EQ(report({})["runs"], 43);
    EXPECT_TRUE(std::filesystem::is_empty(spool));
    std::ofstream(spool + "/junk.json") << "{ not json";
    Result again = zorvcap({"results", "sync", "--results", db, "--spool", spool});
    EXPECT_EQ(again.status, 7) << again.err;
    EXPECT_NE(again.err.find("junk.json"), std::string::npos) << again.err;
    EXPECT_EQ(report({})["runs"], 43);
}

// A location that cannot serve: one line, status 3, no password, and a
// file that is no results database left as it was.
TEST_F(ZorvcapCliResults, UnusableLocationsAreOneLineWithoutThePassword) {
    const std::string junk = std::string("SQLite format 3") + std::string(1, '\0') + "but nothing else";
    const std::string corrupt = dir.write("corrupt.db", junk);
    const std::string locations[] = {
        "postgresql://tester:s3cret@127.0.0.1:notaport/zorv",
        "postgresql://tester@127.0.0.1/zorv?password=s3cret&port=notaport",
        corrupt,
    };
    for (const auto& location : locations) {
        SCOPED_TRACE(location);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"results", "--results", location},
                                                     {"results", "sync", "--results", location}}) {
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(readFile(corrupt), junk);
}

TEST_F(ZorvcapCliResults, StationConfigurationNamesTheDatabase) {
    const std::string config = dir.write("station.toml", "station = \"line2-4\"\nresults = \"" + db + "\"\n");
    Result r = zorvcap({"results", "--station-config", config, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["runs"], 40);
    // The per-user file, when no --station-config is given; --results wins over it.
    const std::string home = dir.file("config");
    std::filesystem::create_directories(home + "/zorv");
    std::filesystem::copy_file(config, home + "/zorv/station.toml");
    Result found = zorvcap({"results", "--json"}, "XDG_CONFIG_HOME=" + quote(home));
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(nlohmann::json::parse(found.out)["runs"], 40);
    const std::string other = dir.file("other.db");
    Result wins = zorvcap({"results", "--json", "--results", other}, "XDG_CONFIG_HOME=" + quote(home));
    ASSERT_EQ(wins.status, 0) << wins.err;
    EXPECT_EQ(nlohmann::json::parse(wins.out)["runs"], 0);
}

// A byte order mark, as Windows editors may write, is taken (as in plans).
TEST_F(ZorvcapCliResults, StationConfigurationMayBeginWithAByteOrderMark) {
    const std::string config = dir.write("station.toml", "\xEF\xBB\xBFresults = \"" + db + "\"\n");
    Result r = zorvcap({"results", "--station-config", config, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["runs"], 40);
}

TEST_F(ZorvcapCliResults, BadStationConfigurationsAreRefused) {
    std::string deepKey = "a";
    for (int i = 1; i < 300000; ++i) deepKey += ".a";
    struct Case {
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"results = \"postgresql://u:s3cret@host/db\nstation = 1\n", 2, "line 1: not valid TOML"},
        {"station = 4\n", 2, "line 1: station must be a quoted text"},
        {"station = \"a\"\nresult = \"postgresql://u:s3cret@host/db\"\n", 2, "line 2: unknown key result"},
        // toml++ recurses once per part and overflowed the stack.
        {"results = \"postgresql://u:s3cret@host/db\"\n" + deepKey + " = 1\n", 2, "line 2: a key of more than 64 parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const std::string config = dir.write("bad.toml", c.text);
        Result r = zorvcap({"results", "--station-config", config});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    Result missing = zorvcap({"results", "--station-config", dir.file("none.toml")});
    EXPECT_EQ(missing.status, 3) << missing.err;
}

// A study of 2 units measured twice on slots 0 and 1 of one station: by
// slot two appraisers, by station one (refused); --appraiser takes those
// two words alone, on grr alone.
TEST_F(ZorvcapCliResults, GrrTakesStationsOrSlotsAsAppraisers) {
    std::string lines;
    int n = 0;
    for (int part = 0; part < 2; ++part)
        for (int slot = 0; slot < 2; ++slot)
            for (int trial = 0; trial < 2; ++trial) {
                const std::string at = "2026-12-02T08:00:0" + std::to_string(n) + ".000Z";
                nlohmann::json m = {{"name", "level"}, {"value", 4 + 3 * part + 0.5 * slot + 0.1 * trial},
                                    {"units", "DN"}, {"low", 0.0}, {"high", 10.0}, {"outcome", "PASS"}};
                nlohmann::json run = {{"id", "00000000-0000-4000-8000-00000000000" + std::to_string(n++)},
                                      {"serial", "SN-" + std::to_string(part)}, {"station", "station-9"},
                                      {"plan_name", "msa"}, {"plan_hash", "ab"}, {"started_at", at},
                                      {"ended_at", at}, {"outcome", "PASS"}, {"study", "msa-1"},
                                      {"board", {{"name", "board"}, {"slot", slot}}},
                                      {"phases", {{{"name", "optics"}, {"outcome", "PASS"}, {"measurements", {m}}}}},
                                      {"attachments", nlohmann::json::array()}};
                lines += run.dump() + "\n";
            }
    ASSERT_EQ(driver("import " + quote(db) + " " + quote(dir.write("study.jsonl", lines))), 0);
    const std::vector<std::string> grr = {"results", "grr", "--results", db, "--study", "msa-1"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), grr.begin(), grr.end());
        return more;
    };
    Result bySlot = zorvcap(with({"--appraiser", "slot"}));
    ASSERT_EQ(bySlot.status, 0) << bySlot.err;
    EXPECT_NE(bySlot.out.find("(appraisers: slots;"), std::string::npos) << bySlot.out;
    EXPECT_NE(bySlot.out.find("appraisers: station-9/slot 0, station-9/slot 1\n"), std::string::npos) << bySlot.out;
    EXPECT_NE(bySlot.out.find("2 x 2 x 2"), std::string::npos) << bySlot.out;
    for (const Result& byStation : {zorvcap(grr), zorvcap(with({"--appraiser", "station"}))}) {
        ASSERT_EQ(byStation.status, 0) << byStation.err;
        EXPECT_NE(byStation.out.find("(appraisers: stations;"), std::string::npos) << byStation.out;
        EXPECT_NE(byStation.out.find("level: no study: a gauge study needs at least two appraisers"),
                  std::string::npos) << byStation.out;
    }
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {with({"--appraiser", "board"}), "--appraiser: board not in {station,slot}"},
        {with({"--appraiser", "Slot"}), "--appraiser: Slot not in {station,slot}"},
        {with({"--appraiser"}), "--appraiser"},
        {with({"--appraiser", "slot", "--appraiser", "station"}), "--appraiser"},
        {{"results", "--results", db, "--appraiser", "slot"}, "unknown option --appraiser"},
        {{"results", "grr", "--results", db, "--appraiser", "slot"}, "--study is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = zorvcap(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Without --results, the database is results.db in the per-user data folder.
TEST(ZorvcapCli, ResultsDefaultToThePerUserDataFolder) {
    TempDir dir;
    Result r = zorvcap({"results"}, "XDG_CONFIG_HOME=" + quote(dir.file("none")) + " XDG_DATA_HOME=" +
                                        quote(dir.path().string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("zorv/results.db")));
}
#endif
