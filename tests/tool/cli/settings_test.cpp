// zorvcap info and check, run as a user runs them.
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

TEST(ZorvcapCli, InfoAndCheckOnTheExample) {
    Result info = zorvcap({"info", kExample});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  width      1920     line 7\n"), std::string::npos) << info.out;
    char mainLine[80];
    // The count is right-aligned in 15 columns, as in the tool's own row, so the row matches
    // whatever number of digits the count has.
    std::snprintf(mainLine, sizeof mainLine, "  [ParaList]%15u of 4096 entries  (header at line %d)", exampleMain().count,
                  exampleMain().headerLine);
    EXPECT_NE(info.out.find(mainLine), std::string::npos) << info.out;
    TempDir dir;
    Result sparse = zorvcap({"info", dir.write("s.ini", "[Sensor]\nwidth=640\nheight=480\nmclk=27\n")});
    EXPECT_NE(sparse.out.find("  mclk       27       line 4\n"), std::string::npos) << sparse.out;
    EXPECT_NE(sparse.out.find("  Lanes      2        (default)\n"), std::string::npos) << sparse.out;
    EXPECT_NE(sparse.out.find("  [Gain_ParaList]         0 of   10 entries  (no header)"), std::string::npos);
    Result check = zorvcap({"check", kExample});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": 0 error(s)"), std::string::npos) << check.out;
}

TEST(ZorvcapCli, CheckReportsFindingsWithTheirLines) {
    TempDir dir;
    std::string bad = dir.write("bad.ini",
                                "[Sensor]\nwidth=640\nheight=480\nwidht=5\n[paralist]\n0x1,0x2\n"
                                "[ParaList]\n0x0100,zz\n");
    Result r = zorvcap({"check", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(bad + ":4: warning: unknown key 'widht'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(bad + ":5: error: '[paralist]' is not the header [ParaList]"), std::string::npos);
    EXPECT_NE(r.out.find(bad + ":8: error: value 'zz' has no hexadecimal digit"), std::string::npos);
    EXPECT_NE(r.out.find(bad + ": 2 error(s), 1 warning(s)"), std::string::npos);
}

TEST(ZorvcapCli, CheckOnTheBoardNamesTheFirstRefusedEntry) {
    TempDir dir;
    struct Case {
        const char* pair;
        const char* answer;
    } cases[] = {
        {"0x3002,0x110", "the board library answered -25 (address or value wider than the access mode)"},
        {"0x7777,0x01", "the board library answered -22 (no such sensor register)"},
    };
    // Both cases write the same sensor.ini, so each is checked before the next one replaces it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        std::string file = exampleWith(dir, c.pair);
        std::string text = readFile(file);
        // The expected line is found from the text itself, so the test follows the example when it
        // grows. This takes the first place the pair occurs, so a pair used here must not already
        // stand earlier in the example, even in a comment.
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find(c.pair)), '\n'));
        // With --board and no name the first board is taken, which is why the refusal below names
        // ZorvSim-0.
        Result r = zorvcap({"check", file, "--board"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(file + ":" + std::to_string(line) + ": error: board ZorvSim-0 refused " + c.pair), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
    }
    // By name, on a file the sensor takes whole.
    Result ok = zorvcap({"check", kExample, "-b", "ZorvSim-1"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("board ZorvSim-1 took all " + mainCount() + " entries of [ParaList]"), std::string::npos) << ok.out;
    // A board that does not exist ends with status 4, apart from the 1 that stands for findings in
    // the file.
    Result none = zorvcap({"check", kExample, "-b", "Nowhere"});
    EXPECT_EQ(none.status, 4) << none.out << none.err;
    // A sensor that never woke refuses the first entry; the board says why.
    Result asleep = zorvcap({"check", std::string(ZORV_EXAMPLES_DIR) + "/broken/avdd-1800mV.ini", "--board"});
    EXPECT_EQ(asleep.status, 1) << asleep.out << asleep.err;
    EXPECT_NE(asleep.out.find("(entry 1 of [ParaList]): the board library answered -21"), std::string::npos) << asleep.out;
    EXPECT_NE(asleep.out.find("the sensor is not ready: a sensor rail is outside its rating"), std::string::npos)
        << asleep.out;
}

TEST(ZorvcapCli, CheckOnTheBrokenExamples) {
    const fs::path broken = fs::path(ZORV_EXAMPLES_DIR) / "broken";
    if (!fs::is_directory(broken)) GTEST_SKIP() << "no broken examples";
    // Files are taken from the folder as they are found, so a new broken example is covered
    // without a change here. The checks therefore hold for any settings file and name no
    // particular finding.
    for (const auto& e : fs::directory_iterator(broken)) {
        if (e.path().extension() != ".ini") continue;
        SCOPED_TRACE(e.path().string());
        Result r = zorvcap({"check", e.path().string()});
        // Either status means the check ran to its end and gave a report: 0 without errors, 1 with
        // them. Anything else, such as 124 for a run that was cut off, fails.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        // Every line but the summary names the file and, if it has one, the line.
        std::string file = e.path().string();
        std::size_t start = 0, end;
        // Each turn takes the text up to the next newline and moves start past it, so every
        // complete line of the report is looked at.
        while ((end = r.out.find('\n', start)) != std::string::npos) {
            std::string line = r.out.substr(start, end - start);
            EXPECT_EQ(line.rfind(file + ":", 0), 0u) << line;
            start = end + 1;
        }
        // The status and the report must agree both ways: status 1 needs at least one error line,
        // and an error line needs status 1. Warnings alone leave the status at 0. The summary's
        // "error(s)" does not match the searched text.
        EXPECT_EQ(r.status == 1, r.out.find(": error: ") != std::string::npos) << r.out;
    }
}

TEST(ZorvcapCli, CheckNamesEachMistakeOfTheHandEditedExample) {
    const std::string file = std::string(ZORV_EXAMPLES_DIR) + "/broken/hand-edited.ini";
    Result r = zorvcap({"check", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const char* findings[] = {
        ": error: no height in [Sensor]",
        ":6: warning: unknown key 'heigth'",
        ":14: error: pairs outside any register list",
        ":16: error: '[Paralist]' is not the header [ParaList]",
        ":21: warning: value '128' is read as hexadecimal 0x128",
        ":21: error: value 0x128 is wider than the 8 bits of mode 3",
        ":22: error: value 'zz' has no hexadecimal digit: read as 0",
        ":23: warning: no comma",
        ": 5 error(s), 3 warning(s)",
    };
    for (const char* f : findings) EXPECT_NE(r.out.find(file + f), std::string::npos) << f << "\n" << r.out;
}

// A settings line longer than the memory at hand is read in pieces by both
// of the library's readers, so every command that reads the file reads it.
TEST(ZorvcapCli, SettingsLineBeyondTheMemoryIsRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    TempDir dir;
    std::string ini = dir.write("long.ini", "[Sensor]\nwidth=8\nheight=8\nSlaveID=");
    fs::resize_file(ini, 400u << 20);  // one line of NULs, sparse on disk
    const std::vector<std::string> runs[] = {{"info", ini}, {"check", ini}, {"reg", "read", "-s", ini, "0x6a", "0x2200"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        // The text ends in a semicolon, so ulimit runs as a command of its own in the same shell,
        // and the tool started after it inherits the limit.
        Result r = zorvcap(args, "ulimit -v 300000;");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("a line too long for the memory at hand"), std::string::npos) << r.err;
    }
#endif
}

// Both readers read a long line in pieces, in memory far below the line, and
// it is reported as a line held whole would be. The key reader reads past a
// ^Z where the register list reader stops: a long line after one is the key
// pass's alone.
TEST(ZorvcapCli, LongKeyLineIsCheckedInPieces) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    // 209715200 bytes, more than the 153600000 that the limit of 150000 KiB below allows. It must
    // stay a multiple of the 1 MiB chunk, or the file gets more fill bytes than the messages
    // count.
    constexpr std::size_t kLong = 200u << 20;
    struct Case {
        const char* name;
        std::string before;  // then kLong bytes of `fill`
        char fill;
        std::string after;
        std::vector<std::string> messages;
    };
    const std::string head = "[Sensor]\nwidth=8\nheight=8\n\x1a";
    const std::string size = std::to_string(kLong);
    const std::string lists = "[Sensor]\nwidth=8\nheight=8\nmode=1\n[ParaList]\n";
    // Long values are shown as their first 60 characters, an ellipsis in UTF-8 and their length.
    // With only commas after "1," the last comma parts off the 5, so the value is one byte shorter
    // than the fill. A value of -5 read into 32 bits is 0xfffffffb. In the long number, 29 ones
    // are read, and that number modulo 2 to the 32nd is 1729917383.
    const Case cases[] = {
        {"value of NULs", head + "SlaveID=", '\0', "", {":4: warning: SlaveID has no value: it takes its default 106"}},
        // Long lines of a list section are the register list reader's too.
        {"list: commas", lists + "1,", ',', "5\n",
         {":6: error: value '" + std::string(60, ',') + "\xE2\x80\xA6(" + std::to_string(kLong - 1) + " bytes)' has no hexadecimal digit: read as 0",
          ":6: warning: '5' after the last comma is ignored"}},
        {"list: spaces before a value", lists + "0x10,", ' ', "-5 x\n",
         {":6: warning: 'x' after the value is ignored", ":6: error: value 0xfffffffb is wider than the 16 bits of mode 1"}},
        {"list: long value", lists + "1,", '7', "\n",
         {":6: error: value '" + std::string(60, '7') + "\xE2\x80\xA6(" + size + " bytes)' is out of range: clamped to 0x7fffffff"}},
        {"list: no comma", lists, 'x', "\n", {":6: warning: no comma in '" + std::string(60, 'x') + "\xE2\x80\xA6(" + size + " bytes)': ignored"}},
        {"list: a CR after a long line", lists + "1,2", 'y', "\r3,4\n",
         {":6: error: a CR inside the line: the register list reader ends lines only at LF and reads lines 6-7 as one line; the pair after the CR (line 7) is lost"}},
        {"list: '[' after long data", lists + "1,2,", ' ', "[Other]\n3,4\n",
         {":6: error: '[' after the data ends [ParaList]: this pair and the rest of the section are not read",
          ":7: error: pairs outside any register list (in [Other]): 1 pair dropped"}},
        {"long number", head + "\nSlaveID=", '1', "\nmode=1\n",
         {":5: error: value '" + std::string(60, '1') + "\xE2\x80\xA6(" + size + " bytes)' of SlaveID needs more than 32 bits and wraps",
          ":5: warning: only the first 29 characters of SlaveID's value are read: SlaveID is 1729917383"}},
        {"long name", head + "\n", 'k', "=1\n",
         {":5: warning: unknown key '" + std::string(60, 'k') + "\xE2\x80\xA6(" + size + " bytes)' in [Sensor]: ignored"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = dir.file("long.ini");
        {
            // Binary mode keeps the CR, ^Z and NUL bytes as they are. The block around the stream
            // closes it, so the whole file is written before the tool opens it.
            std::ofstream out(ini, std::ios::binary | std::ios::trunc);
            out << c.before;
            const std::string chunk(1 << 20, c.fill);
            // 200 chunks of 1 MiB are written one after the other, so the test does not hold the
            // long line in memory either.
            for (std::size_t n = 0; n < kLong; n += chunk.size()) out << chunk;
            out << c.after;
        }
        Result r = zorvcap({"check", ini}, "ulimit -v 150000;");
        // Some cases give only warnings and others errors, so 0 and 1 are both right; the messages
        // decide the rest.
        EXPECT_LT(r.status, 2) << r.err;
        for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
    }
#endif
}

TEST(ZorvcapCli, InfoAndCheckAsJson) {
    Result info = zorvcap({"info", "--json", kExample});
    ASSERT_EQ(info.status, 0) << info.err;
    auto i = nlohmann::json::parse(info.out);
    // The keys are an array in a fixed order, with width second. A key that moves must be moved
    // here too.
    EXPECT_EQ(i["keys"][1]["name"], "width");
    EXPECT_EQ(i["keys"][1]["value"], 1920);
    EXPECT_EQ(i["keys"][1]["from_file"], true);
    EXPECT_EQ(i["lists"][0]["header"], "[ParaList]");
    EXPECT_EQ(i["lists"][0]["count"], exampleMain().count);
    EXPECT_EQ(i["errors"], 0);
    const std::string file = std::string(ZORV_EXAMPLES_DIR) + "/broken/hand-edited.ini";
    Result check = zorvcap({"check", "--json", file});
    EXPECT_EQ(check.status, 1) << check.err;
    auto c = nlohmann::json::parse(check.out);
    // The same counts as the text report.
    Result text = zorvcap({"check", file});
    const std::string counts = std::to_string(c["errors"].get<int>()) + " error(s), " +
                               std::to_string(c["warnings"].get<int>()) + " warning(s)\n";
    EXPECT_NE(text.out.find(file + ": " + counts), std::string::npos) << text.out;
    // The text report has one line for each finding and a summary, so its lines less one are the
    // findings. For this file that is nine lines and eight findings.
    EXPECT_EQ(c["findings"].size(), static_cast<std::size_t>(std::count(text.out.begin(), text.out.end(), '\n') - 1));
    bool found = false;
    // The finding is searched for by line, severity and message together, so the order of the
    // array does not matter.
    for (const auto& f : c["findings"])
        found = found || (f["line"] == 6 && f["severity"] == "warning" &&
                          f["message"].get<std::string>().find("unknown key 'heigth'") != std::string::npos);
    EXPECT_TRUE(found) << check.out;
}
