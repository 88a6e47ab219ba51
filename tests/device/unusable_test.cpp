// Every export, with each unusable argument: the documented result and not a
// single board call. Its own program, so that in a fresh process slot 2 of
// the library object is known never to have been bound.
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

using zorvtest::SimTest;
using zorvtest::TempDir;

namespace {

// One call with its expected result. Calls are stored first and run later in a single loop, so
// whatever a stored call refers to must live until that loop ends.
struct Case {
    std::string what;
    std::function<int()> call;
    int expected;
};

constexpr int kBound = 0;    // bound in the library object and in `o`
constexpr int kUnbound = 2;  // never bound in either

// Slots run from 0 to 3: -1 and 4 lie just outside, the two extremes catch overflow in index
// arithmetic, and kUnbound is in range but holds no client.
const int kSignedIndices[] = {-1, 4, INT_MIN, INT_MAX, kUnbound};
// As a signed int, 0xFFFFFFFF would be -1 and 0x80000000 would be INT_MIN, so a check made after
// such a conversion needs a lower bound as well as an upper one.
const unsigned kUnsignedIndices[] = {4u, 0xFFFFFFFFu, 0x80000000u, kUnbound};

class UnusableTest : public SimTest {};

TEST_F(UnusableTest, EveryExportRefusesWithoutABoardCall) {
    ZorvDLL o;
    // Slot 0 is bound in both objects so that, in the null-pointer cases that name it, the refusal
    // must come from the pointer and not from the slot. No case closes slot 0, so this holds to
    // the end.
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", kBound), 0);
    ASSERT_EQ(CV_OpenDevice("ZorvSim-1", kBound), 0);
    // A frame of 4 x 4 matches the size of 16 passed to GrabFrame, so the size gives no other
    // ground for refusing.
    o.width = 4;
    o.height = 4;
    TempDir dir;
    const std::string raw = dir.file("never.raw");
    const char* path = raw.c_str();
    // The prefix has no folder, so a frame saved by mistake would land in the working directory,
    // where the check at the end looks for it.
    char prefix[] = "frame";
    unsigned char buffer[64] = {};
    char* names[4];
    int count = 4;
    int value = 0;

    // The failure value differs by export: 0 where 1 means success, CV_E_ARGUMENT where 0 does,
    // and -1 for SaveImage. CV_GetConfig returns nothing, so its lambda supplies the 0 and the
    // case checks only that it returns without a board call.
    std::vector<Case> cases = {
        // Null pointers (constructor, destructor, copy assignment and
        // SetSensorConfig take nothing that could be unusable).
        {"InitIniFile null", [&] { return o.InitIniFile(nullptr); }, 0},
        {"GetParaList null", [&] { return o.GetParaList(nullptr); }, 0},
        {"CV_InitIniFile null", [&] { return CV_InitIniFile(nullptr); }, 0},
        {"CV_SetSensorConfig null", [&] { return CV_SetSensorConfig(nullptr); }, 0},
        {"CV_GetConfig null", [&] { CV_GetConfig(nullptr); return 0; }, 0},
        {"EnumerateDevice null names", [&] { return o.EnumerateDevice(nullptr, &count); }, CV_E_ARGUMENT},
        {"EnumerateDevice null count", [&] { return o.EnumerateDevice(names, nullptr); }, CV_E_ARGUMENT},
        {"CV_EnumerateDevice null names", [&] { return CV_EnumerateDevice(nullptr, &count); }, CV_E_ARGUMENT},
        {"CV_EnumerateDevice null count", [&] { return CV_EnumerateDevice(names, nullptr); }, CV_E_ARGUMENT},
        {"OpenDevice null name", [&] { return o.OpenDevice(nullptr, 1); }, CV_E_ARGUMENT},
        {"CV_OpenDevice null name", [&] { return CV_OpenDevice(nullptr, 1); }, CV_E_ARGUMENT},
        {"GetPowerPin null", [&] { return o.GetPowerPin(nullptr); }, 0},
        {"GrabFrame null buffer", [&] { return o.GrabFrame(nullptr, 16, kBound); }, 0},
        {"GrabFrame null buffer, size 0", [&] { return o.GrabFrame(nullptr, 0, kBound); }, 0},
        {"CV_GrabFrame null buffer", [&] { return CV_GrabFrame(nullptr, 16, kBound); }, 0},
        {"SaveImage null prefix", [&] { return o.SaveImage(nullptr, 1, kBound); }, -1},
        {"CV_SaveImage null prefix", [&] { return CV_SaveImage(nullptr, 1, kBound); }, -1},
        {"SaveRawFile null path", [&] { return o.SaveRawFile(nullptr, buffer, 4, 4); }, 0},
        {"SaveRawFile null buffer", [&] { return o.SaveRawFile(path, nullptr, 4, 4); }, 0},
        {"CV_SaveRawFile null path", [&] { return CV_SaveRawFile(nullptr, buffer, 4, 4); }, 0},
        {"CV_SaveRawFile null buffer", [&] { return CV_SaveRawFile(path, nullptr, 4, 4); }, 0},
        {"CV_ReadSensorReg null value", [&] { return CV_ReadSensorReg(1, 2, nullptr, 0, kBound); }, CV_E_ARGUMENT},
    };

    // Operations on a slot: through the caller's object and through the CV_
    // function (either may be missing), each with every unusable index.
    struct SlotOp {
        std::string name;
        // Either one may be empty, and an empty std::function must be skipped, since calling it
        // throws.
        std::function<int(int)> method, function;
        int expected;
        bool bindsUnbound = false;  // binding is what an unbound slot is for
    };
    // PowerOn and PowerOff have no plain counterpart here, and GetCurrent has no method, so those
    // places hold nullptr. PowerOff expects CV_E_ARGUMENT where PowerOn expects 0, because it
    // hands back a code and not a 1 or 0.
    const SlotOp slotOps[] = {
        {"OpenDevice", [&](int i) { return o.OpenDevice("ZorvSim-0", i); },
         [](int i) { return CV_OpenDevice("ZorvSim-0", i); }, CV_E_ARGUMENT, true},
        {"CloseDevice", [&](int i) { return o.CloseDevice("ZorvSim-0", i); },
         [](int i) { return CV_CloseDevice("ZorvSim-0", i); }, CV_E_ARGUMENT},
        {"SetPower on", [&](int i) { return o.SetPower(i, 1); }, [](int i) { return CV_SetPower(i, 1); }, 0},
        {"SetPower off", [&](int i) { return o.SetPower(i, 0); }, [](int i) { return CV_SetPower(i, 0); }, 0},
        {"PowerOn", [&](int i) { return o.PowerOn(i); }, nullptr, 0},
        {"PowerOff", [&](int i) { return o.PowerOff(i); }, nullptr, CV_E_ARGUMENT},
        {"OpenCamera", [&](int i) { return o.OpenCamera(i); }, [](int i) { return CV_OpenCamera(i); }, 0},
        {"CloseCamera", [&](int i) { return o.CloseCamera(i); }, [](int i) { return CV_CloseCamera(i); }, 0},
        {"GetCurrent", nullptr, [&](int i) { return CV_GetCurrent(&value, &value, &value, 1, i); }, CV_E_ARGUMENT},
        {"GrabFrame", [&](int i) { return o.GrabFrame(buffer, 16, i); },
         [&](int i) { return CV_GrabFrame(buffer, 16, i); }, 0},
        {"SaveImage", [&](int i) { return o.SaveImage(prefix, 1, i); },
         [&](int i) { return CV_SaveImage(prefix, 1, i); }, -1},
    };
    for (const SlotOp& op : slotOps)
        for (int i : kSignedIndices) {
            // Opening slot 2 would succeed and bind it, and the later cases that rely on it being
            // unbound would then reach a board.
            if (op.bindsUnbound && i == kUnbound) continue;
            const std::string at = " " + std::to_string(i);
            // The operation is captured by reference, which holds because slotOps lives until the
            // test ends. The index is copied, as the loop variable is gone by the time the case
            // runs.
            if (op.method) cases.push_back({op.name + at, [&op, i] { return op.method(i); }, op.expected});
            if (op.function) cases.push_back({"CV_" + op.name + at, [&op, i] { return op.function(i); }, op.expected});
        }
    // The register calls take the index unsigned.
    for (unsigned i : kUnsignedIndices) {
        const std::string at = " " + std::to_string(i);
        cases.push_back({"CV_ReadSensorReg" + at, [&, i] { return CV_ReadSensorReg(1, 2, &value, 0, i); }, CV_E_ARGUMENT});
        cases.push_back({"CV_WriteSensorReg" + at, [&, i] { return CV_WriteSensorReg(1, 2, 3, 0, i); }, CV_E_ARGUMENT});
    }

    for (const Case& c : cases) {
        // Clearing before each call makes the count below belong to this case alone, and also
        // drops what the two opens above may have traced.
        ZorvSim_ClearTrace();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(ZorvSim_CallCount(nullptr), 0) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(raw));
    EXPECT_FALSE(std::filesystem::exists(prefix + std::string("000000.raw")));
    // Refused opens must not leave a client behind. Slot 0 is left out because it was bound on
    // purpose.
    for (void* client : {o.clients[1], o.clients[2], o.clients[3]}) EXPECT_EQ(client, nullptr);
}

}  // namespace
