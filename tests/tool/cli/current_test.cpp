// zorvcap current, run as a user runs it.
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

TEST(ZorvcapCli, CurrentFollowsTheBoard) {
    Result r = zorvcap({"current", "-s", kExample});
    ASSERT_EQ(r.status, 0) << r.err;
    // The match runs across the line break, so it fixes the column spacing and also that avdd
    // comes directly after dvdd.
    EXPECT_NE(r.out.find("dvdd    1200 mV     85000 uA\navdd    2800 mV"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dovdd   1800 mV"), std::string::npos) << r.out;
    Result j = zorvcap({"current", "-s", kExample, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    const char* names[] = {"dvdd", "avdd", "dovdd", "rail4", "rail5"};
    // Scripts may index the rails by position, so their order is checked as well as their names.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m["rails"][i]["rail"], names[i]);
    EXPECT_EQ(m["rails"][1]["voltage_mv"], 2800);
    // The total covers more than the first rail: dvdd draws 85000 uA, which leaves 51000 uA for
    // the other rails together.
    EXPECT_EQ(m["total_ua"], 136000);
    EXPECT_NE(r.out.find("total"), std::string::npos) << r.out;
}
