// Settings files no engineer meant to write: none may crash the library or
// push a list past its capacity. Big files are made here, at run time.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "list_helpers.h"

namespace {

class HostileFile : public ::testing::Test {
protected:
    // Reads `path` twice, through both entry points, and checks the counts.
    void load(const std::string& file) {
        std::string p = file;
        EXPECT_EQ(o.InitIniFile(p.data()), 1);
        EXPECT_EQ(o.GetParaList(p.data()), 1);
        EXPECT_LE(o.regCount, o.regCapacity);
        EXPECT_LE(o.expCount, 10u);
        EXPECT_LE(o.gainCount, 10u);
    }
    zorvtest::TempDir dir;
    ZorvDLL o;
};

TEST_F(HostileFile, BinaryGarbage) {
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        std::string text = round % 2 ? "[ParaList]\n" : "[Sensor]\nwidth=";
        for (int i = 0; i < 200000; ++i) text.push_back(static_cast<char>(random() & 0xFF));
        load(dir.write("garbage" + std::to_string(round) + ".ini", text));
    }
}

TEST_F(HostileFile, NulBytes) {
    std::string text("[Sensor]\nwi\0dth=5\nheight=\0" "7\n[Para\0List]\n1,1\n[ParaList]\n2\0,3\n\0\0\0,\0\n", 66);
    load(dir.write("zeros.ini", text));  // "nul.ini" would name the NUL device on Windows
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.height, 0);  // the value ends at its NUL: empty, so the default
    EXPECT_EQ(settingstest::mainList(o), (settingstest::Pairs{{2, 3}, {0, 0}}));
}

TEST_F(HostileFile, SingleLineOfTensOfMegabytes) {
    const std::size_t size = 40u << 20;
    std::string p = dir.file("long.ini");
    {
        std::ofstream out(p, std::ios::binary);
        out << "[Sensor]\nwidth=7";
        out << std::string(size, ' ') << "x\n[ParaList]\n0x0100,";
        out << std::string(size, '1') << "\n0x0200,0x02";
    }
    load(p);
    EXPECT_EQ(o.width, 7);
    EXPECT_EQ(settingstest::mainList(o), (settingstest::Pairs{{0x0100, 0x7FFFFFFF}, {0x0200, 0x02}}));
}

TEST_F(HostileFile, HundredThousandPairs) {
    std::string text = "[ParaList]\n";
    for (unsigned i = 0; i < 100000; ++i) text += std::to_string(i) + ",1\n";
    text += "[Exposure_ParaList]\n";
    for (unsigned i = 0; i < 100000; ++i) text += "1,1\n";
    text += "[Gain_ParaList]\n";
    for (unsigned i = 0; i < 100000; ++i) text += "2,2\n";
    load(dir.write("many.ini", text));
    EXPECT_EQ(o.regCount, 4096u);
    EXPECT_EQ(o.regAddr[4095], 0x4095u);
    EXPECT_EQ(o.expCount, 10u);
    EXPECT_EQ(o.gainCount, 10u);
}

}  // namespace
