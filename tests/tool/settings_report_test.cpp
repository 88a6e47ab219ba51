// What check reports for a settings file: each finding on its line, with the
// library's own reading of the register lists behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_report.h"
#include "support/temp_dir.h"

using namespace zorvcap;

namespace {

// One finding a test expects. Tables of these are compared with a report by position, so they must
// stand in the order the report gives them.
struct Expected {
    // Counted from 1; 0 marks a finding about the file as a whole, such as a missing key or
    // section.
    int line;
    Severity severity;
    // A part of the message is enough: it is searched for, not compared whole.
    const char* text;
};

constexpr auto W = Severity::Warning;
constexpr auto E = Severity::Error;

// Puts `end` after the last line too, so the joined text closes with a line ending.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

void expectFindings(const SettingsReport& r, const std::vector<Expected>& want) {
    std::string all;
    for (const auto& f : r.findings) all += std::to_string(f.line) + ": " + f.message + "\n";
    // Any failure below prints the whole report, which shows a missing or extra finding at once.
    SCOPED_TRACE(all);
    // Must stop here on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(r.findings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.findings[i].line, want[i].line) << want[i].text;
        EXPECT_EQ(r.findings[i].severity, want[i].severity) << want[i].text;
        EXPECT_NE(r.findings[i].message.find(want[i].text), std::string::npos)
            << r.findings[i].message << " lacks: " << want[i].text;
    }
}

// The index plus one is the line number in the file, so an inserted line shifts every later number
// here and in kEverythingFindings.
const std::vector<std::string> kEverything = {
    "0x0001,0x02",                    // 1
    "[Sensor]",                       // 2
    "width=1920",                     // 3
    "height = 1080",                  // 4
    "Colour=3",                       // 5
    "[ParaList]",                     // 6
    "0x0100,0x01 // fine",            // 7
    "0100,20",                        // 8
    "0x0101,zz",                      // 9
    "0x0102,0x1FFFFFFFF",             // 10
    "0x0103 0x01",                    // 11
    ";0x0104,0x01",                   // 12
    "0x0105,0x01,0x0106,0x02",        // 13
    "[paralist]",                     // 14
    "0x0200,0x01",                    // 15
    "[Exposure_ParaList]",            // 16
    "1,1", "2,2", "3,3", "4,4", "5,5", "6,6", "7,7", "8,8", "9,9", "0xa,0xa",  // 17-26
    "0xb,0xb",                        // 27
    "[ParaList]",                     // 28
    "0x0300,0x01",                    // 29
};

const std::vector<Expected> kEverythingFindings = {
    {1, E, "pairs before any register list header: 1 pair dropped"},
    {5, W, "unknown key 'Colour' in [Sensor]"},
    {8, W, "address '0100' is read as hexadecimal 0x100, not as decimal 100"},
    {8, W, "value '20' is read as hexadecimal 0x20"},
    {9, E, "value 'zz' has no hexadecimal digit: read as 0"},
    {10, E, "clamped to 0x7fffffff"},
    {10, E, "value 0x7fffffff is wider than the 8 bits of mode 3"},
    {11, W, "no comma"},
    {12, W, "starts with ';'"},
    {13, W, "',0x0106' after the value is ignored"},
    {13, W, "'0x02' after the last comma is ignored"},
    {14, E, "'[paralist]' is not the header [ParaList]"},
    {27, E, "beyond the 10 entries of [Exposure_ParaList]: 1 pair dropped"},
    {28, E, "[ParaList] again (first at line 6): the 5 entries before it are dropped"},
};

}  // namespace

TEST(SettingsCheck, EachFindingOnItsLine) {
    // Both line endings must give the same findings and line numbers.
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        zorvtest::TempDir dir;
        SettingsReport r = examineSettings(dir.write("s.ini", join(kEverything, end)));
        expectFindings(r, kEverythingFindings);
        // Warnings are not counted: 7 of the 14 findings are errors.
        EXPECT_EQ(r.errors(), 7);
        EXPECT_EQ(r.lists[0].count, 1u);
        EXPECT_EQ(r.lists[0].headerLine, 28);
        EXPECT_EQ(r.lists[1].count, 10u);
        EXPECT_EQ(r.lists[2].count, 0u);
        // A header line of 0 means the list's header never appeared.
        EXPECT_EQ(r.lists[2].headerLine, 0);
    }
}

// Section and key names match in any case here, unlike register list headers. Neighbouring stray
// pairs share one finding at the first of them, with their count. A repeated header is an error
// when entries are lost, but a warning in the case where the list was still empty.
TEST(SettingsCheck, FrameSizeAndSensorSection) {
    struct Case {
        const char* text;
        std::vector<Expected> findings;
    } cases[] = {
        {"[Sensor]\nwidth=640\nheight=480\n[ParaList]\n0x1,0x2\n", {}},
        {"[Sensor]\nwidth=640\n", {{0, E, "no height in [Sensor]"}}},
        {"[sensor]\nWIDTH=640\nHeight=0\n", {{3, E, "height is 0"}}},
        {"[ParaList]\n0x1,0x2\n",
         {{0, W, "no [Sensor] section"}, {0, E, "no width"}, {0, E, "no height"}}},
        {"[Sensor]\nwidth=640\nheight=480\nwidth=800\nmclk=fast\n",
         {{4, W, "key 'width' again: the first one (line 2) is used"},
          {5, E, "value 'fast' of mclk is no number: mclk is 0"}}},
        {"[Sensor]\nwidth=640\nheight=480\n0x10,0x20\n0x11,0x22\n[ParaList]\n",
         {{4, E, "pairs outside any register list (in [Sensor]): 2 pairs dropped"}}},
        {"[Sensor]\nwidth=640\nheight=480\n[ParaList]\n0x10,0x20 [x\n0x11,0x22\n",
         {{5, E, "'[' after the data ends [ParaList]"},
          {6, E, "pairs outside any register list (in [x): 1 pair dropped"}}},
        {"[Sensor]\nwidth=640\nheight=480\n[ParaList]\n0x10,0x20\n[ParaList]\n",
         {{6, E, "[ParaList] again (first at line 4): the 1 entries"}}},
        {"[Sensor]\nwidth=640\nheight=480\n[Gain_ParaList]\n[Gain_ParaList]\n",
         {{5, W, "[Gain_ParaList] again"}}},
        {"[Sensor]\nwidth=640\nheight=480\n[ Gain_ParaList ]\n1,2\n",
         {{4, E, "'[ Gain_ParaList ]' is not the header [Gain_ParaList]"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zorvtest::TempDir dir;
        expectFindings(examineSettings(dir.write("s.ini", c.text)), c.findings);
    }
}

TEST(SettingsCheck, MainListCapacity) {
    std::string text = "[Sensor]\nwidth=2\nheight=2\n[ParaList]\n";
    for (int i = 0; i < 4100; ++i) text += "0x1,0x2\n";
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", text));
    expectFindings(r, {{4 + 4097, E, "beyond the 4096 entries of [ParaList]: 4 pairs dropped"}});
    // Identical pairs each take an entry; they are not merged.
    EXPECT_EQ(r.lists[0].count, 4096u);
}

TEST(SettingsInfo, KeysWithDefaultsMarked) {
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", "[Sensor]\nwidth=1920\nheight=1080\nmclk=27\nslaveid=108\n"));
    // Keys missing from the file are listed too, with their defaults.
    ASSERT_EQ(r.keys.size(), 15u);
    // Looks a key up by the report's exact spelling; an unknown name gives an empty KeyValue.
    auto key = [&](const std::string& name) {
        for (const auto& k : r.keys)
            if (k.name == name) return k;
        return KeyValue{};
    };
    // The file writes slaveid; the report gives the key its own spelling.
    EXPECT_EQ(key("SlaveID").value, 108);
    EXPECT_TRUE(key("SlaveID").fromFile);
    EXPECT_EQ(key("width").value, 1920);
    EXPECT_EQ(key("mclk").value, 27);
    // Not in the file, so this is the default, and fromFile tells it apart from a value that was
    // set.
    EXPECT_EQ(key("Lanes").value, 2);
    EXPECT_FALSE(key("Lanes").fromFile);
    EXPECT_EQ(key("dvdd").value, 1200);
    EXPECT_FALSE(key("dvdd").fromFile);
}
