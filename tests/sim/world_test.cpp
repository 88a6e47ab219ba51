// The simulated world around the sensors: frame pacing and the
// configuration file.
#include <climits>
#include <cmath>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ZorvSdk.h"
#include "sim/bench.h"
#include "support/temp_dir.h"

using namespace zorvtest;

namespace {

// Fixture for frame timing: a manually driven clock and one board brought up, with the reference
// values from which each test works out expected times. The tests measure relative to `start`, so
// the absolute clock value does not matter.
class PacingTest : public SimTest {
protected:
    void SetUp() override {
        // The base set-up resets the world, so it has to run before the clock mode and the board
        // are set up here.
        SimTest::SetUp();
        ZorvSim_SetManualClock(1);
        ZorvSim_AdvanceClock(1000000);
        client = Bench().bringUp();
        // Read after the bring-up, so that any clock time it takes is not counted as frame time.
        // The period also has to wait for the bring-up, because it depends on the sensor clock.
        start = ZorvSim_ClockNow();
        period = ZorvSim_FramePeriod(0);
    }
    void* client = nullptr;
    long long start = 0;
    double period = 0;
    // The clock reading once `frames` periods have passed since `start`, in microseconds. It
    // rounds up because a frame is not complete before its full period: with a period of 33333.33,
    // at(1) is start + 33334 and at(2) is start + 66667.
    long long at(double frames) const { return start + static_cast<long long>(std::ceil(frames * period)); }
};

TEST_F(PacingTest, DefaultTimingGivesThirtyFramesASecond) {
    EXPECT_NEAR(period, 1e6 / 30, 0.01);
    // The sensor clock is given in tenths of a MHz, so 120 is 12 MHz. The period follows the clock
    // at once, without another bring-up: it doubles to about 66667 microseconds.
    Zorv_SetSensorClock(client, 120);
    EXPECT_NEAR(ZorvSim_FramePeriod(0), 2e6 / 30, 0.01);
}

TEST_F(PacingTest, OffByDefault) {
    // Without pacing each grab hands out the next frame number straight away, and the manual clock
    // does not move.
    for (unsigned n = 0; n < 3; ++n) EXPECT_EQ(stamp(grab(client, 64, 8).words), n);
    EXPECT_EQ(ZorvSim_ClockNow(), start);
}

TEST_F(PacingTest, GrabWaitsForTheNextFrameAndSkipsMissedOnes) {
    // Frames are counted from `start`: frame k is complete at at(k + 1), so the first grab moves
    // the clock on by one period and returns frame 0.
    ZorvSim_SetPacing(1);
    EXPECT_EQ(stamp(grab(client, 64, 8).words), 0u);
    EXPECT_EQ(ZorvSim_ClockNow(), at(1));
    EXPECT_EQ(stamp(grab(client, 64, 8).words), 1u);
    EXPECT_EQ(ZorvSim_ClockNow(), at(2));
    // A caller three and a half frames late gets the newest complete frame.
    ZorvSim_AdvanceClock(static_cast<long long>(3.5 * period));
    // The clock stood at 2 periods and is now at about 5.5. Frame 4 was complete at 5, so it is
    // returned and frames 2 and 3 are never seen. The next grab waits for frame 5, complete at 6.
    EXPECT_EQ(stamp(grab(client, 64, 8).words), 4u);
    EXPECT_EQ(stamp(grab(client, 64, 8).words), 5u);
    EXPECT_EQ(ZorvSim_ClockNow(), at(6));
}

class ConfigTest : public SimTest {
protected:
    void TearDown() override {
        // A reset keeps the loaded configuration and applies it again, so the reset in the base
        // class is not enough: without this call the file's boards would carry over into the next
        // test.
        ZorvSim_LoadConfig(nullptr);
        SimTest::TearDown();
    }
    TempDir dir;
};

// The names of the boards as a user of the SDK finds them, through enumeration rather than the
// simulator's own calls.
std::vector<std::string> boardNames() {
    void* controller = nullptr;
    Zorv_GetDeviceController(&controller);
    char* names[ZORVSIM_MAX_BOARDS] = {};
    // Goes in as the room in `names` and comes back as the number of boards found.
    int count = ZORVSIM_MAX_BOARDS;
    Zorv_EnumerateDevice(controller, names, &count);
    // Copied into strings before the controller is destroyed, so the result does not depend on how
    // long the SDK's pointers stay valid.
    std::vector<std::string> out(names, names + count);
    Zorv_DestroyDeviceController(controller);
    return out;
}

TEST_F(ConfigTest, BoardsLimitsPacingAndFaultsComeFromTheFile) {
    std::string path = dir.write("world.json", R"({
        "sensor": {"slave": 16, "avdd": [2700, 2900], "mclk": [12, 24]},
        "boards": ["Bench-A", {"name": "Bench-B", "sensor": {"slave": 17, "pin": 5}}],
        "pacing": true,
        "faults": [{"function": "Zorv_GrabFrame", "how": "next", "n": 1, "result": -77}]
    })");
    ASSERT_EQ(ZorvSim_LoadConfig(path.c_str()), 0) << ZorvSim_ConfigError();
    for (int pass = 0; pass < 2; ++pass) {   // and once more after a reset
        EXPECT_EQ(boardNames(), (std::vector<std::string>{"Bench-A", "Bench-B"}));
        ZorvSimSensorLimits a{}, b{};
        ASSERT_EQ(ZorvSim_GetSensorLimits(0, &a), 0);
        ASSERT_EQ(ZorvSim_GetSensorLimits(1, &b), 0);
        // Board 0 has no sensor entry of its own and takes the file's shared one. Limits the file
        // leaves out keep their defaults, such as pin 3 and the lower limit of rail 0 (dvdd); rail
        // 1 is avdd.
        EXPECT_EQ(a.slave, 16);
        EXPECT_EQ(a.pin, 3);
        EXPECT_EQ(a.railMin[1], 2700);
        EXPECT_EQ(a.railMax[1], 2900);
        EXPECT_EQ(a.railMin[0], 1140);
        // The file gives the clock in MHz and the limits hold tenths: 12 becomes 120, 24 becomes
        // 240.
        EXPECT_EQ(a.clockMin, 120u);
        EXPECT_EQ(a.clockMax, 240u);
        // Board 1 overrides only the slave and the pin; its avdd range still comes from the shared
        // entry.
        EXPECT_EQ(b.slave, 17);
        EXPECT_EQ(b.pin, 5);
        EXPECT_EQ(b.railMin[1], 2700);

        unsigned long long status = 0;
        unsigned char byte = 0;
        // The fault covers one call. The second grab reaches the board, which was never powered,
        // and gets the ordinary refusal. On the second pass -77 comes back again, so the reset
        // arms the fault anew.
        EXPECT_EQ(Zorv_GrabFrame(ZorvSim_ClientOf(0), &byte, 1, &status), -77);
        EXPECT_EQ(Zorv_GrabFrame(ZorvSim_ClientOf(0), &byte, 1, &status), ZORVSIM_E_NO_POWER);
        ZorvSim_Reset();
    }
    ASSERT_EQ(ZorvSim_LoadConfig(nullptr), 0);
    // A null path drops the file and brings back the two default boards.
    EXPECT_EQ(boardNames(), (std::vector<std::string>{"ZorvSim-0", "ZorvSim-1"}));
}

// A plain number in place of the list gives that many boards, named by their index.
TEST_F(ConfigTest, CountOfBoardsWithDefaultNames) {
    ASSERT_EQ(ZorvSim_LoadConfig(dir.write("three.json", R"({"boards": 3})").c_str()), 0);
    EXPECT_EQ(boardNames(), (std::vector<std::string>{"ZorvSim-0", "ZorvSim-1", "ZorvSim-2"}));
}

TEST_F(ConfigTest, RejectedFilesLeaveTheWorldAsItWas) {
    struct Case {
        const char* what;
        const char* text;   // null: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"not JSON", "{\"boards\": 3"},
        {"misspelt key", R"({"board": 3})"},
        {"misspelt sensor key", R"({"sensor": {"slaveId": 3}})"},
        {"too many boards", R"({"boards": 17})"},
        {"slave beyond 7 bits", R"({"sensor": {"slave": 200}})"},
        {"reversed range", R"({"sensor": {"dvdd": [1300, 1100]}})"},
        {"names twice", R"({"boards": ["A", "A"]})"},
        {"unknown function", R"({"faults": [{"function": "Zorv_Nothing"}]})"},
        {"pacing as a number", R"({"pacing": 1})"},
        {"misspelt module key", R"({"module": {"read_noise": 2}})"},
        {"unknown scene", R"({"module": {"scene": "moon"}})"},
        {"misspelt variation key", R"({"module": {"variation": {"color_percent": 2}}})"},
        {"variation as a number", R"({"module": {"variation": 3}})"},
        {"serial too long", R"({"boards": [{"name": "A", "module": {"serial": "ZM1080-0000000001"}}]})"},
    };
    // One board is neither the default count of two nor a count asked for by the cases, so a count
    // of 1 afterwards shows that a refused file was neither applied in part nor answered by a
    // return to the defaults.
    ZorvSim_SetBoards(1, nullptr);
    for (const Case& c : cases) {
        // Each case overwrites bad.json, while absent.json is never written, so that path leads to
        // nothing.
        std::string path = c.text ? dir.write("bad.json", c.text) : dir.file("absent.json");
        EXPECT_EQ(ZorvSim_LoadConfig(path.c_str()), ZORVSIM_E_CONFIG) << c.what;
        EXPECT_STRNE(ZorvSim_ConfigError(), "") << c.what;
        EXPECT_EQ(ZorvSim_BoardCount(), 1) << c.what;
    }
}

// The message has to name the full path to the key, with the board or fault index where there is
// one, then the value and the allowed range. Values just past a bound, such as 1000.5 for mclk,
// are tried beside huge ones that no integer type holds.
TEST_F(ConfigTest, NumbersBeyondTheirFieldAreRefusedByKey) {
    struct Case {
        const char* text;
        const char* key;      // named in the error
        const char* message;  // what follows the key: whole numbers shown as integers
    } cases[] = {
        {R"({"sensor": {"dvdd": [0, 3000000000]}})", "sensor.dvdd", "3000000000 outside -2147483648..2147483647"},
        {R"({"sensor": {"avdd": [-3000000000, 2900]}})", "sensor.avdd", "-3000000000 outside -2147483648..2147483647"},
        {R"({"sensor": {"dovdd": [1e300, 1e300]}})", "sensor.dovdd", "1e+300 outside -2147483648..2147483647"},
        {R"({"sensor": {"mipiFreq": [80, 1e10]}})", "sensor.mipiFreq", "10000000000 outside -2147483648..2147483647"},
        {R"({"sensor": {"mclk": [6, 1e300]}})", "sensor.mclk", "1e+300 outside 0..1000"},
        {R"({"sensor": {"mclk": [6, 1000.5]}})", "sensor.mclk", "1000.5 outside 0..1000"},
        {R"({"sensor": {"mclk": [-0.5, 24]}})", "sensor.mclk", "-0.5 outside 0..1000"},
        {R"({"sensor": {"pin": 18446744073709551615}})", "sensor.pin", "18446744073709551615 outside 0..65535"},
        {R"({"boards": [{"name": "A", "sensor": {"dvdd": [1100, 2147483648]}}]})", "boards[0].sensor.dvdd",
         "2147483648 outside -2147483648..2147483647"},
        {R"({"faults": [{"function": "Zorv_GrabFrame", "n": 9223372036854775808}]})", "faults[0].n",
         "9223372036854775808 outside 0..2147483647"},
        {R"({"boards": 18446744073709551615})", "boards", "18446744073709551615 outside 0..16"},
        {R"({"module": {"k_dn_per_e": 0}})", "module.k_dn_per_e", "0 outside 0.0001..100"},
        {R"({"boards": [{"name": "A", "module": {"qe": {"B": 1.5}}}]})", "boards[0].module.qe.B", "1.5 outside 0..1"},
        {R"({"module": {"defect_counts": {"hot": -1}}})", "module.defect_counts.hot", "-1 outside 0..100000"},
        {R"({"module": {"variation": {"colour_percent": 25}}})", "module.variation.colour_percent", "25 outside 0..20"},
        {R"({"module": {"variation": {"center_px": -1}}})", "module.variation.center_px", "-1 outside 0..500"},
        {R"({"module": {"variation": {"falloff_percent": 101}}})", "module.variation.falloff_percent", "101 outside 0..100"},
        {R"({"module": {"variation": {"focus_codes": 1024}}})", "module.variation.focus_codes", "1024 outside 0..1023"},
        {R"({"module": {"variation": {"defect_percent": 100.5}}})", "module.variation.defect_percent", "100.5 outside 0..100"},
        {R"({"module": {"shading": {"channel_center_y": {"B": -2}}}})", "module.shading.channel_center_y.B",
         "-2 outside 0..100000"},
    };
    ZorvSim_SetBoards(1, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZorvSim_LoadConfig(dir.write("big.json", c.text).c_str()), ZORVSIM_E_CONFIG);
        std::string error = ZorvSim_ConfigError();
        // Only a part of the message is compared, so text around the key and the range is free to
        // change.
        EXPECT_NE(error.find(std::string(c.key) + ": " + c.message), std::string::npos) << error;
        EXPECT_EQ(ZorvSim_BoardCount(), 1);
    }
    // The widest values that fit are taken as they are.
    ASSERT_EQ(ZorvSim_LoadConfig(dir.write("wide.json", R"({"sensor": {"dvdd": [-2147483648, 2147483647]}})").c_str()), 0)
        << ZorvSim_ConfigError();
    ZorvSimSensorLimits l{};
    ASSERT_EQ(ZorvSim_GetSensorLimits(0, &l), 0);
    EXPECT_EQ(l.railMin[0], INT_MIN);
    EXPECT_EQ(l.railMax[0], INT_MAX);
}

// Every list of the configuration has a bound, named with the list: a
// file of 100 000 blemishes would take the host minutes to build.
TEST_F(ConfigTest, ListsBeyondTheirBoundAreRefusedByKey) {
    // Builds a JSON list of n copies of `entry`: times("x", 3) gives [x, x, x]. The separator goes
    // before every entry but the first, since JSON allows no trailing comma.
    auto times = [](const std::string& entry, int n) {
        std::string list = "[";
        for (int i = 0; i < n; ++i) list += (i ? ", " : "") + entry;
        return list + "]";
    };
    const std::string blemish = R"({"x": 10, "y": 10, "diameter_px": 4, "depth": 0.5})";
    const std::string fault = R"({"function": "Zorv_GrabFrame"})";
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {R"({"module": {"blemishes": )" + times(blemish, 100000) + "}}", "module.blemishes: a list of 100000, at most 64"},
        {R"({"module": {"blemishes": )" + times(blemish, 65) + "}}", "module.blemishes: a list of 65, at most 64"},
        {R"({"boards": [{"name": "A", "module": {"blemishes": )" + times(blemish, 65) + "}}]}",
         "boards[0].module.blemishes: a list of 65, at most 64"},
        {R"({"faults": )" + times(fault, 65) + "}", "faults: a list of 65, at most 64"},
        {R"({"boards": )" + times(R"("B")", 17) + "}", "boards: a list of 17, at most 16"},
    };
    ZorvSim_SetBoards(1, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(ZorvSim_LoadConfig(dir.write("long.json", c.text).c_str()), ZORVSIM_E_CONFIG);
        // The stated length is that of the whole list, 100000 or 65, not the position at which the
        // bound was passed.
        EXPECT_NE(std::string(ZorvSim_ConfigError()).find(c.says), std::string::npos) << ZorvSim_ConfigError();
        EXPECT_EQ(ZorvSim_BoardCount(), 1);
    }
    // At the bound, taken.
    EXPECT_EQ(ZorvSim_LoadConfig(dir.write("full.json", R"({"module": {"blemishes": )" + times(blemish, 64) +
                                                             R"(}, "faults": )" + times(fault, 64) + "}")
                                     .c_str()),
              0)
        << ZorvSim_ConfigError();
}

#ifndef _WIN32
// Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
// here, so a loader that simply opened the path would hang this test instead of failing it.
TEST_F(ConfigTest, FifoIsRefusedWithoutWaitingForAWriter) {
    std::string fifo = dir.file("world.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ZorvSim_LoadConfig(fifo.c_str()), ZORVSIM_E_CONFIG);
    EXPECT_NE(std::string(ZorvSim_ConfigError()).find("not a regular file"), std::string::npos)
        << ZorvSim_ConfigError();
    EXPECT_EQ(ZorvSim_LoadConfig(dir.path().string().c_str()), ZORVSIM_E_CONFIG);  // a folder
    EXPECT_NE(std::string(ZorvSim_ConfigError()).find("not a regular file"), std::string::npos)
        << ZorvSim_ConfigError();
}
#endif

}  // namespace

// Each traced call gets what it returned, scripted results and refusals
// included; a cleared trace starts over.
TEST_F(SimTest, TraceKeepsEveryResult) {
    void* client = ZorvSim_ClientOf(0);
    // The trace is indexed from 0 below, so it has to be empty before the first call. Scripting a
    // result adds no line of its own, as the size of 4 shows.
    ZorvSim_ClearTrace();
    // Applies to the next call only: the first clock setting returns -9 and the identical second
    // one returns 0.
    ZorvSim_Script("Zorv_SetSensorClock", ZORVSIM_NEXT, 1, -9);
    int value = 0;
    // Calls in a braced list run from left to right, so entry i here belongs to trace line i.
    const int results[] = {
        Zorv_SetSensorClock(client, 240),
        Zorv_SetSensorClock(client, 240),
        Zorv_ReadSingleI2c(client, 106, 400, 3, 0x1000, &value),
        Zorv_ResetDevice(nullptr),
    };
    const int expected[] = {-9, 0, -21, -1};
    ASSERT_EQ(ZorvSim_TraceSize(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(ZorvSim_TraceLine(i));
        // A value none of the calls returns, so an output left unwritten shows up in the
        // comparison.
        int r = 12345;
        EXPECT_EQ(ZorvSim_TraceResult(i, &r), 1);
        EXPECT_EQ(r, expected[i]);
        EXPECT_EQ(r, results[i]);
    }
    int r = 0;
    // The lines are 0 to 3, so index 4 is refused with 0, as is a null output pointer for a line
    // that exists.
    EXPECT_EQ(ZorvSim_TraceResult(4, &r), 0);
    EXPECT_EQ(ZorvSim_TraceResult(0, nullptr), 0);
    ZorvSim_ClearTrace();
    EXPECT_EQ(ZorvSim_TraceResult(0, &r), 0);
    EXPECT_NE(std::string(ZorvSim_Version()), "");
}
