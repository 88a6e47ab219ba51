// The register list grammar, through GetParaList on a caller's own object.
#include <gtest/gtest.h>

#include "list_helpers.h"

using settingstest::gainList;
using settingstest::mainList;
using settingstest::exposureList;
using settingstest::Pairs;
using settingstest::readLists;

namespace {

// Each line is read between two pairs of the main list, so every effect
// shows: a stored pair, nothing, a restart of a list, or the end of it.
struct LineCase {
    const char* line;
    // The whole main list after all three lines, so it also holds the surrounding pairs where they
    // were stored.
    Pairs main;
    Pairs gain;
};

// Expected when the line ends the main list: the pair before it stays, and 0x0200,0x02 after it
// has no list to go to.
const Pairs kBefore = {{0x0300, 0x03}};
// Expected when the line restarts the main list, which drops the pair already stored. It is also
// the expected gain list when the line opens that one.
const Pairs kAfter = {{0x0200, 0x02}};
Pairs entry(unsigned a, unsigned v) { return {{0x0300, 0x03}, {a, v}, {0x0200, 0x02}}; }
Pairs nothing() { return {{0x0300, 0x03}, {0x0200, 0x02}}; }

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, LineHasItsEffect) {
    const LineCase& c = GetParam();
    zorvtest::TempDir dir;
    ZorvDLL o;
    ASSERT_EQ(readLists(o, dir, std::string("[ParaList]\n0x0300,0x03\n") + c.line + "\n0x0200,0x02\n"), 1);
    EXPECT_EQ(mainList(o), c.main) << c.line;
    EXPECT_EQ(gainList(o), c.gain) << c.line;
    EXPECT_EQ(o.expCount, 0u);
}

// Numbers are hexadecimal with or without 0x, so 256 reads as 0x256, and text that is no number
// reads as 0. They are clamped to the signed 32-bit range and then stored as unsigned: 0xFFFFFFFF
// becomes 0x7FFFFFFF, -80000001 becomes 0x80000000, -0x10 becomes 0xFFFFFFF0. A pair needs a comma
// with an address before it. A [ behind a valid pair still ends the list, and the pair is not
// stored. Header names must match exactly, in case and inner spaces, while text around the
// brackets does not matter.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, LineTable,
    ::testing::Values(
        LineCase{"0x0100,0x01", entry(0x0100, 0x01), {}},
        LineCase{"0100,01", entry(0x0100, 0x01), {}},
        LineCase{"0x0100 , 0x01", entry(0x0100, 0x01), {}},
        LineCase{"0x0100,0x01,", entry(0x0100, 0x01), {}},
        LineCase{"0x0100,0x01 // stream on", entry(0x0100, 0x01), {}},
        LineCase{"0x0100,0x01,0x0101,0x02", entry(0x0100, 0x01), {}},
        LineCase{"0x0100,0x01]junk,7", entry(0x0100, 0x01), {}},
        LineCase{"0x0100,zz", entry(0x0100, 0), {}},
        LineCase{"-1,0xFFFFFFFF", entry(0xFFFFFFFF, 0x7FFFFFFF), {}},
        LineCase{"0x0100 0x01", nothing(), {}},
        LineCase{"// 0x0100,0x01", nothing(), {}},
        LineCase{";0x0100,0x01", nothing(), {}},
        LineCase{",0x01", nothing(), {}},
        LineCase{"]0x0100,0x01", nothing(), {}},
        LineCase{"  [ParaList]  ", kAfter, {}},
        LineCase{"abc[Gain_ParaList]xyz", kBefore, kAfter},
        LineCase{"[ParaList] // registers", kAfter, {}},
        LineCase{"[paralist]", kBefore, {}},
        LineCase{"0x0100,0x01 [new", kBefore, {}},
        // further lines that matter
        LineCase{"256,-0x10", entry(0x256, 0xFFFFFFF0), {}},
        LineCase{"0x0100,", entry(0x0100, 0), {}},
        LineCase{"0x0100,,7", entry(0x0100, 0), {}},
        LineCase{"/0x0100,0x01", nothing(), {}},
        LineCase{"", nothing(), {}},
        LineCase{"[ ParaList ]", kBefore, {}},
        LineCase{"[Sensor]", kBefore, {}},
        LineCase{"-80000000,-80000001", entry(0x80000000, 0x80000000), {}},
        LineCase{"7fffffff,+80000000", entry(0x7FFFFFFF, 0x7FFFFFFF), {}},
        LineCase{"\t0X1f,\v0x", entry(0x1F, 0), {}}));

class ListFile : public ::testing::Test {
protected:
    zorvtest::TempDir dir;
    ZorvDLL o;
};

TEST_F(ListFile, SensorSectionThenAllThreeListsInFileOrder) {
    ASSERT_EQ(readLists(o, dir,
                        "[Sensor]\nSlaveID=106\nwidth=1920\n\n"
                        "[ParaList]\n0x0103,0x01 // reset\n0x0100,0x00\n\n"
                        "[Exposure_ParaList]\n0x3500,0x00\n0x3501,0x2E\n"
                        "[Gain_ParaList]\n0x3508,0x01\n"),
              1);
    EXPECT_EQ(mainList(o), (Pairs{{0x0103, 0x01}, {0x0100, 0x00}}));
    EXPECT_EQ(exposureList(o), (Pairs{{0x3500, 0x00}, {0x3501, 0x2E}}));
    EXPECT_EQ(gainList(o), (Pairs{{0x3508, 0x01}}));
}

// A header sets its list's count back to 0 and later pairs overwrite from the first slot: 4,4
// replaces 1,1, and the gain pair read in between is not touched.
TEST_F(ListFile, SecondHeaderOfAListRestartsIt) {
    readLists(o, dir, "[ParaList]\n1,1\n2,2\n3,3\n[Gain_ParaList]\n9,9\n[ParaList]\n4,4\n");
    EXPECT_EQ(mainList(o), (Pairs{{4, 4}}));
    EXPECT_EQ(o.regAddr[1], 2u);  // beyond the count, left as it was
    EXPECT_EQ(gainList(o), (Pairs{{9, 9}}));
}

TEST_F(ListFile, HeaderWithoutPairsLeavesAnEmptyList) {
    readLists(o, dir, "[ParaList]\n1,1\n");
    // The header alone empties the list, and the section after it closes the list, so 2,2 is
    // stored nowhere.
    readLists(o, dir, "[ParaList]\n[Sensor]\n2,2\n", "second.ini");
    EXPECT_EQ(o.regCount, 0u);
}

TEST_F(ListFile, ListsWhoseHeaderIsMissingKeepTheirCounts) {
    readLists(o, dir, "[ParaList]\n1,1\n2,2\n[Exposure_ParaList]\n5,5\n");
    readLists(o, dir, "[Gain_ParaList]\n7,7\n", "second.ini");
    EXPECT_EQ(mainList(o), (Pairs{{1, 1}, {2, 2}}));
    EXPECT_EQ(exposureList(o), (Pairs{{5, 5}}));
    EXPECT_EQ(gainList(o), (Pairs{{7, 7}}));
}

TEST_F(ListFile, MissingEmptyOrHeaderlessFilesChangeNothing) {
    readLists(o, dir, "[ParaList]\n1,1\n[Exposure_ParaList]\n2,2\n[Gain_ParaList]\n3,3\n");
    std::string missing = dir.file("missing.ini");
    EXPECT_EQ(o.GetParaList(missing.data()), 0);  // no file: the lists stay, the result says so
    EXPECT_EQ(readLists(o, dir, "", "empty.ini"), 1);
    // Result 1 means the file was read, not that a list was found. Here 1,1 stands before any
    // header, 2,2 is under a section that is no list, and PARALIST differs in case.
    EXPECT_EQ(readLists(o, dir, "1,1\n[Sensor]\n2,2\n[PARALIST]\n3,3\n", "none.ini"), 1);
    EXPECT_EQ(mainList(o), (Pairs{{1, 1}}));
    EXPECT_EQ(exposureList(o), (Pairs{{2, 2}}));
    EXPECT_EQ(gainList(o), (Pairs{{3, 3}}));
}

TEST_F(ListFile, LastLineWithoutLineEndIsRead) {
    readLists(o, dir, "[ParaList]\n1,1\n0x0100,0x01");
    EXPECT_EQ(mainList(o), (Pairs{{1, 1}, {0x0100, 0x01}}));
}

TEST_F(ListFile, CrLfFilesReadLikeLfFiles) {
    // The CR must not reach a header comparison or the value text.
    readLists(o, dir, "[Sensor]\r\nwidth=8\r\n[ParaList]\r\n0x0100,0x01\r\n0x0101,\r\n[Gain_ParaList]\r\n5,6");
    EXPECT_EQ(mainList(o), (Pairs{{0x0100, 0x01}, {0x0101, 0}}));
    EXPECT_EQ(gainList(o), (Pairs{{5, 6}}));
}

TEST_F(ListFile, CtrlZEndsTheFileOnEverySystem) {
    // The literal is split after \x1a because a hex escape takes all the hex digits that follow
    // and would swallow the 3. The pair before the mark on the same line still counts, the 4,4 on
    // the next line does not.
    readLists(o, dir, "[ParaList]\n1,1\n2,2\x1a" "3,3\n4,4\n");
    EXPECT_EQ(mainList(o), (Pairs{{1, 1}, {2, 2}}));
}

TEST_F(ListFile, EachListStopsAtItsCapacity) {
    std::string text = "[ParaList]\n";
    // The counters are written in decimal but read as hexadecimal: i = 4095 gives the text
    // 4095,4096, stored as 0x4095 and 0x4096.
    for (unsigned i = 0; i < 4096 + 5; ++i) text += std::to_string(i) + "," + std::to_string(i + 1) + "\n";
    text += "[Exposure_ParaList]\n";
    // A full main list must not keep the later lists from filling. The tenth pair here is 0xe9;
    // e10 and e11 are dropped.
    for (unsigned i = 0; i < 12; ++i) text += "e" + std::to_string(i) + ",1\n";
    text += "[Gain_ParaList]\n";
    for (unsigned i = 0; i < 12; ++i) text += "a" + std::to_string(i) + ",2\n";
    readLists(o, dir, text);
    ASSERT_EQ(o.regCount, 4096u);
    EXPECT_EQ(o.regAddr[4095], 0x4095u);  // the 4096th pair; the five after it dropped
    EXPECT_EQ(o.regValue[4095], 0x4096u);
    ASSERT_EQ(o.expCount, 10u);
    EXPECT_EQ(o.expAddr[9], 0xe9u);
    ASSERT_EQ(o.gainCount, 10u);
    EXPECT_EQ(o.gainAddr[9], 0xa9u);
}

}  // namespace
