// What the grammar reports beyond the stored words, for zorvcap's check.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "settings/paralist.h"

namespace {

using zorv::paralist::classify;
using zorv::paralist::LineKind;
using zorv::paralist::List;

// The conversion saturates at the signed 32-bit limits instead of wrapping, and `clamped` tells a
// cut-off number from one that lands exactly on a limit: -80000000 fits, -80000001 does not.
// `digits` separates a real "0" from text without a number, since both give the value 0.
TEST(HexConversion, ReportsDigitsAndClamping) {
    using zorv::paralist::toNumber;
    EXPECT_FALSE(toNumber("zz").digits);
    EXPECT_FALSE(toNumber("").digits);
    EXPECT_TRUE(toNumber("0").digits);
    EXPECT_FALSE(toNumber("7fffffff").clamped);
    EXPECT_TRUE(toNumber("80000000").clamped);
    EXPECT_FALSE(toNumber("-80000000").clamped);
    EXPECT_TRUE(toNumber("-80000001").clamped);
    // Nineteen hex digits overflow even 64 bits, so the value has to stay at the limit once
    // reached.
    EXPECT_EQ(toNumber("123456789abcdef0123").value, 0x7FFFFFFF);
    // The literal is split because a hex escape takes in every hex digit after it; unsplit, the 5
    // would join the escape. The byte 0xA0 stops the scan before the 5, hence 0.
    EXPECT_EQ(toNumber(" \xA0" "5").value, 0);  // no byte above 0x7F is white space
}

// The kinds depend on the order of the checks: a line that matches several rules gets the kind of
// the first one that applies, so moving a check in the grammar shows up here.
TEST(LineKinds, EachStepHasItsKind) {
    EXPECT_EQ(classify("//x").kind, LineKind::Comment);
    // Only a "]" in first position gives this kind; in "x]" below it has no effect and the missing
    // comma decides.
    EXPECT_EQ(classify("]x").kind, LineKind::BracketFirst);
    EXPECT_EQ(classify("x]").kind, LineKind::NoComma);
    // Cutting at the "//" leaves three spaces, so the line is neither empty nor a comment and
    // falls through to the comma check.
    EXPECT_EQ(classify("   // x").kind, LineKind::NoComma);
    EXPECT_EQ(classify("").kind, LineKind::Empty);
    EXPECT_EQ(classify("//").kind, LineKind::Comment);
    // The comment is cut first, leaving "[x"; a section needs no closing bracket to count as
    // another section.
    EXPECT_EQ(classify("[x//").kind, LineKind::OtherSection);
    // The comma would make this a pair if the leading ";" were not tested earlier.
    EXPECT_EQ(classify(";a,b").kind, LineKind::Skipped);
    // A header is recognised inside a line, and `text` is narrowed to the bracketed part, without
    // "ab" and "cd".
    auto h = classify("ab[Exposure_ParaList]cd");
    EXPECT_EQ(h.kind, LineKind::Header);
    EXPECT_EQ(h.list, List::Exposure);
    EXPECT_EQ(h.text, "[Exposure_ParaList]");
    // Fields keep their surrounding spaces, and the third field is in neither view.
    auto p = classify(" 1 , 2 , 3 ");
    EXPECT_EQ(p.kind, LineKind::Pair);
    EXPECT_EQ(p.address, " 1 ");
    EXPECT_EQ(p.value, " 2 ");
}

}  // namespace

namespace {

using zorv::paralist::Step;

// Keeps each step for checking after the reader has returned. Read a step's text from `texts`, at
// the same index, because the views inside the stored steps no longer point at valid bytes by
// then.
struct Recorder : zorv::paralist::Observer {
    std::vector<Step> steps;
    std::vector<std::string> texts;  // the steps' views end with the call
    std::uint64_t endOffset = 0;
    bool ctrlZ = false;
    // Counted rather than flagged, so that a test can require exactly one end() per read.
    int ends = 0;
    void step(const Step& s) override {
        steps.push_back(s);
        // Builds a std::string, which copies the bytes while the view is still valid.
        texts.emplace_back(s.text);
    }
    void end(std::uint64_t offset, bool z) override {
        endOffset = offset;
        ctrlZ = z;
        ++ends;
    }
};

// One expected step. `offset` is the byte where the line starts in the input. `index` depends on
// the action: the slot filled for Stored, the number of entries dropped for Opens, and 0 in the
// other cases listed here.
struct StepExpected {
    std::uint64_t offset;
    const char* text;
    Step::Action action;
    List list;
    unsigned index;
};

struct ObserverCase {
    const char* what;
    std::string text;
    std::vector<StepExpected> steps;
    // Where reading stopped: the length of the text, or the position of the ^Z, which is not
    // counted in.
    std::uint64_t end;
    bool ctrlZ;
};

// Offsets count raw bytes including line ends: "[Gain_ParaList]" is 15 bytes, and CR LF brings the
// next line to 17. A step that ends a list names the list that was open, while a pair after it has
// List::None.
TEST(ListReaderSteps, EachLineSaysWhatTheReaderDid) {
    const ObserverCase cases[] = {
        {"header, pairs, a full list, another section and a pair outside",
         "[Gain_ParaList]\r\n1,2\r\n[Exposure_ParaList]\n[x]\n3,4",
         {{0, "[Gain_ParaList]", Step::Opens, List::Gain, 0},
          {17, "1,2", Step::Stored, List::Gain, 0},
          {22, "[Exposure_ParaList]", Step::Opens, List::Exposure, 0},
          {42, "[x]", Step::Ends, List::Exposure, 0},
          {46, "3,4", Step::Outside, List::None, 0}},
         49, false},
        {"a header again says how many entries it drops; beyond the capacity is full",
         "[ParaList]\n1,1\n2,2\n[ParaList]\n3,3\n4,4\n5,5\n",
         {{0, "[ParaList]", Step::Opens, List::Main, 0},
          {11, "1,1", Step::Stored, List::Main, 0},
          {15, "2,2", Step::Stored, List::Main, 1},
          {19, "[ParaList]", Step::Opens, List::Main, 2},
          {30, "3,3", Step::Stored, List::Main, 0},
          {34, "4,4", Step::Stored, List::Main, 1},
          {38, "5,5", Step::Full, List::Main, 0}},
         42, false},
        {"a CR alone stays inside the line: the pairs after it are lost", "[ParaList]\r1,2\r3,4\n5,6\r\n",
         {{0, "[ParaList]\r1,2\r3,4", Step::Opens, List::Main, 0}, {19, "5,6", Step::Stored, List::Main, 0}}, 24, false},
        {"^Z ends the input", "[ParaList]\n1,2\n\x1a\n3,4\n",
         {{0, "[ParaList]", Step::Opens, List::Main, 0}, {11, "1,2", Step::Stored, List::Main, 0}}, 15, true},
    };
    for (const ObserverCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed afresh for each case, so counts start at 0 and no entry carries over from the
        // case before.
        unsigned int addr[2][3] = {}, value[2][3] = {}, counts[3] = {};
        unsigned int gainAddr[10] = {}, gainValue[10] = {};
        zorv::paralist::Targets lists;
        // The capacity of 2 is what turns the third pair after the repeated header, "5,5", into
        // Full.
        lists.main = {addr[0], value[0], &counts[0], 2};
        lists.exposure = {addr[1], value[1], &counts[1], 3};
        lists.gain = {gainAddr, gainValue, &counts[2], 10};
        std::istringstream in(c.text);
        Recorder r;
        zorv::paralist::readLists(in, lists, &r);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the
        // expected count.
        ASSERT_EQ(r.steps.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(c.steps[i].text);
            EXPECT_EQ(r.steps[i].offset, c.steps[i].offset);
            EXPECT_EQ(r.texts[i], c.steps[i].text);
            EXPECT_EQ(r.steps[i].action, c.steps[i].action);
            EXPECT_EQ(r.steps[i].list, c.steps[i].list);
            EXPECT_EQ(r.steps[i].index, c.steps[i].index);
        }
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(r.endOffset, c.end);
        EXPECT_EQ(r.ctrlZ, c.ctrlZ);
    }
}

// Shows how text becomes unsigned words: -1 is stored as its bit pattern 0xFFFFFFFF, while the
// text 0xFFFFFFFF exceeds the signed limit and is clamped to 0x7FFFFFFF. "zz" has no digits, yet
// the pair is still stored, with 0, and counted.
TEST(ListReaderSteps, StoredStepsCarryTheWordsStored) {
    unsigned int addr[4] = {}, value[4] = {}, count = 0;
    zorv::paralist::Targets lists;
    lists.main = {addr, value, &count, 4};
    std::istringstream in("[ParaList]\n-1,0xFFFFFFFF\n0x10,zz\n");
    Recorder r;
    zorv::paralist::readLists(in, lists, &r);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[1].address, 0xFFFFFFFFu);
    EXPECT_EQ(r.steps[1].value, 0x7FFFFFFFu);
    EXPECT_EQ(r.steps[2].address, 0x10u);
    EXPECT_EQ(r.steps[2].value, 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(addr[1], 0x10u);
}

}  // namespace

// ---- A line read in pieces --------------------------------------------------
namespace {

namespace pl = zorv::paralist;

// `part` is the start of `whole`, at least `keep` bytes of it.
void startOf(std::string_view part, std::string_view whole, std::size_t keep, const char* what) {
    SCOPED_TRACE(what);
    // Also fails when `part` is longer than `whole`, because substr() then returns just `whole`.
    EXPECT_EQ(part, whole.substr(0, part.size()));
    // A text shorter than `keep` must be there in full: with keep 4 and a 3-byte text, 3 bytes are
    // required. Keeping more than `keep` is allowed.
    EXPECT_GE(part.size(), std::min(keep, whole.size()));
}

void sameNumber(const pl::Number& a, std::string_view text) {
    pl::Number b = pl::toNumber(text);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.digits, b.digits);
    EXPECT_EQ(a.clamped, b.clamped);
    // `used` is where the text after the number begins, so an error here would shift the "after"
    // views too.
    EXPECT_EQ(a.used, b.used);
}

// Holds the scanner's reading of `line`, of which it kept `keep` bytes, to
// classify() and toNumber() on the whole line.
void readAsWhole(const pl::LineScanner& scanner, const pl::Line& got, std::string_view line, std::size_t keep) {
    const pl::Line want = classify(line);
    const pl::Parts& parts = scanner.parts();
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.list, want.list);
    // The sizes in `parts` are those of the full line, even where the kept text is shorter.
    EXPECT_EQ(parts.line, line.size());
    startOf(scanner.text(), line, keep, "line");
    EXPECT_EQ(parts.text, want.text.size());
    startOf(got.text, want.text, keep, "text");
    // The pointer difference is valid because classify() returns views into `line`. In
    // "x,y[Gain_ParaList]//c" the text starts at 3 and the comma is at 1, so the flag is true; for
    // kinds without a bracketed text it must be false.
    EXPECT_EQ(parts.commaBeforeText,
              (want.kind == LineKind::OtherSection || want.kind == LineKind::Header) && line.substr(0, want.text.data() - line.data()).find(',') != std::string_view::npos);
    if (want.kind != LineKind::Pair) return;
    EXPECT_EQ(parts.address, want.address.size());
    EXPECT_EQ(parts.value, want.value.size());
    startOf(got.address, want.address, keep, "address");
    startOf(got.value, want.value, keep, "value");
    sameNumber(parts.addressNumber, want.address);
    sameNumber(parts.valueNumber, want.value);
    startOf(parts.afterAddressNumber, want.address.substr(pl::toNumber(want.address).used), keep, "after the address");
    startOf(parts.afterValueNumber, want.value.substr(pl::toNumber(want.value).used), keep, "after the value");
    // With a single comma both searches meet and the tail is empty, as the value is not a tail.
    // For " 1 , 2 , 3 " the commas are at 3 and 7, so the tail is " 3 ".
    std::size_t first = want.text.find(','), last = want.text.rfind(',');
    std::string_view tail = last > first ? want.text.substr(last + 1) : std::string_view();
    EXPECT_EQ(parts.afterLastCommaSize, tail.size());
    startOf(parts.afterLastComma, tail, keep, "after the last comma");
}

// Feeds `line` cut at `cuts` (ascending) to a scanner keeping `keep` bytes;
// the line read whole reads the same.
void scannedAsWhole(pl::LineScanner& scanner, std::string_view line, const std::vector<std::size_t>& cuts,
                    std::size_t keep) {
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // The cuts must ascend, or the unsigned length would wrap. A cut at 0 or at the line's end
        // feeds an empty piece, which must change nothing.
        scanner.add(line.substr(at, cut - at));
        at = cut;
    }
    scanner.add(line.substr(at));
    // finish() runs before the function body, so the parts read there belong to the completed
    // line.
    readAsWhole(scanner, scanner.finish(), line, keep);
    {
        SCOPED_TRACE("read whole");
        // Nothing may be shortened here whatever the scanner's own limit, hence the line's full
        // size as `keep`.
        readAsWhole(scanner, scanner.readWhole(line), line, line.size());
    }
}

// Longer than the keeps of 1 and 4 used below, so a number after these spaces lies beyond the kept
// bytes and has to be converted as the pieces pass.
const std::string kSpaces(300, ' ');

const std::string kPieceLines[] = {
    "0x0100,0x01",
    " 1 , 2 , 3 ",
    "1,2//x",                       // "//" across a cut
    "a/b//c,1",
    "///",
    "/",
    "0x10,0x2f",                    // "0x" across a cut
    "-0x,5",
    "0xg,0X",
    "+0x7fffffff , -0x80000001 ,z",
    "123456789abcdef0123,-80000000",
    kSpaces + "-5," + kSpaces + "0x12 z," + kSpaces + "y ",  // white space before the numbers
    kSpaces + "zz," + kSpaces,
    ",,,,",                         // only commas
    "1,,,,",
    "[ParaList]",                   // headers
    "ab[Exposure_ParaList]cd",
    "x,y[Gain_ParaList]//c",
    "[Gain_ParaList ]",
    "1,2,[x]",
    "[" + kSpaces + "]",
    "]x//y//z",                     // "]" first
    "]",
    "x]//,",
    "1,2]3,4",
    "1,2\r3,4",                     // a CR stays inside the line
    "1,2\r",
    "1,\x1a" "2",
    ";a,b",
    "   // x",
    "",
    "\xA0" "5,\xFF",
};

// Tries each line uncut, with a single cut at every position, and byte by byte, so any state lost
// between two pieces shows as a difference from classify().
TEST(LineScanner, ReadsALineCutAnywhereAsClassifyReadsItWhole) {
    for (std::size_t keep : {pl::LineScanner::kKept, std::size_t(1), std::size_t(4)}) {
        pl::LineScanner scanner(keep);  // one scanner for all: each line starts afresh
        for (const std::string& line : kPieceLines) {
            SCOPED_TRACE("keep " + std::to_string(keep) + ", line '" + line.substr(0, 40) + "'");
            scannedAsWhole(scanner, line, {}, keep);
            for (std::size_t cut = 0; cut <= line.size(); ++cut) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                scannedAsWhole(scanner, line, {cut}, keep);
            }
            std::vector<std::size_t> everyByte;
            for (std::size_t cut = 1; cut < line.size(); ++cut) everyByte.push_back(cut);
            scannedAsWhole(scanner, line, everyByte, keep);
        }
    }
}

TEST(LineScanner, AnEmptyLineNeedsNoPiece) {
    pl::LineScanner scanner;
    scanner.add("1,2");
    scanner.finish();
    // No piece was added since the last finish(), so anything other than Empty would be left over
    // from "1,2".
    EXPECT_EQ(scanner.finish().kind, LineKind::Empty);
    EXPECT_EQ(scanner.parts().line, 0u);
}

// Lines longer than the reader's block and the scanner's keep, through the
// reader: the steps say what classify() says of the whole line.
TEST(ListReaderSteps, LongLinesAreReadAsWholeLines) {
    const std::string longSpace(200000, ' ');
    const std::string longX(150000, 'x');
    struct Case {
        const char* what;
        std::string line;  // the one line after "[ParaList]\n"
        Step::Action action;
        std::uint32_t address, value;
    };
    // The odd lengths count the 11 bytes of "[ParaList]\n" and the 2 before the filler: 11 + 2 +
    // 65523 puts the "//" at input offset 65536. In the next case the "4" is at 65535 and the CR
    // at 65536.
    const Case cases[] = {
        {"spaces before both numbers", longSpace + "0x10," + longSpace + "-5 z", Step::Stored, 0x10, 0xFFFFFFFB},
        {"a header after spaces", longSpace + "[Gain_ParaList]", Step::Opens, 0, 0},
        {"a comment across the blocks", "1," + std::string(65536 - 13, '2') + "//" + longX + ",9", Step::Stored, 1, 0x7FFFFFFF},
        {"CR before LF across the blocks", "3," + std::string(65536 - 14, ' ') + "4\r", Step::Stored, 3, 4},
        {"a CR inside", "3,4" + longX + "\r" + longX, Step::Stored, 3, 0x4},
        {"no comma", longX, Step::Nothing, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int addr[4] = {}, value[4] = {}, count = 0, gainCount = 0;
        pl::Targets lists;
        lists.main = {addr, value, &count, 4};
        // Both lists may share the arrays because only the steps are checked, not the stored
        // entries; the counts stay separate.
        lists.gain = {addr, value, &gainCount, 4};
        std::istringstream in("[ParaList]\n" + c.line + "\n1,2\n");
        Recorder r;
        pl::readLists(in, lists, &r);
        ASSERT_EQ(r.steps.size(), 3u);
        const Step& s = r.steps[1];
        std::string_view line = c.line;
        // The reader drops one CR before the LF, so the expected line does too; a CR further
        // inside stays.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        EXPECT_EQ(s.offset, 11u);
        EXPECT_EQ(s.parts.line, line.size());
        EXPECT_EQ(s.whole(), line.size() <= pl::LineScanner::kKept);
        // Exactly the first kKept bytes, stricter than startOf(), which accepts more.
        EXPECT_EQ(r.texts[1], line.substr(0, pl::LineScanner::kKept));
        EXPECT_EQ(s.line.kind, classify(line).kind);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.value, c.value);
        // Uses the unstripped length, since a dropped CR still takes up a byte of input; the 1 is
        // the LF.
        EXPECT_EQ(r.steps[2].offset, 11u + c.line.size() + 1);
        EXPECT_TRUE(r.steps[2].whole());
    }
}

// A ^Z inside a long line ends the input there, in whichever block it falls.
TEST(ListReaderSteps, CtrlZInsideALongLineEndsIt) {
    const std::string line = "5," + std::string(100000, ' ') + "6" + std::string(50000, 'y') + "\x1a" + ",7\n8,9\n";
    unsigned int addr[4] = {}, value[4] = {}, count = 0;
    pl::Targets lists;
    lists.main = {addr, value, &count, 4};
    std::istringstream in("[ParaList]\n" + line);
    Recorder r;
    pl::readLists(in, lists, &r);
    // The header and the cut line only: "8,9" comes after the ^Z.
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[1].parts.line, line.find('\x1a'));
    EXPECT_EQ(r.steps[1].parts.afterLastCommaSize, 0u);  // the ",7" after the ^Z is not read
    EXPECT_EQ(count, 1u);
    // The number ends at the first "y", so the long run after it does not alter the 6 found 100000
    // spaces in.
    EXPECT_EQ(value[0], 6u);
    EXPECT_TRUE(r.ctrlZ);
    EXPECT_EQ(r.endOffset, 11u + line.find('\x1a'));
}

}  // namespace
