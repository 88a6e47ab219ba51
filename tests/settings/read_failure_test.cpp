// A settings file whose read fails partway (memory runs out at a long line
// after the pairs) is a file not read: InitIniFile keeps nothing of it and
// GetParaList leaves the lists as they were. Each allocation fails in turn.
#include <gtest/gtest.h>

#include <string>

#include "ZorvDLL.h"
#include "settings/list_helpers.h"
#include "settings/settings.h"
#include "support/failing_new.h"
#include "support/temp_dir.h"

namespace {

using settingstest::Pairs;

// Pairs, then a line longer than the readers' block, then one more pair.
std::string partlyReadable() {
    std::string text = "[Sensor]\nwidth=8\nheight=4\navdd=3000\n[ParaList]\n";
    for (unsigned i = 0; i < 318; ++i) text += std::to_string(i) + "," + std::to_string(i + 1) + "\n";
    text += "; " + std::string(200000, 'x') + "\n0x0100,0x01\n[Exposure_ParaList]\n5,6\n";
    return text;
}

class ReadFailure : public ::testing::Test {
protected:
    void SetUp() override {
        earlier = dir.write("earlier.ini", "[Sensor]\nwidth=2\n[ParaList]\n0x10,0x20\n[Exposure_ParaList]\n1,2\n");
        settings = dir.write("sensor.ini", partlyReadable());
    }

    // Runs `call` with the k-th allocation failing for k = 1, 2, ... until a
    // run makes fewer than k allocations; `check(result)` after each.
    template <typename Call, typename Check>
    void failEachInTurn(Call call, Check check) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            ASSERT_EQ(o.InitIniFile(earlier.data()), 1);
            zorvtest::failAllocation(k);
            int result = call();
            bool failed = zorvtest::disarm() >= k;
            check(result);
            if (!failed) {
                EXPECT_EQ(result, 1) << "no allocation failed";
                return;
            }
            ASSERT_LT(k, 10000) << "does not end";
        }
    }

    zorvtest::TempDir dir;
    std::string earlier, settings;
    ZorvDLL o;
};

TEST_F(ReadFailure, GetParaListLeavesTheListsAsTheyWere) {
    failEachInTurn([&] { return o.GetParaList(settings.data()); }, [&](int result) {
        if (result == 1) {
            EXPECT_EQ(o.regCount, 319u);
            EXPECT_EQ(settingstest::exposureList(o), (Pairs{{5, 6}}));
        } else {
            EXPECT_EQ(settingstest::mainList(o), (Pairs{{0x10, 0x20}}));
            EXPECT_EQ(settingstest::exposureList(o), (Pairs{{1, 2}}));
        }
    });
}

TEST_F(ReadFailure, InitIniFileKeepsNothingOfTheFile) {
    failEachInTurn([&] { return o.InitIniFile(settings.data()); }, [&](int result) {
        if (result == 1) {
            EXPECT_EQ(o.width, 8);
            EXPECT_EQ(o.regCount, 319u);
            EXPECT_EQ(zorv::sensorSettings.avdd, 3000);
        } else {
            EXPECT_EQ(o.width, 0);
            EXPECT_EQ(o.height, 0);
            EXPECT_EQ(o.type, 1);  // the key's default, as for a missing file
            EXPECT_EQ(o.regCount, 0u);
            EXPECT_EQ(zorv::sensorSettings.avdd, 2800);
            EXPECT_EQ(settingstest::exposureList(o), (Pairs{{1, 2}}));
        }
    });
}

// A list line of many megabytes is read in pieces: no allocation near its
// size is made, and with every allocation over 1 MB failing the file reads
// as it does with none failing.
TEST_F(ReadFailure, ALongListLineNeedsNoLargeAllocation) {
    const std::string spaces(24u << 20, ' ');
    std::string text = "[Sensor]\nwidth=8\nheight=4\n[ParaList]\n0x10," + spaces + "-5\n" + spaces + "0x20 , 0x30\n" +
                       "; " + spaces + "\n[Exposure_ParaList]\n5,6\n";
    const std::string path = dir.write("long.ini", text);
    text.clear();
    text.shrink_to_fit();
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "allocations over 1 MB fail" : "no allocation fails");
        ASSERT_EQ(o.InitIniFile(earlier.data()), 1);
        if (limited) zorvtest::failAllocationsOver(1u << 20);
        int result = o.InitIniFile(const_cast<char*>(path.c_str()));
        zorvtest::disarm();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(o.width, 8);
        EXPECT_EQ(settingstest::mainList(o), (Pairs{{0x10, 0xFFFFFFFBu}, {0x20, 0x30}}));
        EXPECT_EQ(settingstest::exposureList(o), (Pairs{{5, 6}}));
    }
}

}  // namespace
