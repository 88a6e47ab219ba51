// One table of settings-file cases for the profile reader. Natively it runs
// against our reader, under Wine against the system's: the same expected
// values on both, so the system's reader proves ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/profile_model.h"
#include "support/temp_dir.h"

namespace {

// No case's text yields 777, so this result shows that the key was not found or had no value,
// while text that is no number gives 0.
constexpr int kFallback = 777;

struct ProfileCase {
    const char* name;
    std::string text;
    const char* key;
    unsigned int expected;
};

// The length is given because building a string from a plain literal would stop at its first NUL.
// It leaves out the literal's own terminator: 9 bytes of header line, 5 of width, the NUL and 6
// more make the 21 of the first such case.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }
// Writes the mark FF FE, then each character with its low byte first, so w becomes 77 00. This
// holds for ASCII only, where the high byte is zero.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}
std::string utf16be(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out;
}

// The first matching key in the first matching section decides, even if it has no value. A missing
// or blank value, or an empty pair of quotes, gives the fallback; other text without a number
// gives 0. Numbers are decimal unless a lower-case 0x, 0o or 0b leads, and they wrap modulo 2^32
// instead of clamping: 4294967301 is 2^32 + 5 and reads as 5. Only 29 characters of a value are
// read, so the 30-character one ending in 123 loses its 3 and gives 12.
const ProfileCase kCases[] = {
    // where a key is found
    {"plain", "[Sensor]\nwidth=5\n", "width", 5},
    {"section and key in other case", "[sEnSoR]\nWIDTH=5\n", "width", 5},
    {"white space around everything", "  [Sensor]  \n \t width \t = \t 5 \t \n", "width", 5},
    {"white space inside the brackets", "[ \tSensor\v ]\nwidth=5\n", "width", 5},
    {"VT, FF and ^Z are white space", "[Sensor]\n\v\fwidth\x1a=\x1a" "5\x1a\n", "width", 5},
    {"text after the header", "[Sensor] ; comment\nwidth=5\n", "width", 5},
    {"header ends at its last ]", "[Sensor]x]\nwidth=5\n", "width", kFallback},
    {"header without ]", "[Sensor\nwidth=5\n", "width", kFallback},
    {"broken header inside the section", "[Sensor]\n[Bad\nwidth=5\n", "width", 5},
    {"space inside a key", "[Sensor]\nwid th=5\n", "width", kFallback},
    {"no-break space is no white space", "[Sensor]\nwidth\xA0=5\n", "width", kFallback},
    {"key before any section", "width=5\n[Sensor]\n", "width", kFallback},
    {"key in another section", "[Other]\nwidth=5\n[Sensor]\nheight=1\n", "width", kFallback},
    {"missing key", "[Sensor]\nheight=5\n", "width", kFallback},
    {"empty file", "", "width", kFallback},
    {"first of two equal keys", "[Sensor]\nWIDTH=4\nwidth=5\n", "width", 4},
    {"first key even without a value", "[Sensor]\nwidth=\nwidth=5\n", "width", kFallback},
    {"first key even without =", "[Sensor]\nwidth\nwidth=5\n", "width", kFallback},
    {"first of two equal sections", "[Sensor]\nwidth=5\n[Sensor]\nwidth=6\n", "width", 5},
    {"second equal section does not count", "[Sensor]\nheight=5\n[Sensor]\nwidth=6\n", "width", kFallback},
    {"comment line", "[Sensor]\n;width=5\n", "width", kFallback},
    {"commented header", ";[Sensor]\nwidth=5\n", "width", kFallback},
    {"comment after the value", "[Sensor]\nwidth=5 ; five\n", "width", 5},
    // line ends
    {"CRLF", "[Sensor]\r\nwidth=5\r\n", "width", 5},
    {"CR alone", "[Sensor]\rwidth=5\r", "width", 5},
    {"CR ends a line inside LF lines", "[Sensor]\nheight=2\rwidth=5\n", "width", 5},
    {"LF CR between lines", "[Sensor]\n\rwidth=5\n\r", "width", 5},
    {"CR ends a value", "[Sensor]\nwidth=5\r6\n", "width", 5},
    {"no line end at the end", "[Sensor]\nwidth=5", "width", 5},
    // values
    {"empty value", "[Sensor]\nwidth=\n", "width", kFallback},
    {"blank value", "[Sensor]\nwidth=  \t\n", "width", kFallback},
    {"double quotes", "[Sensor]\nwidth=\"5\"\n", "width", 5},
    {"single quotes", "[Sensor]\nwidth='5'\n", "width", 5},
    {"spaces inside quotes", "[Sensor]\nwidth=\" -7 \"\n", "width", 0xFFFFFFF9u},
    {"only quotes", "[Sensor]\nwidth=\"\"\n", "width", kFallback},
    {"one quote", "[Sensor]\nwidth=\"\n", "width", 0},
    {"unclosed quote", "[Sensor]\nwidth=\"5\n", "width", 0},
    {"mixed quotes", "[Sensor]\nwidth=\"5'\n", "width", 0},
    {"outer quotes only", "[Sensor]\nwidth=\"5\" or \"6\"\n", "width", 5},
    {"minus", "[Sensor]\nwidth=-5\n", "width", 0xFFFFFFFBu},
    {"plus", "[Sensor]\nwidth=+5\n", "width", 5},
    {"space after the sign", "[Sensor]\nwidth=- 5\n", "width", 0},
    {"two signs", "[Sensor]\nwidth=--5\n", "width", 0},
    {"control characters before the number", "[Sensor]\nwidth=\x01\x02-7\n", "width", 0xFFFFFFF9u},
    {"hexadecimal", "[Sensor]\nwidth=0x1F\n", "width", 31},
    {"hexadecimal digits in any case", "[Sensor]\nwidth=0xaBcDeF\n", "width", 0xABCDEF},
    {"upper-case X is no prefix", "[Sensor]\nwidth=0X1F\n", "width", 0},
    {"negative hexadecimal", "[Sensor]\nwidth=-0x10\n", "width", 0xFFFFFFF0u},
    {"octal", "[Sensor]\nwidth=0o17\n", "width", 15},
    {"binary", "[Sensor]\nwidth=0b101\n", "width", 5},
    {"binary stops at 2", "[Sensor]\nwidth=0b2\n", "width", 0},
    {"leading zero is decimal", "[Sensor]\nwidth=017\n", "width", 17},
    {"prefix alone", "[Sensor]\nwidth=0x\n", "width", 0},
    {"trailing text", "[Sensor]\nwidth=12px\n", "width", 12},
    {"decimal point", "[Sensor]\nwidth=1.5\n", "width", 1},
    {"letters", "[Sensor]\nwidth=abc\n", "width", 0},
    {"two numbers", "[Sensor]\nwidth=1 2\n", "width", 1},
    {"= inside the value", "[Sensor]\nwidth==5\n", "width", 0},
    {"2^31", "[Sensor]\nwidth=2147483648\n", "width", 0x80000000u},
    {"2^32 wraps", "[Sensor]\nwidth=4294967301\n", "width", 5},
    {"below -2^31 wraps", "[Sensor]\nwidth=-2147483649\n", "width", 0x7FFFFFFFu},
    {"far too large", "[Sensor]\nwidth=99999999999999999999\n", "width", 1661992959u},
    {"eleven digits wrap", "[Sensor]\nwidth=99999999999\n", "width", 1215752191u},
    {"2^32 + 1920 wraps to 1920", "[Sensor]\nwidth=4294969216\n", "width", 1920},
    {"exponent is text", "[Sensor]\nwidth=1e3\n", "width", 1},
    {"letters after digits", "[Sensor]\nwidth=1920abc\n", "width", 1920},
    {"hexadecimal too large", "[Sensor]\nwidth=0x1FFFFFFFF\n", "width", 0xFFFFFFFFu},
    {"only 29 characters are read", "[Sensor]\nwidth=000000000000000000000000000123\n", "width", 12},
    {"29 after the opening quote", "[Sensor]\nwidth=\"0000000000000000000000000012\"\n", "width", 12},
    {"quote cuts a digit at 29", "[Sensor]\nwidth=\"00000000000000000000000000012\"\n", "width", 1},
    {"long quoted value keeps its end", "[Sensor]\nwidth=\"000000000000000000000000000123\"\n", "width", 12},
    // NUL bytes end names and values
    {"NUL after a key", bytes("[Sensor]\nwidth\0 x =5\n", 21), "width", 5},
    {"NUL inside a key", bytes("[Sensor]\nwid\0th=5\n", 18), "width", kFallback},
    {"NUL after a section name", bytes("[Sensor\0]\nwidth=5\n", 18), "width", 5},
    {"NUL inside a section name", bytes("[Sen\0sor]\nwidth=5\n", 18), "width", kFallback},
    {"NUL at the start of a value", bytes("[Sensor]\nwidth=\0" "5\n", 17), "width", kFallback},
    {"NUL inside a quoted value", bytes("[Sensor]\nwidth='5\0'\n", 19), "width", 0},
    {"NUL after a quoted value", bytes("[Sensor]\nwidth='5'\0x\n", 20), "width", 5},
    // lines longer than a block of the reader
    {"key after a very long line", "[Sensor]\n;" + std::string(200000, 'x') + "\nwidth=5\n", "width", 5},
    {"long blanks before =", "[Sensor]\nwidth" + std::string(100000, ' ') + "=5\n", "width", 5},
    {"long blanks before ]", "[Sensor" + std::string(100000, '\t') + "]\nwidth=5\n", "width", 5},
    {"long value read from its start", "[Sensor]\nwidth=12" + std::string(100000, '7') + "\n", "width", 3922140273u},
    {"long quoted value", "[Sensor]\nwidth=\"5" + std::string(100000, ' ') + "\"\n", "width", 5},
    {"long tail after a NUL", "[Sensor]\nwidth=5" + std::string(1, '\0') + std::string(100000, 'x') + "\n", "width", 5},
    {"= first is a key without a name", "[Sensor]\n=5\nwidth=6\n", "", 5},
    {"long name is another key", "[Sensor]\n" + std::string(5000, 'w') + "=1\nwidth=5\n", "width", 5},
    {"long section name is another section", "[" + std::string(5000, 'S') + "]\nwidth=4\n[Sensor]\nwidth=5\n", "width", 5},
    // encodings
    {"UTF-8 mark", "\xEF\xBB\xBF[Sensor]\nwidth=5\n", "width", 5},
    {"UTF-8 look-alike letters", "\xEF\xBB\xBF[Sensor]\nmcl\xE2\x84\xAA=5\np\xC4\xB0n=6\n", "mclk", kFallback},
    {"UTF-16 little-endian", utf16le("[Sensor]\r\nwidth=5\r\n"), "width", 5},
    {"UTF-16 big-endian", utf16be("[Sensor]\nwidth=-0x20\n"), "width", 0xFFFFFFE0u},
    {"UTF-16 without a mark", utf16le("[Sensor]\nwidth=5\n").substr(2), "width", kFallback},
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTable : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTable, GivesTheSystemReadersInteger) {
    const ProfileCase& c = GetParam();
    zorvtest::TempDir dir;
    std::string path = dir.write("case.ini", c.text);
    zorv::platform::Profile profile(path.c_str(), "Sensor");
    EXPECT_EQ(profile.getInt(c.key, kFallback), c.expected) << c.name;
}

// The model zorvcap explains files with, on every system: under Wine the
// same expected values tie it to the system's reader.
TEST_P(ProfileTable, ModelGivesTheSameInteger) {
    const ProfileCase& c = GetParam();
    EXPECT_EQ(zorv::profile::valueIn(c.text, "Sensor", c.key, kFallback), c.expected) << c.name;
    // Handed over a byte at a time, as a block boundary may fall anywhere.
    zorv::profile::LineCutter cutter;
    zorv::profile::SectionScan scan("Sensor");
    unsigned int got = kFallback;
    // Kept apart from got because the first matching key settles the result even without a value:
    // for width= followed by width=5 the answer stays 777.
    bool found = false;
    auto sink = [&](const zorv::profile::Line& l) {
        zorv::profile::LineRead r = zorv::profile::readLine(l.text);
        // scan.line must come before sameName in this condition. It has to see the header lines to
        // know which section a key is in; with sameName ahead of it, headers would be skipped and
        // the section lost.
        if (scan.line(r) != zorv::profile::SectionScan::Role::Key || found ||
            !zorv::profile::sameName(r.name, c.key))
            return;
        found = true;
        zorv::profile::Conversion v = zorv::profile::convert(r.value);
        // A key without = or with a blank value leaves the fallback in place. Text that is no
        // number does not: it converts to 0 and is taken.
        if (r.hasValue && !v.fallback) got = v.value;
    };
    // Single bytes also split CR LF pairs and UTF-16 characters, so the cutter has to carry its
    // state from one call to the next; ch itself is gone after each step.
    for (char ch : c.text) cutter.feed(&ch, 1, sink);
    // Hands over the last line when no line end follows it, as in the case that stops right after
    // width=5.
    cutter.finish(sink);
    EXPECT_EQ(got, c.expected) << c.name;
}

// The reader's bounded line reading, a piece at a time, reads every line of
// the table as the whole-line reading does.
TEST_P(ProfileTable, LinesReadInPiecesReadAsWholeLines) {
    const ProfileCase& c = GetParam();
    namespace pm = zorv::profile;
    std::vector<pm::LineRead> whole;
    // Names and values are copied into strings because they are compared after their line's
    // callback has returned; from whole only kind and hasValue are used later.
    std::vector<std::string> names, values;
    std::vector<pm::Line> ends;  // offsets and ends; their text is not kept
    pm::LineCutter cutter;
    auto line = [&](const pm::Line& l) {
        pm::LineRead r = pm::readLine(l.text);
        whole.push_back(r);
        ends.push_back({{}, l.offset, l.end});
        names.emplace_back(r.name);
        values.emplace_back(r.value);
    };
    cutter.feed(c.text.data(), c.text.size(), line);
    cutter.finish(line);
    // One byte splits everything that can be split, seven lets the boundaries fall at shifting
    // places, and one more than the text's size hands it over in a single call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.text.size() + 1}) {
        SCOPED_TRACE(piece);
        pm::LineCutter pieces;
        pm::LineDigest digest;
        std::size_t n = 0;
        // Called for each piece of a line, with endsLine set on the last. The digest gathers
        // pieces until then, finish gives the reading, and the same digest goes on to the next
        // line, so the sizes checked below must be read before more text is added.
        auto part = [&](std::string_view text, bool endsLine) {
            digest.add(text);
            if (!endsLine) return;
            pm::LineRead r = digest.finish();
            // Guards the indexing below should the pieces give more lines than the whole text did.
            // It leaves only this lambda, not the test.
            ASSERT_LT(n, whole.size());
            EXPECT_EQ(r.kind, whole[n].kind) << "line " << n;
            EXPECT_EQ(r.hasValue, whole[n].hasValue) << "line " << n;
            // The digest keeps a name up to one character beyond kLongestName. The extra one tells
            // a longer name from one of exactly that length; shorter names compare in full.
            EXPECT_EQ(std::string(r.name), names[n].substr(0, pm::kLongestName + 1)) << "line " << n;
            // Compared by what they convert to, as the digest need not hold the full text of a
            // value 100000 characters long.
            pm::Conversion a = pm::convert(r.value), b = pm::convert(values[n]);
            EXPECT_EQ(a.fallback, b.fallback) << "line " << n;
            EXPECT_EQ(a.value, b.value) << "line " << n;
            EXPECT_EQ(pieces.lineOffset(), ends[n].offset) << "line " << n;
            EXPECT_EQ(pieces.lineEnd(), ends[n].end) << "line " << n;
            if (r.kind == pm::LineRead::Key) {
                const std::string& v = values[n];
                std::size_t nul = v.find('\0');
                // True if something other than white space stands behind the first NUL: for '5'
                // NUL x it is, for a value without a NUL it is not.
                bool after = nul != std::string::npos && v.find_first_not_of(" \t\v\f\x1a", nul + 1) != std::string::npos;
                EXPECT_EQ(digest.nameSize(), names[n].size()) << "line " << n;
                EXPECT_EQ(digest.valueSize(), v.size()) << "line " << n;
                EXPECT_EQ(digest.textAfterNul(), after) << "line " << n;
            }
            ++n;
        };
        // The last piece is cut to what is left: the 17 bytes of the plain case go in as 7, 7 and
        // 3. An empty text skips the loop.
        for (std::size_t at = 0; at < c.text.size(); at += piece)
            pieces.feedPieces(c.text.data() + at, std::min(piece, c.text.size() - at), part);
        pieces.finishPieces(part);
        // Catches lines that the pieces lost, since the checks in part run only for lines that
        // arrive.
        EXPECT_EQ(n, whole.size());
    }
}

// googletest allows only letters, digits and underscores in these names and needs them unique. The
// index in front keeps names apart that differ only in punctuation: the third case becomes
// 2_white_space_around_everything.
std::string caseName(const ::testing::TestParamInfo<ProfileCase>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return std::to_string(info.index) + "_" + n;
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, ProfileTable, ::testing::ValuesIn(kCases), caseName);

TEST(Profile, MissingFileGivesTheFallback) {
    zorvtest::TempDir dir;
    zorv::platform::Profile profile(dir.file("none.ini").c_str(), "Sensor");
    EXPECT_EQ(profile.getInt("width", 106), 106u);
    // A negative fallback comes back as its 32-bit pattern, here 0xFFFFFFFD.
    EXPECT_EQ(profile.getInt("width", -3), static_cast<unsigned>(-3));
}

TEST(Profile, ReadsTheFileOnceWhenBuilt) {
    // Keys come from the file as it was when the reader was built.
    zorvtest::TempDir dir;
    std::string path = dir.write("once.ini", "[Sensor]\nwidth=5\nheight=6\n");
    zorv::platform::Profile profile(path.c_str(), "Sensor");
    EXPECT_EQ(profile.getInt("width", 0), 5u);
#ifndef _WIN32
    // The new text changes width and drops height, so a reader that went back to the file would
    // give 7 and the fallback 0.
    dir.write("once.ini", "[Sensor]\nwidth=7\n");
    EXPECT_EQ(profile.getInt("width", 0), 5u);
    EXPECT_EQ(profile.getInt("height", 0), 6u);
#endif
}

}  // namespace
