// The settings exports on the library object. The library object lives for
// the whole process and the tests here run in any order, so what it holds
// before the first InitIniFile is taken when the program starts.
#include <gtest/gtest.h>

#include <cstring>

#include "ZorvDLL.h"
#include "device/board_fixture.h"
#include "support/temp_dir.h"

namespace {

// The library is loaded and its object built before this program's own
// static values, so this is the summary before any test ran.
const CONFIG_SUMMARY summaryAtLoad = [] {
    CONFIG_SUMMARY out;
    std::memset(&out, 0xAB, sizeof out);
    CV_GetConfig(&out);
    return out;
}();

TEST(SettingsExports, GetConfigIsZeroUntilInitIniFileThenCopiesTheSummary) {
    const auto* b = reinterpret_cast<const unsigned char*>(&summaryAtLoad);
    for (std::size_t i = 0; i < sizeof summaryAtLoad; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;

    CONFIG_SUMMARY out;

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

namespace {

// The plain functions' record and settings reach the library object's board:
// slot 3 bound to board 0, the record back at its load values afterwards.
class PlainSettingsTest : public zorvtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(CV_OpenDevice("ZorvSim-0", 3), 0);
        ZorvSim_Script("Zorv_WriteSingleI2c", ZORVSIM_ALWAYS, 0, 0);
        ZorvSim_ClearTrace();
    }
    void TearDown() override {
        SENSOR s = zorvtest::initialSensor();
        CV_SetSensorConfig(&s);
        SimTest::TearDown();
    }
};

TEST_F(PlainSettingsTest, SetSensorConfigRecordDrivesPowerAndRegisterCalls) {
    // mclk 19.2 MHz; avdd, dovdd, dvdd, rail4, rail5; I2C rate 100.
    SENSOR s = {19.2, 2500, 1700, 1100, 3300, 900, {1, 1, 1, 0, 0, 0, 1, 1, 100}, 100, 0};
    EXPECT_EQ(CV_SetSensorConfig(&s), 1);
    ZorvDLL().SetSensorConfig(s);  // a caller's object writes the same process-wide record
    EXPECT_EQ(CV_SetPower(3, 1), 1);
    CV_WriteSensorReg(0x36, 0x10, 1, 1, 3u);
    auto power = zorvtest::traceOf("Zorv_SetSensorPower");
    ASSERT_EQ(power.size(), 2u);
    EXPECT_EQ(power[1], "Zorv_SetSensorPower(board0, [0,1,2,3,4], [1100,2500,1700,3300,900], [10,10,10,10,10], 5)");
    EXPECT_EQ(zorvtest::traceOf("Zorv_SetSensorClock").back(), "Zorv_SetSensorClock(board0, 192)");
    EXPECT_EQ(zorvtest::traceOf("Zorv_WriteSingleI2c"),
              std::vector<std::string>{"Zorv_WriteSingleI2c(board0, 54, 100, 1, 0x10, 0x1)"});
}

TEST_F(PlainSettingsTest, PlainInitIniFileActsOnTheLibraryObject) {
    zorvtest::TempDir dir;
    ZorvDLL o;
    std::string own = dir.write("own.ini", "[Sensor]\nwidth=1\n");
    o.InitIniFile(own.data());
    std::string path = dir.write("lib.ini", "[Sensor]\nwidth=640\nmclk=12\n");
    EXPECT_EQ(CV_InitIniFile(path.data()), 1);
    EXPECT_EQ(o.width, 1);  // the caller's object is not the library object
    CONFIG_SUMMARY out{};
    CV_GetConfig(&out);
    EXPECT_EQ(out.width, 640);
    CV_SetPower(3, 1);
    EXPECT_EQ(zorvtest::traceOf("Zorv_SetSensorClock").back(), "Zorv_SetSensorClock(board0, 120)");
}

}  // namespace
