// The ZorvDLL object: construction, its controller, and copy assignment.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ZorvDLL.h"
#include "library/members.h"
#include "support/sim_fixture.h"

using zorvtest::SimTest;
using zorvtest::traceOf;

namespace {

bool allZero(const unsigned* a, unsigned n) { return std::all_of(a, a + n, [](unsigned v) { return v == 0; }); }

class ObjectTest : public SimTest {};

TEST_F(ObjectTest, ConstructionSetsTheDocumentedDefaults) {
    ZorvDLL o;
    EXPECT_NE(o.controller, nullptr);
    for (void* c : o.clients) EXPECT_EQ(c, nullptr);
    EXPECT_EQ(o.iniPath, nullptr);
    EXPECT_EQ(o.slaveId, 106);
    EXPECT_EQ(o.lanes, 2);
    EXPECT_EQ(o.mipiFreq, 800);
    EXPECT_EQ(o.mipiOption, 1);
    for (int v : {o.width, o.height, o.mode, o.type, o.outFormat, o.timeout, o.pin, o.port}) EXPECT_EQ(v, 0);
    EXPECT_EQ(o.regCapacity, 4096u);
    EXPECT_EQ(o.regCount, 0u);
    EXPECT_EQ(o.expCount, 0u);
    EXPECT_EQ(o.gainCount, 0u);
    ASSERT_TRUE(o.regAddr && o.regValue && o.regAux && o.powerPins);
    ASSERT_TRUE(o.expAddr && o.expValue && o.gainAddr && o.gainValue);
    EXPECT_TRUE(allZero(o.regAddr, 4096));
    EXPECT_TRUE(allZero(o.regValue, 4096));
    EXPECT_TRUE(allZero(o.regAux, 4096));
    EXPECT_TRUE(allZero(o.powerPins, 5));
    const auto* s = reinterpret_cast<const unsigned char*>(&o.summary);
    EXPECT_TRUE(std::all_of(s, s + sizeof o.summary, [](unsigned char b) { return b == 0; }));
}

TEST_F(ObjectTest, EachObjectObtainsAndReleasesItsOwnControllerOnce) {
    int live = ZorvSim_LiveControllers();
    {
        ZorvDLL o;
        EXPECT_EQ(ZorvSim_LiveControllers(), live + 1);
        EXPECT_EQ(ZorvSim_CallCount("Zorv_GetDeviceController"), 1);
        EXPECT_EQ(ZorvSim_CallCount("Zorv_DestroyDeviceController"), 0);
    }
    EXPECT_EQ(ZorvSim_LiveControllers(), live);
    auto destroys = traceOf("Zorv_DestroyDeviceController");
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_NE(destroys[0].find("ctl"), std::string::npos) << destroys[0];
}

TEST_F(ObjectTest, CopyAssignmentSharesControllerSlotsAndLists) {
    ZorvDLL a;
    ZorvDLL b;
    b.width = 640;
    b.summary.width = 640;
    a = b;
    EXPECT_EQ(a.controller, b.controller);
    EXPECT_EQ(a.regAddr, b.regAddr);
    EXPECT_EQ(a.regValue, b.regValue);
    EXPECT_EQ(a.regAux, b.regAux);
    EXPECT_EQ(a.expAddr, b.expAddr);
    EXPECT_EQ(a.gainValue, b.gainValue);
    EXPECT_EQ(a.powerPins, b.powerPins);
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.summary.width, 640);
    a.regAddr[7] = 0x1234;
    EXPECT_EQ(b.regAddr[7], 0x1234u);
}

std::size_t offsetIn(const ZorvDLL& o, const void* member) {
    return static_cast<std::size_t>(static_cast<const unsigned char*>(member) -
                                    reinterpret_cast<const unsigned char*>(&o));
}

// The table names every public member: laid end to end in declaration order
// they fill the object up to its private part, so a member left out of the
// table (and so out of copy assignment) shows as a gap.
TEST_F(ObjectTest, MemberTableCoversEveryPublicMember) {
    ZorvDLL o;
    std::size_t next = 0;
    zorv::members::forEach([&](const auto& m) {
        EXPECT_EQ(offsetIn(o, &(o.*m.ptr)), next) << m.name << " is not where the table's previous member ends";
        next = offsetIn(o, &(o.*m.ptr)) + sizeof(o.*m.ptr);
    });
    EXPECT_EQ(next, offsetIn(o, &o.summary) + sizeof o.summary);
    EXPECT_EQ(sizeof(ZorvDLL) - next, sizeof(void*)) << "only the sharing pointer follows the table's members";
}

// Every member of the table gets bytes of its own in the source; after the
// assignment the target holds each member's bytes.
TEST_F(ObjectTest, CopyAssignmentCopiesEveryMember) {
    ZorvDLL a;
    ZorvDLL b;
    std::vector<unsigned char> saved(sizeof b);
    std::memcpy(saved.data(), static_cast<void*>(&b), sizeof b);
    unsigned char next = 1;
    zorv::members::forEach([&](const auto& m) {
        auto* bytes = reinterpret_cast<unsigned char*>(&(b.*m.ptr));
        for (std::size_t i = 0; i < sizeof(b.*m.ptr); ++i) bytes[i] = next++;
    });
    a = b;
    zorv::members::forEach([&](const auto& m) {
        EXPECT_EQ(std::memcmp(&(a.*m.ptr), &(b.*m.ptr), sizeof(a.*m.ptr)), 0) << m.name;
    });
    // Back to b's own values, so the shared storage is released as it was made.
    zorv::members::forEach([&](const auto& m) {
        std::memcpy(&(b.*m.ptr), saved.data() + offsetIn(b, &(b.*m.ptr)), sizeof(b.*m.ptr));
        zorv::members::copy(m, a, b);
    });
}

TEST_F(ObjectTest, CopyAssignmentReleasesEachControllerExactlyOnce) {
    int live = ZorvSim_LiveControllers();
    {
        ZorvDLL a;
        {
            ZorvDLL b;
            a = b;  // a's own controller has no other user: released now
            EXPECT_EQ(ZorvSim_LiveControllers(), live + 1);
            a = b;  // again: nothing changes hands
            a = a;
            EXPECT_EQ(ZorvSim_LiveControllers(), live + 1);
        }
        // b is gone but a still uses the shared controller and lists.
        EXPECT_EQ(ZorvSim_LiveControllers(), live + 1);
        a.regValue[4095] = 1;
        EXPECT_EQ(ZorvSim_CallCount("Zorv_DestroyDeviceController"), 1);
    }
    EXPECT_EQ(ZorvSim_LiveControllers(), live);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_DestroyDeviceController"), 2);
    for (const auto& line : traceOf("Zorv_DestroyDeviceController"))
        EXPECT_EQ(line.find("bad"), std::string::npos) << line;
}

TEST_F(ObjectTest, ControllerThatStoresNothingLeavesNullAndIsNeverHandedOn) {
    ZorvSim_SetControllerStoresNothing(1);
    ZorvDLL o;
    EXPECT_EQ(o.controller, nullptr);
    char* names[4];
    int count = 4;
    ZorvSim_ClearTrace();
    EXPECT_EQ(o.EnumerateDevice(names, &count), CV_E_ARGUMENT);
    EXPECT_EQ(o.OpenDevice("ZorvSim-0", 0), CV_E_ARGUMENT);
    EXPECT_EQ(ZorvSim_CallCount(nullptr), 0);
}


}  // namespace
