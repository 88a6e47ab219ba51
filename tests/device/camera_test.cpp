// Camera start and stop: the whole call sequence, argument by argument.
#include <string>
#include <vector>

#include "device/board_fixture.h"
#include "support/temp_dir.h"

using zorvtest::BoardTest;
using zorvtest::powerDownCalls;
using zorvtest::powerUpCalls;
using zorvtest::initialSensor;
using zorvtest::TempDir;
using zorvtest::trace;
using zorvtest::traceOf;
using Lines = std::vector<std::string>;

namespace {

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CameraTest : public BoardTest {};

// The functions that a camera start calls. A stop uses four of them: GPIO, clock, power and video
// control.
const char* const kStartCalls[] = {"Zorv_SetSensorGpioPinLevel", "Zorv_SetSensorClock", "Zorv_SetSensorPower",
                                   "Zorv_SetFrameParam", "Zorv_SetMipiParam", "Zorv_SetGrabTimeout",
                                   "Zorv_SetSensorInterface", "Zorv_WriteDiscreteI2c", "Zorv_VideoControl"};

// Every call is answered 0 except those a test scripts otherwise.
void boardTakesEveryCall() {
    for (const char* fn : kStartCalls) ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, 0);
}

// With no settings loaded, the register list is empty, yet the write call is still made, with a
// count of 0.
TEST_F(CameraTest, StartOnConstructionValues) {
    EXPECT_EQ(o.OpenCamera(0), 1);
    EXPECT_EQ(trace(), concat(powerUpCalls(0, "[1200,2800,1800,0,0]", 240), {
        "Zorv_SetFrameParam(board0, 0, 0, 0, 0, 0)",
        "Zorv_SetMipiParam(board0, 2, 800, 1)",
        "Zorv_SetGrabTimeout(board0, 0)",
        "Zorv_SetSensorInterface(board0, 0)",
        "Zorv_WriteDiscreteI2c(board0, 106, 400, 0, [], [], [], 0)",
        "Zorv_VideoControl(board0, 1)",
    }));
}

// The settings all differ from one another, so a swapped argument shows up in the trace. Numbers
// under [Sensor] are read as decimal, while the list entries are hexadecimal: 3001,0A becomes
// 0x3001 and 0xa. The [Exposure_ParaList] entry must not appear in the write made at start.
const char kSettings[] =
    "[Sensor]\n"
    "SlaveID=54\n"
    "width=640\n"
    "height=480\n"
    "Lanes=4\n"
    "MipiFreq=912\n"
    "type=2\n"
    "pin=5\n"
    "mode=1\n"
    "outformat=7\n"
    "port=3\n"
    "timeout=80\n"
    "mclk=27\n"
    "avdd=2700\n"
    "dovdd=1750\n"
    "dvdd=1100\n"
    "[ParaList]\n"
    "3000,01\n"
    "3001,0A\n"
    "0100,01\n"
    "[Exposure_ParaList]\n"
    "3500,10\n";

TEST_F(CameraTest, StartOnASettingsFileWritesTheWholeMainListInOneCall) {
    TempDir dir;
    std::string path = dir.write("sensor.ini", kSettings);
    ASSERT_EQ(o.InitIniFile(path.data()), 1);
    // A scripted call only traces its arguments, so the result does not depend on how the
    // simulated board would take these values.
    boardTakesEveryCall();
    ZorvSim_ClearTrace();
    EXPECT_EQ(o.OpenCamera(0), 1);
    // The file's rails and clock reach the power-up too: dvdd, avdd and dovdd lead the voltages in
    // that order, and an mclk of 27 becomes 270.
    EXPECT_EQ(trace(), concat(powerUpCalls(5, "[1100,2700,1750,0,0]", 270), {
        // type is handed first and last
        "Zorv_SetFrameParam(board0, 2, 7, 640, 480, 2)",
        "Zorv_SetMipiParam(board0, 4, 912, 1)",
        "Zorv_SetGrabTimeout(board0, 80)",
        "Zorv_SetSensorInterface(board0, 3)",
        "Zorv_WriteDiscreteI2c(board0, 54, 400, 1, [0x3000,0x3001,0x100], [0x1,0xa,0x1], "
        "[0x0,0x0,0x0], 3)",
        "Zorv_VideoControl(board0, 1)",
    }));
}

// Loading an empty file is not the same as loading none: type, timeout and mode become 1, 50 and
// 3, where a fresh object hands on 0 for each.
TEST_F(CameraTest, StartOnAFileOfDefaultsAndTheRateInForce) {
    TempDir dir;
    std::string path = dir.write("empty.ini", "");
    ASSERT_EQ(o.InitIniFile(path.data()), 1);
    SENSOR s = initialSensor();
    // The I2C rate comes from the SENSOR record at the time of the start. It is set after the load
    // so that 100 is the value in force.
    s.i2cRate = 100;
    o.SetSensorConfig(s);
    ZorvSim_ClearTrace();
    o.OpenCamera(0);
    EXPECT_EQ(traceOf("Zorv_SetFrameParam"), Lines{"Zorv_SetFrameParam(board0, 1, 0, 0, 0, 1)"});
    EXPECT_EQ(traceOf("Zorv_WriteDiscreteI2c"),
              Lines{"Zorv_WriteDiscreteI2c(board0, 106, 100, 3, [], [], [], 0)"});
    EXPECT_EQ(traceOf("Zorv_SetGrabTimeout"), Lines{"Zorv_SetGrabTimeout(board0, 50)"});
}

TEST_F(CameraTest, StopIsPowerDownThenVideoOff) {
    o.pin = 0x20009;
    EXPECT_EQ(o.CloseCamera(0), 1);
    EXPECT_EQ(trace(), concat(powerDownCalls(9), {"Zorv_VideoControl(board0, 0)"}));
    // The power-down inside the stop fills the object's rail table with 0 to 4.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(o.powerPins[i], static_cast<unsigned>(i));
}

// No scripts are set here, so the simulated board keeps real state. Each start writes the single
// register once, which makes two written in all, and the second start works on the binding that
// the stop left in place.
TEST_F(CameraTest, StartStopStartNeedsNoNewBinding) {
    o.regAddr[0] = 0x12;
    o.regValue[0] = 0x34;
    o.regCount = 1;
    o.OpenCamera(0);
    o.CloseCamera(0);
    o.OpenCamera(0);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_WriteDiscreteI2c"), 2);
    ZorvSimBoardState s;
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    EXPECT_EQ(s.video, 1);
    EXPECT_EQ(s.clock, 240u);
    EXPECT_EQ(s.registersWritten, 2u);
    EXPECT_EQ(s.voltages[0], 1200);
}

TEST_F(CameraTest, FailingBoardCallsDoNotStopTheSequence) {
    for (const char* fn : kStartCalls)
        ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, -3);
    EXPECT_EQ(o.OpenCamera(0), 0);
    EXPECT_EQ(o.CloseCamera(0), 0);
    // A start makes 14 calls: 8 for the power-up, which includes its leading power-down, then 6
    // for frame, MIPI, timeout, interface, registers and video. A stop makes 4 for the power-down
    // and 1 for video.
    EXPECT_EQ(ZorvSim_CallCount(nullptr), 14 + 5);
}

// One refused call, wherever it comes, makes start (or stop) report 0 after
// the whole sequence; with none refused both report 1.
TEST_F(CameraTest, AnyRefusedCallMakesTheResultZero) {
    // The index n runs on from the start into the stop. A start makes four GPIO calls (0 to 3),
    // two clock calls and two power calls (0 and 1 each), so GPIO call 4, clock call 2 and power
    // call 2 are the first that belong to the stop, and only its result drops to 0.
    const struct {
        const char* fn;
        int n;  // the n-th call of fn (from 0) is refused
        int start, stop;
    } cases[] = {
        {nullptr, 0, 1, 1},
        {"Zorv_SetSensorGpioPinLevel", 0, 0, 1}, {"Zorv_SetSensorGpioPinLevel", 3, 0, 1},
        {"Zorv_SetSensorGpioPinLevel", 4, 1, 0}, {"Zorv_SetSensorClock", 1, 0, 1},
        {"Zorv_SetSensorClock", 2, 1, 0},        {"Zorv_SetSensorPower", 0, 0, 1},
        {"Zorv_SetSensorPower", 1, 0, 1},        {"Zorv_SetSensorPower", 2, 1, 0},
        {"Zorv_SetFrameParam", 0, 0, 1},         {"Zorv_SetMipiParam", 0, 0, 1},
        {"Zorv_SetGrabTimeout", 0, 0, 1},        {"Zorv_SetSensorInterface", 0, 0, 1},
        {"Zorv_WriteDiscreteI2c", 0, 0, 1},      {"Zorv_VideoControl", 0, 0, 1},
        {"Zorv_VideoControl", 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn ? c.fn : "none");
        ZorvSim_ClearScripts();
        ZorvSim_ClearTrace();
        boardTakesEveryCall();
        if (c.fn) {  // newest script first: n calls taken, then one refused
            // For GPIO with n = 3, the script added last accepts calls 0 to 2, this one refuses
            // call 3, and the standing script accepts the rest. With n = 0 nothing may go in front
            // of the refusal.
            ZorvSim_Script(c.fn, ZORVSIM_NEXT, 1, -3);
            if (c.n > 0) ZorvSim_Script(c.fn, ZORVSIM_NEXT, c.n, 0);
        }
        EXPECT_EQ(o.OpenCamera(0), c.start) << c.n;
        EXPECT_EQ(o.CloseCamera(0), c.stop) << c.n;
        EXPECT_EQ(ZorvSim_CallCount(nullptr), 14 + 5) << c.n;
    }
}

// The fixture's own object holds board 0, so finding board1 in every line shows that the plain
// functions work on a separate object with its own slots.
TEST_F(CameraTest, PlainExportsActOnTheLibraryObject) {
    ASSERT_EQ(CV_OpenDevice("ZorvSim-1", 1), 0);
    ZorvSim_ClearTrace();
    EXPECT_EQ(CV_OpenCamera(1), 1);
    EXPECT_EQ(CV_CloseCamera(1), 1);
    Lines got = trace();
    ASSERT_EQ(got.size(), 14u + 5u);
    for (const std::string& line : got) EXPECT_NE(line.find("(board1, "), std::string::npos) << line;
    // Index 13 is the last of the start's 14 calls, so the video goes on only after everything
    // else is set.
    EXPECT_EQ(got[13], "Zorv_VideoControl(board1, 1)");
    EXPECT_EQ(got.back(), "Zorv_VideoControl(board1, 0)");
}

}  // namespace
