// zorvcap list, run as a user runs it.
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

TEST(ZorvcapCli, ListsTheSimulatedBoards) {
    Result r = zorvcap({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Anchored at position 0, so no note or warning may come before the boards. The match ends at
    // the opening bracket, leaving what follows it free to vary.
    EXPECT_EQ(r.out.rfind("0  ZorvSim-0\n1  ZorvSim-1\nboard library: simulated board ZorvSim 0.1.0 (", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("ZorvSdk"), std::string::npos) << r.out;
    Result j = zorvcap({"list", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    // A board's place in the array equals its index field, the same number the plain listing
    // prints in front of the name.
    EXPECT_EQ(m["boards"][1]["name"], "ZorvSim-1");
    EXPECT_EQ(m["boards"][1]["index"], 1);
    EXPECT_EQ(m["board_library"]["simulated"], true);
    EXPECT_EQ(m["board_library"]["version"], "0.1.0");
}

#ifdef ZORV_STANDIN_DIR
// Another board library in the simulated one's place: list says so, and
// codes go without the simulator's texts.
TEST(ZorvcapCli, ListTellsAnotherBoardLibrary) {
    // The dynamic loader searches LD_LIBRARY_PATH ahead of the system's default folders, so the
    // same executable picks up the other library. The setting is passed to each run that needs it.
    const std::string env = "LD_LIBRARY_PATH=" + quote(ZORV_STANDIN_DIR);
    Result r = zorvcap({"list"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("0  StandIn-beside\nboard library: not the simulated one, version unknown (", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(ZORV_STANDIN_DIR), std::string::npos) << r.out;
    Result j = zorvcap({"list", "--json"}, env);
    auto m = nlohmann::json::parse(j.out);
    EXPECT_EQ(m["board_library"]["simulated"], false);
    // An unknown version is null in the JSON, where the plain listing says "version unknown".
    EXPECT_TRUE(m["board_library"]["version"].is_null());
    Result v = zorvcap({"list", "--verbose"}, env);
    // Asking for a trace the library cannot give brings a note on stderr.
    EXPECT_NE(v.err.find("note: this board library keeps no call trace"), std::string::npos) << v.err;
    Result reg = zorvcap({"reg", "read", "0x6a", "0x1000"}, env);
    // A board that cannot be opened ends with status 4, and the message gives the library's answer
    // as the bare number 1, with no explanation in brackets after it.
    EXPECT_EQ(reg.status, 4) << reg.err;
    EXPECT_NE(reg.err.find("board StandIn-beside could not be opened (the board library answered 1)"), std::string::npos)
        << reg.err;
}
#endif
