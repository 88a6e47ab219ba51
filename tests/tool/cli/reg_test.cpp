// zorvcap reg read, dump and write, run as a user runs them.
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

TEST(ZorvcapCli, RegisterRoundTrip) {
    Result id = zorvcap({"reg", "read", "-s", kExample, "0x6a", "0x1000"});
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out, "0x5a\n");
    Result w = zorvcap({"reg", "write", "-y", "-s", kExample, "-r", "106", "0x3002", "0x2c"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "Value 0x2c written, readback matched\n");
}

// Registers as i2c-tools show them: as many digits as the mode's data, modes
// as numbers or words, values checked against the data width.
TEST(ZorvcapCli, RegisterWidthsFollowTheMode) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // stdout, or a part of the error
    } cases[] = {
        {{"0x6a", "0x2204", "2"}, 0, "0x0898\n"},
        {{"0x6a", "0x2204", "a16d16"}, 0, "0x0898\n"},
        {{"0x6a", "0x2204", "A16D16"}, 0, "0x0898\n"},
        {{"0x6a", "0x2205", "3"}, 0, "0x98\n"},
        {{"0x6a", "0x2205", "a16d8"}, 0, "0x98\n"},
        {{"0x6a", "0x2205"}, 0, "0x98\n"},
        {{"0x6a", "0x10000", "a16d8"}, 2, "register address: 0x10000 is out of range (0 to 65535)"},
        {{"0x6a", "0x100", "a8d8"}, 2, "register address: 0x100 is out of range (0 to 255)"},
        {{"0x6a", "0x10", "a8d8"}, 6, "answered -24 ("},
        {{"0x6a", "0x2205", "a32d8"}, 2, "mode: 'a32d8' is none of"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"reg", "read", "-s", kExample};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) EXPECT_EQ(r.out, c.out);
        else EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    }
    Result j = zorvcap({"reg", "read", "-s", kExample, "--json", "0x6a", "0x1000"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    EXPECT_EQ(m["value"], 0x5a);
    EXPECT_EQ(m["register"], 0x1000);
    EXPECT_EQ(m["mode_name"], "a16d8");
}

TEST(ZorvcapCli, WriteValuesWiderThanTheDataAreArgumentErrors) {
    for (auto [value, mode] : {std::pair{"-1", "3"}, std::pair{"0x100", "3"}, std::pair{"0x10000", "a16d16"},
                               std::pair{"-0x1", "2"}}) {
        SCOPED_TRACE(std::string(value) + " mode " + mode);
        Result r = zorvcap({"reg", "write", "0x6a", "0x3002", value, mode});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("value: " + std::string(value) + " is out of range (0 to "), std::string::npos) << r.err;
    }
}

TEST(ZorvcapCli, DumpShowsUnreadableRegistersAsSuch) {
    Result r = zorvcap({"reg", "dump", "-s", kExample, "0x6a", "0x0ffe", "0x1005"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "0ff0:                                           XX XX                  XX\n"
              "1000: 5a 19 02 XX 00 00                                  Z??X..\n");
    EXPECT_NE(r.err.find("3 of 8 registers unreadable (XX), the first 0x0ffe: -22 ("), std::string::npos) << r.err;
    Result w = zorvcap({"reg", "dump", "-s", kExample, "0x6a", "0x2200", "0x2209", "a16d16"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out,
              "       0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "2200: 0780 8004 0438 3808 0898 9804 0465 6500\n"
              "2208: 0008 0800\n");
    Result j = zorvcap({"reg", "dump", "-s", kExample, "--json", "0x6a", "0x1002", "0x1003"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    ASSERT_EQ(m["registers"].size(), 2u);
    EXPECT_EQ(m["registers"][0]["value"], 2);
    EXPECT_TRUE(m["registers"][1]["value"].is_null());
    EXPECT_EQ(m["registers"][1]["result"], -22);
    // Nothing readable at all is a failure, with the code and the hint.
    Result none = zorvcap({"reg", "dump", "0x6a", "0x1000", "0x1001"});
    EXPECT_EQ(none.status, 6);
    EXPECT_NE(none.err.find("answered -21 ("), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("power the sensor first with -s SETTINGS"), std::string::npos) << none.err;
}

TEST(ZorvcapCli, WriteFromAFileStopsAtTheFirstRefusedPair) {
    TempDir dir;
    std::string pairs = dir.write("pairs.ini",
                                  "// test pattern, then a read-only register\n0x4000,0x02\n\n0x3002,0x20\r\n"
                                  "0x1000,0x01\n0x4001,0x33\n");
    Result r = zorvcap({"reg", "write", "-s", kExample, "-f", pairs, "0x6a"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find(pairs + ":5: writing 0x01 to register 0x1000 of chip 0x6a failed: the board library "
                                 "answered -23 ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(2 pairs written before it)"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // A whole settings file: its main list, not the exposure and gain lists.
    Result all = zorvcap({"reg", "write", "-s", kExample, "-f", kExample, "--verbose", "0x6a"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, mainCount() + " registers written from " + kExample + "\n");
    std::size_t single = 0;
    for (std::size_t at = 0; (at = all.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, ", at)) != std::string::npos; ++at)
        ++single;
    EXPECT_EQ(single, exampleMain().count);
    EXPECT_NE(all.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x2000, 0x1) = 0\n"), std::string::npos);
    // Pairs outside the main list are not written.
    std::string lists = dir.write("lists.ini", "0x4000,0x01\n[Exposure_ParaList]\n0x3000,0x05\n[Sensor]\n0x3001,1\n"
                                                "[ParaList]\n0x4001,0x07\n[Gain_ParaList]\n0x3002,0x20\n");
    Result some = zorvcap({"reg", "write", "-s", kExample, "-f", lists, "--verbose", "0x6a"});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out, "2 registers written from " + lists + "\n");
    EXPECT_NE(some.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x4000, 0x1) = 0"), std::string::npos);
    EXPECT_NE(some.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x4001, 0x7) = 0"), std::string::npos);

    // -r compares: the soft reset register reads 0 after a write of 1.
    std::string reset = dir.write("reset.ini", "0x4000,0x01\n0x2001,0x01\n");
    Result back = zorvcap({"reg", "write", "-s", kExample, "-r", "-f", reset, "0x6a"});
    EXPECT_EQ(back.status, 6);
    EXPECT_NE(back.err.find(reset + ":2: data mismatch at register 0x2001 of chip 0x6a: wrote 0x01, read back 0x00 (1 pair written before it)"),
              std::string::npos) << back.err;
}

// --verbose shows every board call with its result, the power-down after the
// command's own calls included, and folds long arrays.
TEST(ZorvcapCli, VerboseShowsResultsAndThePowerDown) {
    for (const char* flag : {"--verbose", "--trace"}) {
        SCOPED_TRACE(flag);
        Result r = zorvcap({"reg", "read", "-s", kExample, flag, "0x6a", "0x1000"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t read = r.err.find("trace: Zorv_ReadSingleI2c(board0, 106, 400, 3, 0x1000, ptr) = 0\n");
        std::size_t off = r.err.find("trace: Zorv_SetSensorPower(board0, [0,1,2,3,4], [0,0,0,0,0], [10,10,10,10,10], 5) = 0\n",
                                     read);
        std::size_t reset = r.err.find("trace: Zorv_ResetDevice(board0) = 0\n", off);
        EXPECT_NE(read, std::string::npos) << r.err;
        EXPECT_NE(off, std::string::npos) << r.err;
        EXPECT_NE(reset, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[0x2001,0x2100,0x2101,0x2102,0x2103,0x2200,0x2201,0x2202,... " + mainCount() + " entries]"),
                  std::string::npos)
            << r.err;
    }
    Result refused = zorvcap({"reg", "read", "--verbose", "0x6a", "0x1000"});
    EXPECT_NE(refused.err.find("trace: Zorv_ReadSingleI2c(board0, 106, 400, 3, 0x1000, ptr) = -21 ("), std::string::npos)
        << refused.err;
    // The error stays the last line.
    EXPECT_EQ(refused.err.rfind("zorvcap: error: "), refused.err.rfind('\n', refused.err.size() - 2) + 1) << refused.err;
}
