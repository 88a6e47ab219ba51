// What check reports for a settings file: each finding on its line, with the
// library's own reading of the register lists behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/settings_report.h"
#include "support/temp_dir.h"

using namespace zorvcap;

namespace {

struct Expected {
    int line;
    Severity severity;
    const char* text;
};

constexpr auto W = Severity::Warning;
constexpr auto E = Severity::Error;

// The end goes after every line, the last one included, so the same list gives an LF or a CRLF
// file with equal line numbers.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

// Findings are compared by position, so their order counts too. The trace lists all that were
// reported, which shows the surplus or missing one when the sizes differ. The size check is fatal
// because the loop indexes r.findings by want's length.
void expectFindings(const SettingsReport& r, const std::vector<Expected>& want) {
    std::string all;
    for (const auto& f : r.findings) all += std::to_string(f.line) + ": " + f.message + "\n";
    SCOPED_TRACE(all);
    ASSERT_EQ(r.findings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.findings[i].line, want[i].line) << want[i].text;
        EXPECT_EQ(r.findings[i].severity, want[i].severity) << want[i].text;
        EXPECT_NE(r.findings[i].message.find(want[i].text), std::string::npos)
            << r.findings[i].message << " lacks: " << want[i].text;
    }
}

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
    // CRLF must change nothing: same findings, same lines, same counts.
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        zorvtest::TempDir dir;
        SettingsReport r = examineSettings(dir.write("s.ini", join(kEverything, end)));
        expectFindings(r, kEverythingFindings);
        EXPECT_EQ(r.errors(), 7);
        EXPECT_EQ(r.lists[0].count, 1u);
        EXPECT_EQ(r.lists[0].headerLine, 28);
        EXPECT_EQ(r.lists[1].count, 10u);
        EXPECT_EQ(r.lists[2].count, 0u);
        EXPECT_EQ(r.lists[2].headerLine, 0);
    }
}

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
        // A size mismatch leaves only expectFindings, so the remaining cases still run.
        expectFindings(examineSettings(dir.write("s.ini", c.text)), c.findings);
    }
}

TEST(SettingsCheck, MainListCapacity) {
    std::string text = "[Sensor]\nwidth=2\nheight=2\n[ParaList]\n";
    for (int i = 0; i < 4100; ++i) text += "0x1,0x2\n";
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", text));
    expectFindings(r, {{4 + 4097, E, "beyond the 4096 entries of [ParaList]: 4 pairs dropped"}});
    EXPECT_EQ(r.lists[0].count, 4096u);
}

// The report lists all 15 keys, whether the file sets them or not, and fromFile tells the two
// apart. The file's "slaveid" has to turn up under the spelling SlaveID.
TEST(SettingsInfo, KeysWithDefaultsMarked) {
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", "[Sensor]\nwidth=1920\nheight=1080\nmclk=27\nslaveid=108\n"));
    ASSERT_EQ(r.keys.size(), 15u);
    auto key = [&](const std::string& name) {
        for (const auto& k : r.keys)
            if (k.name == name) return k;
        return KeyValue{};
    };
    EXPECT_EQ(key("SlaveID").value, 108);
    EXPECT_TRUE(key("SlaveID").fromFile);
    EXPECT_EQ(key("width").value, 1920);
    EXPECT_EQ(key("mclk").value, 27);
    EXPECT_EQ(key("Lanes").value, 2);
    EXPECT_FALSE(key("Lanes").fromFile);
    EXPECT_EQ(key("dvdd").value, 1200);
    EXPECT_FALSE(key("dvdd").fromFile);
}

namespace {

// The byte order mark, then each character with a zero byte beside it: 'A' is 41 00 in
// little-endian and 00 41 in big-endian order. This is right for ASCII only. The zero is added as
// a character, because a "\0" literal would append nothing.
std::string utf16(const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
    return out;
}

// The value a key must end up with and the line it must come from.
struct KeyExpected {
    const char* name;
    long long value;
    int line;  // 0: the default
};

// Shared by the three tables below, all run by runCases. A case fills in only what it is about:
// empty keys check no key, and a left-out mainCount skips the count of [ParaList].
struct ReaderCase {
    const char* what;
    std::string text;
    std::vector<Expected> findings;
    std::vector<KeyExpected> keys;
    int mainCount = -1;  // -1: not looked at
};

// Gives the line through the pointer, with 0 for a default, to match KeyExpected. An unknown name
// is reported as a failure and leaves *line untouched, so the caller's -1 shows up as a second
// mismatch.
long long keyValue(const SettingsReport& r, const char* name, int* line) {
    for (const auto& k : r.keys)
        if (k.name == name) {
            *line = k.fromFile ? k.line : 0;
            return k.value;
        }
    ADD_FAILURE() << "no key " << name;
    return 0;
}

const std::string kFrame = "[Sensor]\nwidth=8\nheight=8\n";

// What the two readers make of line ends, encodings and odd bytes, told with the line.
const ReaderCase kReaderCases[] = {
    {"CR alone: the keys are read, the lists are one line",
     "[Sensor]\rwidth=1920\rheight=1080\r[ParaList]\r0x2000,0x01\r",
     {{1, E, "reads lines 1-5 as one line; the [ParaList] header and 1 pair after the CR (lines 4-5) are lost"}},
     {{"width", 1920, 2}, {"height", 1080, 3}}, 0},
    {"CR alone: every header after the first is counted once",
     "[Sensor]\rwidth=8\rheight=8\r[ParaList]\r0x2000,0x01\r[Exposure_ParaList]\r0x3500,0x00\r[Gain_ParaList]\r",
     {{1, E, "reads lines 1-8 as one line; the [ParaList] header and 2 more headers and 2 pairs after the CR "
             "(lines 4-8) are lost"}},
     {{"width", 8, 2}, {"height", 8, 3}}, 0},
    {"mixed line ends",
     "[Sensor]\r\nwidth=1920\rheight=1080\n[ParaList]\n0x2000,0x01\r0x2001,0x00\r\n0x2002,0x01\n",
     {{5, E, "a CR inside the line: the register list reader ends lines only at LF and reads lines 5-6 as one line; "
             "the pair after the CR (line 6) is lost"}},
     {{"width", 1920, 2}, {"height", 1080, 3}}, 2},
    {"UTF-8 mark", "\xEF\xBB\xBF[Sensor]\nwidth=1920\nheight=1080\nColour=3\nwidth=5\n",
     {{4, W, "unknown key 'Colour' in [Sensor]"}, {5, W, "key 'width' again: the first one (line 2) is used"}},
     {{"width", 1920, 2}}},
    {"UTF-16 little-endian",
     utf16("[Sensor]\r\nwidth=1920\r\nheight=1080\r\nColour=3\r\n[ParaList]\r\n0x2000,0x01\r\n", true),
     {{4, W, "unknown key 'Colour'"},
      {5, E, "the file is UTF-16 little-endian: the key reader decodes it, but the register list reader reads bytes"},
      {6, E, "pairs outside any register list"}},
     {{"width", 1920, 2}, {"height", 1080, 3}}, 0},
    {"UTF-16 big-endian", utf16("[Sensor]\nwidth=1920\nheight=1080\n[ParaList]\n0x2000,0x01\n", false),
     {{4, E, "the file is UTF-16 big-endian"}, {5, E, "pairs outside any register list"}},
     {{"width", 1920, 2}}, 0},
    {"NUL bytes are shown, not cut at",
     kFrame + std::string("mclk=2\0" "7\n[ParaList]\nzz\0,1\n", 25),
     {{4, W, "a NUL byte ends mclk's value; the rest is not read: mclk is 2"},
      {6, E, "address 'zz\\x00' has no hexadecimal digit"}},
     {{"mclk", 2, 4}}, 1},
    {"other bytes that cannot be printed", kFrame + "La\x01nes=4\n[ParaList]\n\x7f\xff,1\n",
     {{4, W, "unknown key 'La\\x01nes'"}, {6, E, "address '\\x7f\\xff' has no hexadecimal digit"}}, {}, 1},
    {"a header ends at its last ]", "[Sensor]x]\nwidth=5\nheight=5\n",
     {{0, W, "no [Sensor] section"}, {0, E, "no width"}, {0, E, "no height"}}, {{"width", 0, 0}}},
    {"a key before any section", "width=5\n[Sensor]\nheight=5\n",
     {{0, E, "no width in [Sensor]"}, {1, W, "key 'width' before any section is not read"}}, {{"width", 0, 0}}},
    {"a second [Sensor] is never read", "[Sensor]\nwidth=1\nheight=1\n[Other]\n[Sensor]\nwidth=2\nmclk=27\n",
     {{5, W, "a second [Sensor] (the first is at line 1)"},
      {6, W, "width in the second [Sensor] is not read: line 2 gives it 1"},
      {7, W, "mclk in the second [Sensor] is not read: it takes its default 24"}},
     {{"width", 1, 2}, {"mclk", 24, 0}}},
    {"^Z ends the lists, not the keys", "[Sensor]\nwidth=1\n[ParaList]\n0x1,0x2\n\x1a\n0x3,0x4\n[Sensor]\n",
     {{0, E, "no height"},
      {5, E, "a ^Z (\\x1a) here ends the file for the register list reader"},
      {7, W, "a second [Sensor]"}},
     {}, 1},
    {"^Z at the very end changes nothing", kFrame + "[ParaList]\n0x1,0x2\n\x1a", {}, {}, 1},
};

// What the key reader makes of each value, and what check says of it.
const ReaderCase kValueCases[] = {
    {"eleven digits wrap", "[Sensor]\nwidth=99999999999\nheight=2\n",
     {{2, E, "value '99999999999' of width needs more than 32 bits and wraps: width is 1215752191"},
      {3, E, "a frame of 1215752191 x 2 is 4863008764 bytes"}},
     {{"width", 1215752191, 2}}},
    {"2^32 + 1920 wraps to 1920", "[Sensor]\nwidth=4294969216\nheight=2\n",
     {{2, E, "needs more than 32 bits and wraps: width is 1920"}}, {{"width", 1920, 2}}},
    {"beyond a signed 32-bit number", "[Sensor]\nwidth=2\nheight=2\nport=2147483648\n",
     {{4, E, "is beyond a signed 32-bit number: port is -2147483648"}}, {{"port", -2147483648LL, 4}}},
    {"an exponent is text", "[Sensor]\nwidth=2\nheight=2\nmclk=1e3\n",
     {{4, E, "'e3' after the number in mclk's value is ignored: mclk is 1"}}, {{"mclk", 1, 4}}},
    {"a decimal point", "[Sensor]\nwidth=2\nheight=2\nmclk=1.5\n", {{4, E, "'.5' after the number"}}, {{"mclk", 1, 4}}},
    {"upper-case 0X", "[Sensor]\nwidth=2\nheight=2\npin=0X1F\n",
     {{4, E, "(only a lower-case 0x marks hexadecimal): pin is 0"}}, {{"pin", 0, 4}}},
    {"a unit after the number", "[Sensor]\nwidth=1920abc\nheight=2\n",
     {{2, W, "'abc' after the number in width's value is ignored: width is 1920"}}, {{"width", 1920, 2}}},
    {"a comment after the number", "[Sensor]\nwidth=2 ; two\nheight=2\n", {}, {{"width", 2, 2}}},
    {"quotes are stripped", "[Sensor]\nwidth=\"1920\"\nheight='2'\n", {}, {{"width", 1920, 2}, {"height", 2, 3}}},
    {"hexadecimal, octal, binary", "[Sensor]\nwidth=0x10\nheight=0o10\nmode=0b10\n", {},
     {{"width", 16, 2}, {"height", 8, 3}, {"mode", 2, 4}}},
    {"no number", "[Sensor]\nwidth=2\nheight=2\nmclk=fast\n", {{4, E, "value 'fast' of mclk is no number: mclk is 0"}},
     {{"mclk", 0, 4}}},
    {"no value takes the default, and so does the line after", "[Sensor]\nwidth=2\nheight=2\navdd=\navdd=2700\n",
     {{4, W, "avdd has no value: it takes its default 2800"}, {5, W, "key 'avdd' again: the first one (line 4) is used"}},
     {{"avdd", 2800, 0}}},
    {"a key without =", "[Sensor]\nwidth=2\nheight=2\ndvdd\ndvdd=1100\n",
     {{4, W, "key 'dvdd' has no '=': dvdd takes its default 1200"}, {5, W, "key 'dvdd' again"}}, {{"dvdd", 1200, 0}}},
    {"only 29 characters are read", "[Sensor]\nwidth=2\nheight=2\ntimeout=000000000000000000000000000123\n",
     {{4, W, "only the first 29 characters of timeout's value are read: timeout is 12"}}, {{"timeout", 12, 4}}},
    {"a frame larger than SaveImage takes", "[Sensor]\nwidth=65536\nheight=65536\n",
     {{3, E, "a frame of 65536 x 65536 is 8589934592 bytes, more than SaveImage accepts"}}, {}},
    {"a frame SaveImage still takes", "[Sensor]\nwidth=32768\nheight=32767\n", {}, {}},
    {"names in any case", "[sEnSoR]\nWIDTH=3\nHeight=4\n", {}, {{"width", 3, 2}, {"height", 4, 3}}},
};

// Register widths from the settings' mode.
const ReaderCase kModeCases[] = {
    {"mode 3: 16-bit addresses, 8-bit data", kFrame + "[ParaList]\n0x3002,0x110\n0x17777,0x01\n0xFFFF,0xFF\n",
     {{5, E, "value 0x110 is wider than the 8 bits of mode 3: the board refuses it"},
      {6, E, "address 0x17777 is wider than the 16 bits of mode 3"}}, {}},
    {"mode 2: 16-bit data", kFrame + "mode=2\n[ParaList]\n0x1234,0xffff\n0x1234,0x10000\n",
     {{7, E, "value 0x10000 is wider than the 16 bits of mode 2"}}, {}},
    {"mode 0: 8-bit addresses", kFrame + "mode=0\n[Exposure_ParaList]\n0x100,0x1\n-1,0x1\n",
     {{6, E, "address 0x100 is wider than the 8 bits of mode 0"}, {7, E, "address 0xffffffff is wider"}}, {}},
    {"unknown mode, said once", kFrame + "mode=7\n[ParaList]\n0x12345,0x1\n0x12345,0x1\n",
     {{4, W, "mode 7 is none of 0 to 3: register widths unknown, not checked"}}, {}},
};

// Each case gets a file of its own and is checked three ways: the findings, the keys it names, and
// the number of main list entries.
void runCases(const ReaderCase* begin, const ReaderCase* end) {
    for (const ReaderCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->what);
        zorvtest::TempDir dir;
        SettingsReport r = examineSettings(dir.write("s.ini", c->text));
        expectFindings(r, c->findings);
        for (const auto& k : c->keys) {
            int line = -1;
            EXPECT_EQ(keyValue(r, k.name, &line), k.value) << k.name;
            EXPECT_EQ(line, k.line) << k.name;
        }
        // The count and the stored entries are kept separately in the report, so both are
        // compared.
        if (c->mainCount >= 0) {
            EXPECT_EQ(r.lists[0].count, static_cast<unsigned>(c->mainCount));
            EXPECT_EQ(r.lists[0].entries.size(), static_cast<std::size_t>(c->mainCount));
        }
    }
}

}  // namespace

TEST(SettingsCheck, LineEndsEncodingsAndOddBytes) { runCases(std::begin(kReaderCases), std::end(kReaderCases)); }

// Values wrap at 32 bits: 4294969216 is 2^32 + 1920 and gives 1920, and 99999999999 less 23 times
// 2^32 gives 1215752191. A frame counts two bytes a pixel, so 32768 x 32767 is 2147418112 bytes,
// just below 2^31 and accepted, while 65536 x 65536 is 8589934592 and refused.
TEST(SettingsCheck, EachValueAsTheKeyReaderConvertsIt) { runCases(std::begin(kValueCases), std::end(kValueCases)); }

// The first case sets no mode and is held to mode 3, the default: 0xFFFF,0xFF just fits while
// 0x17777 and 0x110 do not. An address of -1 is read as 0xffffffff and so is too wide. With an
// unknown mode neither of two wide addresses is reported, only the mode itself, once.
TEST(SettingsCheck, RegisterWidthsOfTheMode) { runCases(std::begin(kModeCases), std::end(kModeCases)); }

// The limit holds for each kind of finding by itself: 250 unknown keys are cut to the first
// hundred and one summary, while the three bad values after them are all listed. The totals still
// count every finding, listed or not.
TEST(SettingsCheck, FindingsOfOneKindAreCapped) {
    std::string text = kFrame;
    for (int i = 0; i < 250; ++i) text += "Colour" + std::to_string(i) + "=1\n";
    text += "[ParaList]\n";
    for (int i = 0; i < 3; ++i) text += "0x1,zz\n";
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", text));
    EXPECT_EQ(r.warnings(), 250);
    EXPECT_EQ(r.errors(), 3);
    ASSERT_EQ(r.findings.size(), static_cast<std::size_t>(kShownPerKind) + 1 + 3);
    const Finding& more = r.findings[kShownPerKind];
    EXPECT_EQ(more.line, 4 + kShownPerKind);
    EXPECT_EQ(more.message, "and 150 more like the one at line 103, not listed");
    EXPECT_EQ(more.severity, W);
}

TEST(SettingsCheck, LongTextIsEchoedShort) {
    const std::string junk(1 << 20, 'z');
    zorvtest::TempDir dir;
    SettingsReport r = examineSettings(dir.write("s.ini", kFrame + junk + "=1\n[ParaList]\n0x1," + junk + "\n"));
    // The echo keeps kShownBytes bytes, then an ellipsis (three bytes in UTF-8) and the full
    // length; 1 << 20 is 1048576. Without such a cut each message would carry the whole megabyte.
    const std::string cut = std::string(kShownBytes, 'z') + "\xE2\x80\xA6(1048576 bytes)";
    ASSERT_EQ(r.findings.size(), 2u);
    // Compared whole, unlike in expectFindings, so that nothing of the long text can hide in the
    // rest of the message.
    EXPECT_EQ(r.findings[0].message, "unknown key '" + cut + "' in [Sensor]: ignored");
    EXPECT_EQ(r.findings[1].message, "value '" + cut + "' has no hexadecimal digit: read as 0");
    // Bytes that cannot be printed come out as \x and two hexadecimal digits, the line feed too,
    // so that a message stays on one line. The length of 5 carries the text past its zero byte.
    EXPECT_EQ(shown(std::string("a\0b\n\x80", 5)), "a\\x00b\\x0a\\x80");
}
