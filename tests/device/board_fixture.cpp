#include "device/board_fixture.h"

namespace zorvtest {

SENSOR initialSensor() {
    SENSOR s{};
    s.mclk = 24.0;
    s.avdd = 2800;
    s.dovdd = 1800;
    s.dvdd = 1200;
    s.rail4 = 0;
    s.rail5 = 0;
    const int spare[9] = {1, 1, 1, 0, 0, 0, 1, 1, 100};
    for (int i = 0; i < 9; ++i) s.spare[i] = spare[i];
    s.i2cRate = 400;
    s.spare2 = 0;
    return s;
}

// The record is process-wide: every test starts from, and leaves, the load values.
void BoardTest::SetUp() {
    SimTest::SetUp();
    SENSOR s = initialSensor();
    CV_SetSensorConfig(&s);
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 0), 0);
    ZorvSim_ClearTrace();
}

void BoardTest::TearDown() {
    SENSOR s = initialSensor();
    CV_SetSensorConfig(&s);
    SimTest::TearDown();
}

}  // namespace zorvtest
