// The settings exports on the library object. The library object lives for
// the whole process (under Wine every test of this program shares it), so
// this is the only test here that reads a file into it.
#include <gtest/gtest.h>

#include <cstring>

#include "ZorvDLL.h"
#include "support/temp_dir.h"

namespace {

TEST(SettingsExports, GetConfigIsZeroUntilInitIniFileThenCopiesTheSummary) {
    CONFIG_SUMMARY out;
    std::memset(&out, 0xAB, sizeof out);
    CV_GetConfig(&out);
    const auto* b = reinterpret_cast<const unsigned char*>(&out);
    for (std::size_t i = 0; i < sizeof out; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

    zorvtest::TempDir dir;
    std::string path = dir.write("s.ini", "[Sensor]\nwidth=70000\nheight=1080\nSlaveID=300\ntype=2\npin=257\nmode=1\n"
                                          "[ParaList]\n0x0100,0x01\n");
    EXPECT_EQ(CV_InitIniFile(path.data()), 1);
    CV_GetConfig(&out);
    EXPECT_EQ(out.width, 4464);
    EXPECT_EQ(out.height, 1080);
    EXPECT_EQ(out.type, 2);
    EXPECT_EQ(out.pin, 1);
    EXPECT_EQ(out.slaveId, 44);
    EXPECT_EQ(out.mode, 1);

    CV_GetConfig(nullptr);  // no effect, no crash
}

TEST(SettingsExports, NullArgumentsAreRefused) {
    EXPECT_EQ(CV_InitIniFile(nullptr), 0);
    EXPECT_EQ(CV_SetSensorConfig(nullptr), 0);
    ZorvDLL o;
    o.regCount = 3;
    EXPECT_EQ(o.InitIniFile(nullptr), 0);
    EXPECT_EQ(o.GetParaList(nullptr), 0);
    EXPECT_EQ(o.iniPath, nullptr);
    EXPECT_EQ(o.regCount, 3u);
    EXPECT_EQ(o.slaveId, 106);  // keys untouched: still the construction values
    EXPECT_EQ(o.type, 0);
}

}  // namespace
