// No exception leaves the library: every class method and CV_ function is
// run with its first allocation failing, then its second, and so on, until
// it completes with none failed. Each run must return one of its results.
// This program links the library's core, so the failing operator new of
// support/failing_new.h is the one the library's code calls on every system.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "library/object.h"
#include "settings/settings.h"
#include "support/failing_new.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace {

struct Case {
    const char* what;
    std::function<int()> call;
    std::vector<int> results;  // any of these when an allocation failed
    int success;               // when none did
};

class AllocationFailure : public zorvtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ZorvSim_SetTracing(0);  // the board keeps no trace that would allocate
        // Every board call succeeds: a result other than success comes from memory alone.
        for (const char* fn : {"Zorv_SetSensorGpioPinLevel", "Zorv_SetSensorClock", "Zorv_SetSensorPower",
                               "Zorv_SetFrameParam", "Zorv_SetMipiParam", "Zorv_SetGrabTimeout",
                               "Zorv_SetSensorInterface", "Zorv_WriteDiscreteI2c", "Zorv_VideoControl",
                               "Zorv_GrabFrame", "Zorv_ReadSingleI2c", "Zorv_WriteSingleI2c", "Zorv_GetCurrent"})
            ZorvSim_Script(fn, ZORVSIM_ALWAYS, 0, 0);
        // A line longer than any buffer the readers start with.
        std::string text = "[Sensor]\nwidth=8\nheight=4\nSlaveID=0x36\n; " + std::string(5000, 'x') +
                           "\n[ParaList]\n0x0100,0x01\n0x3000," + std::string(3000, '0') +
                           "1\n[Exposure_ParaList]\n1,2\n[Gain_ParaList]\n3,4\n";
        settings = dir.write("sensor.ini", text);
        prefix = dir.file("p");
        raw = dir.file("raw.bin");
        ASSERT_EQ(o.OpenDevice("ZorvSim-0", 0), 0);
        ASSERT_EQ(CV_OpenDevice("ZorvSim-0", 0), 0);
    }
    void TearDown() override {
        ZorvSim_SetTracing(1);
        SimTest::TearDown();
    }

    // Runs `c` with the k-th allocation failing for k = 1, 2, ... until a run
    // makes fewer than k allocations.
    void failEachInTurn(const Case& c) {
        SCOPED_TRACE(c.what);
        for (long k = 1;; ++k) {
            zorvtest::failAllocation(k);
            int result = c.call();
            bool failed = zorvtest::disarm() >= k;
            if (!failed) {
                EXPECT_EQ(result, c.success) << "no allocation failed";
                return;
            }
            bool known = false;
            for (int r : c.results) known = known || r == result;
            EXPECT_TRUE(known) << "allocation " << k << " failed: result " << result;
            ASSERT_LT(k, 100000) << "does not end";
        }
    }

    zorvtest::TempDir dir;
    std::string settings, prefix, raw;
    ZorvDLL o;
    unsigned char buffer[64] = {};
};

TEST_F(AllocationFailure, SettingsReadersReportItAsAFileNotRead) {
    const Case cases[] = {
        {"InitIniFile", [&] { return o.InitIniFile(settings.data()); }, {0, 1}, 1},
        {"GetParaList", [&] { return o.GetParaList(settings.data()); }, {0, 1}, 1},
        {"CV_InitIniFile", [&] { return CV_InitIniFile(settings.data()); }, {0, 1}, 1},
    };
    for (const Case& c : cases) failEachInTurn(c);
    // And afterwards the object still reads its file whole.
    EXPECT_EQ(o.InitIniFile(settings.data()), 1);
    EXPECT_EQ(o.width, 8);
    EXPECT_EQ(o.regCount, 2u);
    EXPECT_EQ(o.regValue[1], 1u);
}

// Construction has no result: it must not throw, and an object built short
// of memory refuses what it cannot do and releases what it holds.
TEST_F(AllocationFailure, ObjectsBuiltAndCopiedShortOfMemory) {
    auto other = std::make_unique<ZorvDLL>();
    const Case cases[] = {
        {"construction", [&] {
             ZorvDLL built;
             int powered = built.SetPower(0, 1);
             return built.controller ? 1 : powered;  // no controller: no slot either, SetPower 0
         }, {0, 1}, 1},
        {"copy assignment", [&] {
             ZorvDLL target;
             target = *other;
             return target.controller == other->controller ? 1 : 0;
         }, {0, 1}, 1},
    };
    for (const Case& c : cases) failEachInTurn(c);
    EXPECT_EQ(ZorvSim_LiveControllers(), 2 + 1);  // o, the library object, other
}

TEST_F(AllocationFailure, BoardOperationsAndFiles) {
    o.width = 8;
    o.height = 4;
    char* names[4] = {};
    int count = 4;
    unsigned int pins[5];
    int value = 0;
    int a = 0, b = 0, c = 0;
    SENSOR record = {};
    CONFIG_SUMMARY summary = {};
    const Case cases[] = {
        {"EnumerateDevice", [&] { count = 4; return o.EnumerateDevice(names, &count); }, {}, 1},
        {"CV_EnumerateDevice", [&] { count = 4; return CV_EnumerateDevice(names, &count); }, {}, 1},
        {"OpenDevice", [&] { return o.OpenDevice("ZorvSim-0", 0); }, {}, 0},
        {"CV_OpenDevice", [&] { return CV_OpenDevice("ZorvSim-0", 0); }, {}, 0},
        {"SetSensorConfig", [&] { return o.SetSensorConfig(zorv::settings::kLoadRecord); }, {}, 1},
        {"CV_SetSensorConfig", [&] { record = zorv::settings::kLoadRecord; return CV_SetSensorConfig(&record); }, {}, 1},
        {"CV_GetConfig", [&] { CV_GetConfig(&summary); return 1; }, {}, 1},
        {"CV_Display", [&] { return CV_Display(0, 2); }, {}, 2},
        {"SetPower", [&] { return o.SetPower(0, 1); }, {}, 1},
        {"CV_SetPower", [&] { return CV_SetPower(0, 0); }, {}, 1},
        {"PowerOn", [&] { return o.PowerOn(0); }, {}, 1},
        {"PowerOff", [&] { return o.PowerOff(0); }, {}, 0},
        {"GetPowerPin", [&] { return o.GetPowerPin(pins); }, {}, 1},
        {"OpenCamera", [&] { return o.OpenCamera(0); }, {0, 1}, 1},
        {"CV_OpenCamera", [&] { return CV_OpenCamera(0); }, {0, 1}, 1},
        {"CloseCamera", [&] { return o.CloseCamera(0); }, {0, 1}, 1},
        {"CV_CloseCamera", [&] { return CV_CloseCamera(0); }, {0, 1}, 1},
        {"CV_ReadSensorReg", [&] { return CV_ReadSensorReg(0x36, 0x10, &value, 1, 0u); }, {}, 0},
        {"CV_WriteSensorReg", [&] { return CV_WriteSensorReg(0x36, 0x10, 1, 1, 0u); }, {}, 0},
        {"CV_GetCurrent", [&] { return CV_GetCurrent(&a, &b, &c, 3, 0); }, {}, 0},
        {"GrabFrame", [&] { return o.GrabFrame(buffer, 64, 0); }, {}, 1},
        {"CV_GrabFrame", [&] { return CV_GrabFrame(buffer, 64, 0); }, {}, 1},
        {"SaveImage", [&] { return o.SaveImage(prefix.data(), 2, 0); }, {-1}, 1},
        {"CV_SaveImage", [&] { return CV_SaveImage(prefix.data(), 2, 0); }, {-1}, 1},
        {"SaveRawFile", [&] { return o.SaveRawFile(raw.c_str(), buffer, 8, 8); }, {0}, 1},
        {"CV_SaveRawFile", [&] { return CV_SaveRawFile(raw.c_str(), buffer, 8, 8); }, {0}, 1},
        {"CloseDevice", [&] { return o.CloseDevice("ZorvSim-0", 0); }, {}, 0},
        {"CV_CloseDevice", [&] { return CV_CloseDevice("ZorvSim-0", 0); }, {}, 0},
    };
    for (const Case& k : cases) failEachInTurn(k);
}

}  // namespace
