// Single registers and the current readout: arguments rearranged for the
// board, results handed back unchanged.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/board_fixture.h"

using zorvtest::BoardTest;
using zorvtest::initialSensor;
using zorvtest::trace;
using Lines = std::vector<std::string>;

namespace {

// These exports act on the library object: bind its slot 1 to board 1. The
// board answers 0 to every register and current call unless a test says
// otherwise (a scripted call only traces its arguments).
class RegisterTest : public BoardTest {
protected:
    // The base set-up binds only the fixture's own object, so the library object's slot 1 needs
    // its own open. Clearing the trace comes last, so a test sees only the calls it makes itself.
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(CV_OpenDevice("ZorvSim-1", 1), 0);
        for (const char* fn : {"Zorv_ReadSingleI2c", "Zorv_WriteSingleI2c", "Zorv_GetCurrent"})
            ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, 0);
        ZorvSim_ClearTrace();
    }
};

// The caller gives slave, register, value, mode and slot. The board gets slave, rate, mode,
// register and value, with the rate of 400 taken from the SENSOR record. Slave 0x36 is traced in
// decimal as 54.
TEST_F(RegisterTest, RegisterAddressGoesBehindRateAndMode) {
    int value = -1;
    EXPECT_EQ(CV_WriteSensorReg(0x36, 0x3012, 0x5A, 2, 1u), 0);
    EXPECT_EQ(CV_ReadSensorReg(0x36, 0x3012, &value, 2, 1u), 0);
    EXPECT_EQ(trace(), (Lines{
        "Zorv_WriteSingleI2c(board1, 54, 400, 2, 0x3012, 0x5a)",
        "Zorv_ReadSingleI2c(board1, 54, 400, 2, 0x3012, ptr)",
    }));
}

// The record is changed once through the plain function and once through the test's own object.
// Both changes reach the library object's calls, because all of them share one record.
TEST_F(RegisterTest, RateIsReadAtEachCall) {
    int value = 0;
    SENSOR s = initialSensor();
    s.i2cRate = 100;
    CV_SetSensorConfig(&s);
    CV_ReadSensorReg(0x10, 0x20, &value, 1, 1u);
    s.i2cRate = 1000;
    o.SetSensorConfig(s);
    CV_WriteSensorReg(0x10, 0x20, 3, 1, 1u);
    EXPECT_EQ(trace(), (Lines{
        "Zorv_ReadSingleI2c(board1, 16, 100, 1, 0x20, ptr)",
        "Zorv_WriteSingleI2c(board1, 16, 1000, 1, 0x20, 0x3)",
    }));
}

TEST_F(RegisterTest, CurrentHandsItsValuesThrough) {
    int a = 0, b = 0;
    void* pa = &a;
    void* pb = &b;
    // This address points at nothing and is never followed, because the scripted call only traces
    // it.
    void* pc = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234));
    EXPECT_EQ(CV_GetCurrent(pa, pb, pc, 6, 1), 0);
    EXPECT_EQ(CV_GetCurrent(nullptr, nullptr, nullptr, -2, 1), 0);
    Lines got = trace();
    ASSERT_EQ(got.size(), 2u);
    char expected[160];
    // Addresses are formatted through an integer because the text that %p gives depends on the
    // platform.
    std::snprintf(expected, sizeof expected, "Zorv_GetCurrent(board1, 0x%llx, 0x%llx, 0x1234, 6)",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pa)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pb)));
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], "Zorv_GetCurrent(board1, null, null, null, -2)");
}

TEST_F(RegisterTest, BoardResultsComeBackUnchanged) {
    int value = 0;
    // Each script answers a single call, so all three are set again for every code. The positive
    // codes show that nothing is reduced to 1 or treated as an error by its sign.
    for (int code : {-9, 5, 0x7FFFFFFF}) {
        for (const char* fn : {"Zorv_ReadSingleI2c", "Zorv_WriteSingleI2c", "Zorv_GetCurrent"})
            ZorvSim_Script(fn, ZORVSIM_NEXT, 1, code);
        EXPECT_EQ(CV_ReadSensorReg(1, 2, &value, 0, 1u), code);
        EXPECT_EQ(CV_WriteSensorReg(1, 2, 3, 0, 1u), code);
        EXPECT_EQ(CV_GetCurrent(nullptr, nullptr, nullptr, 0, 1), code);
    }
}

}  // namespace
