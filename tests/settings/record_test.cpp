// The process-wide SENSOR record: its values from load, InitIniFile's four
// fields and SetSensorConfig's whole record. This program links the
// library's core, so it can read the record directly.
#include <gtest/gtest.h>

#include <cstring>

#include "ZorvDLL.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

using zorv::sensorSettings;

namespace {

SENSOR sample() {
    SENSOR s;
    std::memset(&s, 0, sizeof s);
    s.mclk = 19.2;
    s.avdd = 2500;
    s.dovdd = 1700;
    s.dvdd = 1100;
    s.rail4 = 3300;
    s.rail5 = 900;
    for (int i = 0; i < 9; ++i) s.spare[i] = 10 + i;
    s.i2cRate = 100;
    s.spare2 = -4;
    return s;
}

bool sameBytes(const SENSOR& a, const SENSOR& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The record as this program found it, before any test could change it.
const SENSOR atLoad = sensorSettings;

TEST(SensorRecord, HoldsItsInitialValuesFromLoad) {
    static_assert(sizeof(SENSOR) == 72, "SENSOR is 72 bytes");
    const SENSOR& s = atLoad;
    EXPECT_EQ(s.mclk, 24.0);
    EXPECT_EQ(s.avdd, 2800);
    EXPECT_EQ(s.dovdd, 1800);
    EXPECT_EQ(s.dvdd, 1200);
    EXPECT_EQ(s.rail4, 0);
    EXPECT_EQ(s.rail5, 0);
    const int spare[9] = {1, 1, 1, 0, 0, 0, 1, 1, 100};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.spare[i], spare[i]) << i;
    EXPECT_EQ(s.i2cRate, 400);
    EXPECT_EQ(s.spare2, 0);
}

class SensorRecordTest : public ::testing::Test {
protected:
    int init(const std::string& text) {
        std::string path = dir.write("s" + std::to_string(serial++) + ".ini", text);
        return o.InitIniFile(path.data());
    }
    zorvtest::TempDir dir;
    int serial = 0;
    ZorvDLL o;
};

TEST_F(SensorRecordTest, InitIniFileSetsClockAndRailsOrTheirDefaults) {
    init("[Sensor]\nmclk=27\navdd=2900\ndovdd=1750\ndvdd=1050\n");
    EXPECT_EQ(sensorSettings.mclk, 27.0);
    EXPECT_EQ(sensorSettings.avdd, 2900);
    EXPECT_EQ(sensorSettings.dovdd, 1750);
    EXPECT_EQ(sensorSettings.dvdd, 1050);
    init("[Sensor]\nmclk=-6\n");
    EXPECT_EQ(sensorSettings.mclk, -6.0);  // signed, as the key's 32 bits read
    EXPECT_EQ(sensorSettings.avdd, 2800);
    EXPECT_EQ(sensorSettings.dovdd, 1800);
    EXPECT_EQ(sensorSettings.dvdd, 1200);
}

TEST_F(SensorRecordTest, InitIniFileAfterSetSensorConfigKeepsOnlyTheOtherFields) {
    SENSOR s = sample();
    EXPECT_EQ(o.SetSensorConfig(s), 1);
    init("[Sensor]\nwidth=8\n");  // no avdd: the default wins over 2500
    EXPECT_EQ(sensorSettings.avdd, 2800);
    EXPECT_EQ(sensorSettings.mclk, 24.0);
    EXPECT_EQ(sensorSettings.rail4, 3300);
    EXPECT_EQ(sensorSettings.rail5, 900);
    EXPECT_EQ(sensorSettings.i2cRate, 100);
    EXPECT_EQ(sensorSettings.spare[8], 18);
    EXPECT_EQ(sensorSettings.spare2, -4);
}

TEST_F(SensorRecordTest, SetSensorConfigAfterInitIniFileReplacesEverything) {
    init("[Sensor]\nmclk=27\navdd=2900\ndovdd=1750\ndvdd=1050\n");
    o.SetSensorConfig(sample());
    EXPECT_TRUE(sameBytes(sensorSettings, sample()));
}

}  // namespace
