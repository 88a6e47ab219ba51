// Text for messages: unprintable bytes escaped, well-formed UTF-8 kept, long
// text cut; trace lines with their long arrays folded; times as the
// manifest writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "board/simhooks.h"
#include "check/register_modes.h"
#include "formats/preview.h"
#include "os/files.h"

using namespace zorvcap;

// Every row is checked byte for byte. Input that is no valid UTF-8 is escaped one byte at a time,
// so the cut sequence C3 alone becomes the four characters \xc3.
TEST(Printable, EscapesWhatIsNotPrintable) {
    struct Case {
        // A std::string with its length given carries the zero byte in "nul\0byte" (8 bytes),
        // where a plain C string would end after "nul".
        std::string in, out;
    } cases[] = {
        {"plain /path/x.ini", "plain /path/x.ini"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},  // UTF-8 kept
        {"\xff\xfe" "B", "\\xff\\xfeB"},                  // a UTF-16 mark
        {"\xc3", "\\xc3"},                                // cut sequence
        {"\xc0\xaf", "\\xc0\\xaf"},                       // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},     // beyond U+10FFFF
        {"C:\\data\\x.ini", "C:\\data\\x.ini"},           // Windows paths as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(printable(c.in), c.out);
        // This holds because a backslash passes unchanged. The price is that a real line break and
        // the two characters \n look alike in the output, so it cannot be turned back into the
        // input.
        EXPECT_EQ(printable(printable(c.in)), c.out) << "escaping twice changes nothing";
    }
}

// The milliseconds count forward from the whole second, also before 1970: -1 with 999 is one
// millisecond before the epoch. The outer rows need a std::time_t wider than 32 bits.
TEST(UtcText, DatesAcrossLeapDaysCenturiesAndTheEpoch) {
    struct Case {
        long long seconds;
        int ms;
        const char* text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {-1, 999, "1969-12-31T23:59:59.999Z"},
        {951782400, 5, "2000-02-29T00:00:00.005Z"},
        {951868799, 0, "2000-02-29T23:59:59.000Z"},
        {4107542400, 0, "2100-03-01T00:00:00.000Z"},
        {1798156800 - 1, 123, "2026-12-24T23:59:59.123Z"},
        {253402300799, 0, "9999-12-31T23:59:59.000Z"},
        {-62135596800, 0, "0001-01-01T00:00:00.000Z"},
        {253402300800, 0, ""},  // year 10000
    };
    for (const Case& c : cases) EXPECT_EQ(files::utcText(static_cast<std::time_t>(c.seconds), c.ms), c.text) << c.seconds;
}

TEST(MarkupEscaped, EscapesWhatMarkupReads) {
    // Each & of the input is escaped just once: the one that begins &lt; must not become &amp;lt;
    // in turn.
    EXPECT_EQ(markupEscaped(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(markupEscaped("plain \xc3\xa9 text"), "plain \xc3\xa9 text");
}

// The limit counts bytes of the input, not characters of the output: two \x01 bytes under a limit
// of 2 give eight characters. Text of exactly the limit is left whole, and the count in brackets
// is that of the input.
TEST(Printable, CutsLongText) {
    EXPECT_EQ(printable(std::string(10, 'a'), 4), "aaaa... (10 bytes)");
    EXPECT_EQ(printable(std::string(4, 'a'), 4), "aaaa");
    EXPECT_EQ(printable(std::string(1 << 20, '\x01'), 2), "\\x01\\x01... (1048576 bytes)");
}

// With 4 entries to show, an array of 4 stays as it is and one of 5 is folded. An array that is
// never closed is left alone, and brackets inside quotes are folded like others.
TEST(FoldArrays, LongArraysShowTheirFirstEntriesAndCount) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"F(board0, [1,2,3], 3)", "F(board0, [1,2,3], 3)"},
        {"F([1,2,3,4], [5,6,7,8,9])", "F([1,2,3,4], [5,6,7,8,... 5 entries])"},
        {"F([], null)", "F([], null)"},
        {"F([1,2,3,4,5", "F([1,2,3,4,5"},
        {"F(\"[a,b,c,d,e]\"", "F(\"[a,b,c,d,... 5 entries]\""},
    };
    for (const auto& c : cases) EXPECT_EQ(foldArrays(c.in, 4), c.out) << c.in;
}

TEST(Develop, RefusesUnusableFormats) {
    // Eight bytes are 2 x 2 samples of two bytes each, so the depth is the only thing wrong with
    // these formats.
    const std::uint8_t raw[8] = {};
    for (int bits : {0, -1, 17, 32}) {
        RawFormat f;
        f.width = 2;
        f.height = 2;
        f.bits = bits;
        EXPECT_THROW(develop(raw, f), Error) << bits;
    }
}

// The choices a message or help offers are the ones the parser takes, and
// each is named once: a new order or mode shows up in every message.
TEST(Choices, EveryChoiceOfferedParsesBack) {
    const std::string bayer = bayerChoices(true, ", ");
    EXPECT_EQ(bayer, "RGGB, GRBG, GBRG, BGGR, grey");
    EXPECT_EQ(bayerChoices(false, " or "), "RGGB, GRBG, GBRG or BGGR");
    for (std::size_t start = 0, end; start < bayer.size(); start = end + 2) {
        // After the last name find gives npos, which min turns into the text's length. The next
        // start then lies past the end and the loop stops.
        end = std::min(bayer.find(", ", start), bayer.size());
        const std::string name = bayer.substr(start, end - start);
        ASSERT_TRUE(parseBayer(name)) << name;
        EXPECT_EQ(bayerName(*parseBayer(name)), name);
    }
    EXPECT_EQ(noneOf("--bayer", "RGBG", bayerChoices(true, ", ")),
              "--bayer: 'RGBG' is none of RGGB, GRBG, GBRG, BGGR, grey");
    EXPECT_EQ(plural(1, "frame", "frames"), "1 frame");
    EXPECT_EQ(plural(0, "frame", "frames"), "0 frames");
}

TEST(Choices, RegisterModesFromOneTable) {
    EXPECT_EQ(registerModeNames(), "a8d8, a8d16, a16d16, a16d8");
    for (const auto& m : kRegisterModes) {
        // Comparing addresses shows that the lookup hands out the table's own entry, not a copy.
        EXPECT_EQ(registerMode(m.number), &m);
        EXPECT_EQ(dataBits(m.number), m.dataBits);
    }
    EXPECT_EQ(registerMode(4), nullptr);
    EXPECT_EQ(dataBits(7), 8);  // the board writes 8 bits in a mode it does not define
    const std::string help = registerModeHelp();
    // The columns line up: a8d8 is padded to the width of a16d16, and 8-bit is set one place to
    // the right under 16-bit.
    EXPECT_NE(help.find("  2 a16d16 16-bit register address, 16-bit data (two registers, high byte first)\n"),
              std::string::npos);
    EXPECT_NE(help.find("  0 a8d8    8-bit register address,  8-bit data\n"), std::string::npos);
}
