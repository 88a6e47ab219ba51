/*
 * Builds the traces that board tests expect and puts the process-wide SENSOR record back around
 * each test. A power-up trace is the power-down trace for the same pin plus four more calls, so a
 * change to the power-down lines alters both. SetUp sets the record before opening board 0 and
 * clears the trace last.
 */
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

std::vector<std::string> powerDownCalls(int pin) {
    std::string p = std::to_string(pin);
    return {
        "Zorv_SetSensorGpioPinLevel(board0, 128, 0)",
        "Zorv_SetSensorGpioPinLevel(board0, " + p + ", 0)",
        "Zorv_SetSensorClock(board0, 0)",
        "Zorv_SetSensorPower(board0, [0,1,2,3,4], [0,0,0,0,0], [10,10,10,10,10], 5)",
    };
}

std::vector<std::string> powerUpCalls(int pin, const std::string& voltages, unsigned clock) {
    std::string p = std::to_string(pin);
    std::vector<std::string> lines = powerDownCalls(pin);
    lines.insert(lines.end(), {
        "Zorv_SetSensorPower(board0, [0,1,2,3,4], " + voltages + ", [10,10,10,10,10], 5)",
        "Zorv_SetSensorGpioPinLevel(board0, " + p + ", 1)",
        "Zorv_SetSensorGpioPinLevel(board0, 128, 1)",
        "Zorv_SetSensorClock(board0, " + std::to_string(clock) + ")",
    });
    return lines;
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
    // The record outlives the fixture's object, so values set by one test would otherwise reach
    // whatever runs next in the process.
    SENSOR s = initialSensor();
    CV_SetSensorConfig(&s);
    SimTest::TearDown();
}

}  // namespace zorvtest
