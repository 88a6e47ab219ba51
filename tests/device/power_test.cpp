// Power rails, GPIO lines and the master clock, as the board sees them.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "device/board_fixture.h"

using zorvtest::BoardTest;
using zorvtest::powerDownCalls;
using zorvtest::powerUpCalls;
using zorvtest::initialSensor;
using zorvtest::trace;
using zorvtest::traceOf;
using Lines = std::vector<std::string>;

namespace {

const std::string kRailsOff =
    "Zorv_SetSensorPower(board0, [0,1,2,3,4], [0,0,0,0,0], [10,10,10,10,10], 5)";

class PowerTest : public BoardTest {};

TEST_F(PowerTest, PowerUpOnLoadValues) {
    EXPECT_EQ(o.SetPower(0, 1), 1);
    EXPECT_EQ(trace(), powerUpCalls(0, "[1200,2800,1800,0,0]", 240));
}

// The voltages go out as dvdd, avdd, dovdd, rail4, rail5, which is not the order of the record's
// fields. The values all differ, so a swapped pair would show. Pin 0x10003 keeps its low 16 bits,
// 3, and 24.5 becomes 245.
TEST_F(PowerTest, PowerUpHandsRailsInBoardOrderAndThePinsLow16Bits) {
    SENSOR s = initialSensor();
    s.mclk = 24.5;
    s.avdd = 2802;
    s.dovdd = 1803;
    s.dvdd = 1201;
    s.rail4 = 3304;
    s.rail5 = 505;
    o.SetSensorConfig(s);
    o.pin = 0x10003;
    EXPECT_EQ(o.SetPower(0, 7), 1);  // any nonzero value powers up
    EXPECT_EQ(trace(), powerUpCalls(3, "[1201,2802,1803,3304,505]", 245));
}

TEST_F(PowerTest, PowerDownStopsAfterTheRailsGoOff) {
    o.pin = 5;
    EXPECT_EQ(o.SetPower(0, 0), 1);
    EXPECT_EQ(trace(), powerDownCalls(5));
}

// The power-up keeps no memory of the rails being on already: each run makes the full eight calls,
// beginning with a power-down.
TEST_F(PowerTest, RepeatedPowerUpSwitchesTheRailsOffFirstEachTime) {
    o.SetPower(0, 1);
    o.SetPower(0, 1);
    Lines once = powerUpCalls(0, "[1200,2800,1800,0,0]", 240);
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(trace(), twice);
}

TEST_F(PowerTest, ClockIsTenthsOfAMegahertzTruncatedAndOffWhenUnrepresentable) {
    // The clock is mhz x 10 with the fraction dropped, so 24.39 gives 243.9 and then 243. The
    // largest value that fits is 4294967295, from 429496729.5; 429496729.7 gives 4294967297 and
    // must become 0. In C++, converting a double whose truncated value does not fit the unsigned
    // type is undefined, so the range has to be checked before the cast. That check must also
    // catch NaN, which compares false with everything.
    const struct {
        double mhz;
        unsigned clock;
    } cases[] = {
        {24.0, 240},
        {24.5, 245},
        {24.39, 243},
        {0.05, 0},
        {0.0, 0},
        {-0.05, 0},  // truncates to zero
        {429496729.5, 4294967295u},
        // No value of 0.1 MHz units fits: the clock stays off.
        {429496729.7, 0},
        {-1.0, 0},
        {1e300, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SENSOR s = initialSensor();
        s.mclk = c.mhz;
        o.SetSensorConfig(s);
        ZorvSim_ClearTrace();
        o.SetPower(0, 1);
        Lines clocks = traceOf("Zorv_SetSensorClock");
        // The first clock call is the 0 of the leading power-down; the second carries the value
        // under test.
        ASSERT_EQ(clocks.size(), 2u) << c.mhz;
        EXPECT_EQ(clocks[1], "Zorv_SetSensorClock(board0, " + std::to_string(c.clock) + ")")
            << c.mhz;
    }
}

TEST_F(PowerTest, FailingBoardCallsDoNotStopTheSequence) {
    for (const char* fn : {"Zorv_SetSensorGpioPinLevel", "Zorv_SetSensorClock", "Zorv_SetSensorPower"})
        ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, -5);
    EXPECT_EQ(o.SetPower(0, 1), 0);
    EXPECT_EQ(o.PowerOn(0), 0);
    EXPECT_EQ(o.SetPower(0, 0), 0);
    // Eight calls for the power-up, one for PowerOn and four for the power-down, the same as when
    // every call succeeds.
    EXPECT_EQ(ZorvSim_CallCount(nullptr), 8 + 1 + 4);
}

// One refused call anywhere in a power sequence makes it report 0 after
// the whole sequence; PowerOn reports its rail call.
TEST_F(PowerTest, AnyRefusedCallMakesTheResultZero) {
    // The index n counts through all three operations. GPIO calls 0 to 3 belong to the power-up
    // and 4 and 5 to the power-down, as PowerOn makes none. Clock calls 0 and 1 are the power-up's
    // and 2 is the power-down's. Power calls 0 and 1 are the power-up's, 2 is PowerOn's and 3 the
    // power-down's, so each refusal lowers just one of the three results.
    const struct {
        const char* fn;
        int n;  // the n-th call of fn (from 0) in power-up, power-on, power-down is refused
        int up, on, down;
    } cases[] = {
        {nullptr, 0, 1, 1, 1},
        {"Zorv_SetSensorGpioPinLevel", 0, 0, 1, 1}, {"Zorv_SetSensorGpioPinLevel", 1, 0, 1, 1},
        {"Zorv_SetSensorGpioPinLevel", 2, 0, 1, 1}, {"Zorv_SetSensorGpioPinLevel", 3, 0, 1, 1},
        {"Zorv_SetSensorGpioPinLevel", 5, 1, 1, 0}, {"Zorv_SetSensorClock", 0, 0, 1, 1},
        {"Zorv_SetSensorClock", 1, 0, 1, 1},        {"Zorv_SetSensorClock", 2, 1, 1, 0},
        {"Zorv_SetSensorPower", 0, 0, 1, 1},        {"Zorv_SetSensorPower", 1, 0, 1, 1},
        {"Zorv_SetSensorPower", 2, 1, 0, 1},        {"Zorv_SetSensorPower", 3, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn ? c.fn : "none");
        // Scripts from the previous row must go first, or a leftover one would change which call
        // is refused in this row.
        ZorvSim_ClearScripts();
        ZorvSim_ClearTrace();
        for (const char* fn : {"Zorv_SetSensorGpioPinLevel", "Zorv_SetSensorClock", "Zorv_SetSensorPower"})
            ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, 0);
        if (c.fn) {  // newest script first: n calls taken, then one refused
            // For the clock with n = 2, the next script accepts calls 0 and 1, both in the
            // power-up, and this one then refuses the call in the power-down.
            ZorvSim_Script(c.fn, ZORVSIM_NEXT, 1, -5);
            if (c.n > 0) ZorvSim_Script(c.fn, ZORVSIM_NEXT, c.n, 0);
        }
        EXPECT_EQ(o.SetPower(0, 1), c.up) << c.n;
        EXPECT_EQ(o.PowerOn(0), c.on) << c.n;
        EXPECT_EQ(o.SetPower(0, 0), c.down) << c.n;
        EXPECT_EQ(ZorvSim_CallCount(nullptr), 8 + 1 + 4) << c.n;
    }
}

// Unlike SetPower and PowerOn, which turn success into 1, PowerOff returns the board's code
// itself, so 0 means success here. The script covers one call, and the second reaches the
// simulated board.
TEST_F(PowerTest, PowerOffHandsBackTheBoardsResult) {
    ZorvSim_Script("Zorv_SetSensorPower", ZORVSIM_NEXT, 1, -17);
    EXPECT_EQ(o.PowerOff(0), -17);
    EXPECT_EQ(o.PowerOff(0), 0);
}

// PowerOn and PowerOff send the object's rail table as it stands, and a fresh object's table is
// all zeros. Only a power sequence fills it with 0 to 4.
TEST_F(PowerTest, DirectRailCallsOnAFreshObjectHandItsZeroIdentifiers) {
    EXPECT_EQ(o.PowerOn(0), 1);
    EXPECT_EQ(o.PowerOff(0), 0);
    EXPECT_EQ(trace(), (Lines{
        "Zorv_SetSensorPower(board0, [0,0,0,0,0], [1200,2800,1800,0,0], [10,10,10,10,10], 5)",
        "Zorv_SetSensorPower(board0, [0,0,0,0,0], [0,0,0,0,0], [10,10,10,10,10], 5)",
    }));
    // A power sequence fills the table; direct calls hand it on from then on.
    o.SetPower(0, 0);
    ZorvSim_ClearTrace();
    o.PowerOff(0);
    EXPECT_EQ(trace(), Lines{kRailsOff});
}

TEST_F(PowerTest, GetPowerPinFillsOnlyTheCallersTable) {
    // The sixth element is a guard: it must still be 9 after the call, which shows that only five
    // identifiers are written.
    unsigned pins[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(o.GetPowerPin(pins), 1);
    EXPECT_EQ(std::vector<unsigned>(pins, pins + 6), (std::vector<unsigned>{0, 1, 2, 3, 4, 9}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(o.powerPins[i], 0u);
    EXPECT_EQ(ZorvSim_CallCount(nullptr), 0);
}

TEST_F(PowerTest, PlainExportActsOnTheLibraryObject) {
    // Slot 2 holds board 1, so board1 in the trace proves that the slot is looked up and not used
    // as the board number.
    ASSERT_EQ(CV_OpenDevice("ZorvSim-1", 2), 0);
    ZorvSim_ClearTrace();
    EXPECT_EQ(CV_SetPower(2, 1), 1);
    Lines got = trace();
    ASSERT_EQ(got.size(), 8u);
    for (const std::string& line : got) EXPECT_NE(line.find("(board1, "), std::string::npos) << line;
    EXPECT_EQ(got[7], "Zorv_SetSensorClock(board1, 240)");
}

}  // namespace
