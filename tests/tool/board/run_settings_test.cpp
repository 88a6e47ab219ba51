// Registers for one run: --set pairs and values spread over the exposure and
// gain lists' registers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "board/register_list.h"
#include "board/run_settings.h"
#include "support/temp_dir.h"

using namespace zorvcap;

namespace {

// Leaves out the option text and keeps the order, so a comparison also checks which register is
// written first.
std::vector<std::pair<int, int>> pairs(const std::vector<RegisterSetting>& writes) {
    std::vector<std::pair<int, int>> out;
    for (const auto& w : writes) out.emplace_back(w.address, w.value);
    return out;
}

// Gives 0 when f returns normally. An exception of another type than Error is not caught here and
// fails the test.
int statusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.status();
    }
    return 0;
}

}  // namespace

// Mode 3 puts 8 bits into each register, so 1000, which is 0x03E8, goes out as 0x03 to 0x3000 and
// then 0xE8 to 0x3001. Mode 2 puts 16 bits into one.
TEST(RunSettings, ValueSpreadOverTheListsRegistersHighPartFirst) {
    struct Case {
        std::vector<unsigned> registers;
        long long value;
        int mode;
        std::vector<std::pair<int, int>> writes;
    } cases[] = {
        {{0x3000, 0x3001}, 1000, 3, {{0x3000, 0x03}, {0x3001, 0xE8}}},
        {{0x3000, 0x3001}, 0xffff, 3, {{0x3000, 0xff}, {0x3001, 0xff}}},
        {{0x3002}, 0x20, 3, {{0x3002, 0x20}}},
        {{0x3000}, 0x1234, 2, {{0x3000, 0x1234}}},  // 16-bit data
        {{0x10, 0x11, 0x12}, 0x0a0b0c, 3, {{0x10, 0x0a}, {0x11, 0x0b}, {0x12, 0x0c}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(pairs(throughList(c.registers, c.value, c.mode, "--exposure", "[Exposure_ParaList]")), c.writes);
    }
    // 0x100 needs nine bits and the single register holds eight, which is a usage error. With no
    // register listed at all, even the value 1 fails, and the status is then the one for settings.
    EXPECT_EQ(statusOf([] { throughList({0x3002}, 0x100, 3, "--gain 256", "[Gain_ParaList]"); }), kUsage);
    EXPECT_EQ(statusOf([] { throughList({}, 1, 3, "--gain 1", "[Gain_ParaList]"); }), kSettings);
}

TEST(RunSettings, SetPairs) {
    RegisterSetting s = parseRegisterSetting("0x4000=2", 3);
    EXPECT_EQ(s.address, 0x4000);
    EXPECT_EQ(s.value, 2);
    EXPECT_EQ(s.option, "--set 0x4000=2");
    // The mode decides which values fit: 0x1234 is taken with 16-bit data, while 0x100 is refused
    // below with 8-bit data.
    EXPECT_EQ(parseRegisterSetting("0x3000=0x1234", 2).value, 0x1234);
    // Either side may be absent, not a number or too large. 0x10000 is one more than a 16-bit
    // address can hold.
    for (const char* bad : {"0x4000", "=1", "0x4000=", "0x4000=0x100", "0x10000=1", "x=1"})
        EXPECT_EQ(statusOf([&] { parseRegisterSetting(bad, 3); }), kUsage) << bad;
}

TEST(RunSettings, ListsAsTheLibraryReadsThem) {
    zorvtest::TempDir dir;
    std::string path = dir.write("s.ini",
                                 "[Sensor]\nwidth=4\n[ParaList]\n0x2000,1\n[Exposure_ParaList]\n0x3000,0\n"
                                 "0x3001,0\n[Gain_ParaList]\n// gain\n0x3002,0x10\n");
    RunLists lists = readRunLists(path);
    // The entry 0x2000 under [ParaList] must appear in neither list, and the comment line under
    // [Gain_ParaList] must not count as a register.
    EXPECT_EQ(addressesOf(lists.exposure), (std::vector<unsigned>{0x3000, 0x3001}));
    EXPECT_EQ(addressesOf(lists.gain), (std::vector<unsigned>{0x3002}));
}

// One writer for both callers: the command line refuses a number the
// registers cannot hold, the live view clamps it to the largest they can.
TEST(RegisterList, ANumberThatDoesNotFitIsRefusedOrClampedAsTheCallerSays) {
    struct Case {
        std::vector<unsigned> registers;
        int mode;
        std::uint64_t value;
        // An empty optional means that parts() gave no values at all. A clamped number fills the
        // registers: 0x10000 over two 8-bit registers becomes 0xffff, so 0xff and 0xff.
        std::optional<std::vector<unsigned>> refused, clamped;
    } cases[] = {
        {{0x3000, 0x3001}, 3, 0x1234, std::vector<unsigned>{0x12, 0x34}, std::vector<unsigned>{0x12, 0x34}},
        {{0x3000, 0x3001}, 3, 0x10000, std::nullopt, std::vector<unsigned>{0xff, 0xff}},
        {{0x3000}, 1, 0x1ffff, std::nullopt, std::vector<unsigned>{0xffff}},  // 16-bit data
        {{0x3000}, 7, 0x100, std::nullopt, std::vector<unsigned>{0xff}},       // unknown modes write 8 bits
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, ~std::uint64_t{0},  // wider than 64 bits
         std::vector<unsigned>{0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         std::vector<unsigned>{0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Nine 8-bit registers make 72 bits. The first one lies wholly above the 64-bit value and
        // must get 0; shifting a 64-bit number by 64 to find that is undefined in C++.
        const RegisterList list(c.registers, c.mode);
        EXPECT_EQ(list.parts(c.value, TooLarge::Refuse), c.refused);
        EXPECT_EQ(list.parts(c.value, TooLarge::Clamp), c.clamped);
    }
}
