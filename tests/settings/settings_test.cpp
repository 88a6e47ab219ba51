// InitIniFile on a caller's own object: the "Sensor" keys into its members
// and summary, and the renewed main list.
#include <gtest/gtest.h>

#include <filesystem>

#include "list_helpers.h"

using settingstest::mainList;
using settingstest::Pairs;

namespace {

// The path is kept as a member, so the buffer handed to InitIniFile stays alive after the call and
// a test can still compare it with what the object holds. Each test starts with a fresh object and
// directory.
class InitIniFileTest : public ::testing::Test {
protected:
    // Writes the text to a file, loads it and passes on the result of InitIniFile. A second call
    // on the same object is a reload, which is how the tests show what survives from an earlier
    // file.
    int init(const std::string& text, const std::string& name = "sensor.ini") {
        path = dir.write(name, text);
        return o.InitIniFile(path.data());
    }
    zorvtest::TempDir dir;
    std::string path;
    ZorvDLL o;
};

// Checks the members and their copies in the summary, since a load has to set both.
void expectDefaults(const ZorvDLL& o) {
    EXPECT_EQ(o.slaveId, 106);
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.height, 0);
    EXPECT_EQ(o.lanes, 2);
    EXPECT_EQ(o.mipiFreq, 800);
    EXPECT_EQ(o.type, 1);
    EXPECT_EQ(o.pin, 3);
    EXPECT_EQ(o.mode, 3);
    EXPECT_EQ(o.outFormat, 0);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.timeout, 50);
    EXPECT_EQ(o.mipiOption, 1);
    EXPECT_EQ(o.summary.width, 0);
    EXPECT_EQ(o.summary.height, 0);
    EXPECT_EQ(o.summary.type, 1);
    EXPECT_EQ(o.summary.pin, 3);
    EXPECT_EQ(o.summary.slaveId, 106);
    EXPECT_EQ(o.summary.mode, 3);
}

// A file that cannot be read is reported with 0; everything else still
// happens: every key takes its default and the main list is emptied.
TEST_F(InitIniFileTest, MissingFileGivesEveryDefaultAndZero) {
    // This load fills the object with values other than the defaults, so the checks below can't
    // pass on a freshly built object's values.
    init("[Sensor]\nwidth=640\nSlaveID=1\n[ParaList]\n1,1\n[Gain_ParaList]\n2,2\n", "first.ini");
    // One name is missing from a directory that exists, the other lies in a directory that
    // doesn't.
    for (const char* name : {"missing.ini", "missing/sensor.ini"}) {
        SCOPED_TRACE(name);
        path = dir.file(name);
        // The first round leaves the count at 0, so it is raised again to let the second round
        // prove that the list is emptied.
        o.regCount = 1;
        EXPECT_EQ(o.InitIniFile(path.data()), 0);
        EXPECT_EQ(o.iniPath, path.data());
        expectDefaults(o);
        EXPECT_EQ(o.regCount, 0u);
        EXPECT_EQ(o.gainCount, 1u);  // no file: the short lists are not touched
    }
}

// The free function takes no object, so its effect is read back through CV_GetConfig.
TEST_F(InitIniFileTest, PlainInitIniFileReportsAMissingFileToo) {
    path = dir.file("missing.ini");
    EXPECT_EQ(CV_InitIniFile(path.data()), 0);
    CONFIG_SUMMARY out{};
    CV_GetConfig(&out);
    EXPECT_EQ(out.slaveId, 106);  // the defaults were taken
    EXPECT_EQ(out.mode, 3);
}

// The result 1 means that the file could be read, not that a key was found in it. Known key names
// under another section count for nothing.
TEST_F(InitIniFileTest, EmptyFileOrOtherSectionGivesEveryDefault) {
    EXPECT_EQ(init(""), 1);
    expectDefaults(o);
    EXPECT_EQ(init("[Camera]\nwidth=640\nSlaveID=1\n", "other.ini"), 1);
    expectDefaults(o);
}

// Each value differs from its key's default, so a key that is not read shows up as a mismatch.
TEST_F(InitIniFileTest, ReadsEveryKeyIntoItsMember) {
    ASSERT_EQ(init("[Sensor]\nSlaveID=54\nwidth=1920\nheight=1080\nLanes=4\nMipiFreq=912\ntype=5\n"
                   "pin=2\nmode=1\noutformat=7\nport=1\ntimeout=300\nmclk=27\n"),
              1);
    EXPECT_EQ(o.slaveId, 54);
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_EQ(o.lanes, 4);
    EXPECT_EQ(o.mipiFreq, 912);
    EXPECT_EQ(o.type, 5);
    EXPECT_EQ(o.pin, 2);
    EXPECT_EQ(o.mode, 1);
    EXPECT_EQ(o.outFormat, 7);
    EXPECT_EQ(o.port, 1);
    EXPECT_EQ(o.timeout, 300);
    EXPECT_EQ(o.mipiOption, 1);  // no key sets it
}

TEST_F(InitIniFileTest, SummaryTruncatesTheMembers) {
    // Width and height keep their low 16 bits in the summary, the others their low 8: 70000 -
    // 65536 = 4464, 300 - 256 = 44, 511 and -1 both give 255, and 256 gives 0.
    init("[Sensor]\nwidth=70000\nheight=65537\nSlaveID=300\ntype=511\npin=-1\nmode=256\n");
    EXPECT_EQ(o.width, 70000);  // whole in the member
    EXPECT_EQ(o.summary.width, 4464);
    EXPECT_EQ(o.summary.height, 1);
    EXPECT_EQ(o.slaveId, 300);
    EXPECT_EQ(o.summary.slaveId, 44);
    EXPECT_EQ(o.summary.type, 255);
    EXPECT_EQ(o.pin, -1);
    EXPECT_EQ(o.summary.pin, 255);
    EXPECT_EQ(o.summary.mode, 0);
}

// A reload does not merge with the previous file: width falls back from 640 to 0 and timeout from
// 9 to 50.
TEST_F(InitIniFileTest, AgainRestoresDefaultsForMissingKeys) {
    init("[Sensor]\nwidth=640\ntimeout=9\n");
    init("[Sensor]\nheight=480\n", "second.ini");
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.timeout, 50);
}

TEST_F(InitIniFileTest, ReadsTheListsOfTheSameFile) {
    init("[Sensor]\nwidth=8\n[ParaList]\n0x0100,0x01\n[Exposure_ParaList]\n1,2\n");
    EXPECT_EQ(mainList(o), (Pairs{{0x0100, 0x01}}));
    EXPECT_EQ(o.expCount, 1u);
}

TEST_F(InitIniFileTest, FileWithoutMainListLeavesItEmpty) {
    init("[ParaList]\n1,1\n2,2\n");
    init("[Sensor]\nwidth=8\n[Gain_ParaList]\n3,3\n", "second.ini");
    EXPECT_EQ(o.regCount, 0u);
    EXPECT_NE(o.regAddr, nullptr);
    // The first file put 1 here and 2 in the value below, so zeros prove that the old contents are
    // gone and not merely hidden by a count of 0.
    EXPECT_EQ(o.regAddr[0], 0u);  // fresh storage, emptied
    EXPECT_EQ(o.regValue[1], 0u);
    EXPECT_EQ(o.gainCount, 1u);
}

// The copy is made before the load, yet afterwards it must point at the same new arrays as the
// original.
TEST_F(InitIniFileTest, CopiesSeeTheRenewedList) {
    ZorvDLL copy;
    copy = o;
    init("[ParaList]\n0x0100,0x01\n0x0101,0x02\n");
    EXPECT_EQ(copy.regAddr, o.regAddr);
    EXPECT_EQ(copy.regValue, o.regValue);
    EXPECT_EQ(copy.regAddr[1], 0x0101u);
    EXPECT_EQ(copy.regValue[1], 0x02u);
    EXPECT_EQ(copy.regAux, o.regAux);  // only the main list's two arrays are renewed
}

TEST_F(InitIniFileTest, RelativePathNamesTheSameFileForKeysAndLists) {
    dir.write("rel.ini", "[Sensor]\nwidth=640\n[ParaList]\n0x0100,0x01\n");
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    char name[] = "rel.ini";
    int r = o.InitIniFile(name);
    // The working directory belongs to the whole process, so it is put back before any check is
    // made.
    std::filesystem::current_path(was);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.regCount, 1u);
}

TEST_F(InitIniFileTest, KeyTextBecomesWhatTheProfileReaderMakesOfIt) {
    // Sections and keys in any case, white space around both, hexadecimal,
    // sign and trailing text; the first of two equal keys counts.
    init("[SENSOR]\n  WIDTH = 0x280 \nheight=-5px\nheight=7\nLanes=\"4\"\nmipifreq=abc\ntimeout=\n");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, -5);
    EXPECT_EQ(o.lanes, 4);
    // Text without a leading number reads as 0. The default of 800 is for a key that is absent or
    // has an empty value, like timeout below.
    EXPECT_EQ(o.mipiFreq, 0);
    EXPECT_EQ(o.timeout, 50);
}

}  // namespace
