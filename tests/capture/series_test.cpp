// The retry budget of a grab series, on the operation itself: the pauses go
// to a counter, so a spent budget costs no waiting.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/grab.h"
#include "support/counting_pause.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr int kFail = ZORVSIM_E_FAULT;

void framesAlwaysCome() { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_ALWAYS, 0, 0); }
void framesNeverCome() { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_ALWAYS, 0, kFail); }
long grabs() { return ZorvSim_CallCount("Zorv_GrabFrame"); }

Lines filesIn(const fs::path& dir) {
    Lines names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Frames of 4 x 8 pixels (64 bytes) from board 0.
class SeriesTest : public zorvtest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        client = ZorvSim_ClientOf(0);
        ASSERT_NE(client, nullptr);
        prefix = dir.file("p");
    }
    int save(int count) { return zorv::capture::saveImage(client, prefix.c_str(), count, 4, 8, pause); }

    void* client = nullptr;
    zorvtest::TempDir dir;
    std::string prefix;
    zorvtest::CountingPause pause;
};

TEST_F(SeriesTest, FramesThatComeAtOnceCostNoPause) {
    framesAlwaysCome();
    EXPECT_EQ(save(3), 1);
    EXPECT_EQ(grabs(), 3);
    EXPECT_EQ(pause.count, 0);
    EXPECT_EQ(filesIn(dir.path()), (Lines{"p000000.raw", "p000001.raw", "p000002.raw"}));
}

// A frame whose first good attempt is the a-th: every pause is 20 ms, none
// comes before the first attempt of a cycle.
TEST_F(SeriesTest, AFrameIsSavedWheneverItComesWithinItsBudget) {
    const struct {
        long attempt;
        long pauses;
    } cases[] = {
        {1, 0}, {2, 1}, {22, 21},    // last retry of the first cycle
        {23, 21},                    // first attempt of the second cycle
        {67, 63},                    // first attempt of the fourth
        {200, 190}, {220, 210},      // last attempt of the last cycle
    };
    for (const auto& c : cases) {
        ZorvSim_ClearScripts();
        ZorvSim_ClearTrace();
        pause = {};
        framesAlwaysCome();
        ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, static_cast<int>(c.attempt - 1), kFail);
        EXPECT_EQ(save(1), 1) << c.attempt;
        EXPECT_EQ(grabs(), c.attempt);
        EXPECT_EQ(pause.count, c.pauses) << c.attempt;
        EXPECT_EQ(pause.lastMs, c.pauses ? 20u : 0u);
        EXPECT_TRUE(fs::exists(dir.file("p000000.raw"))) << c.attempt;
        fs::remove(dir.file("p000000.raw"));
    }
}

TEST_F(SeriesTest, AFrameThatNeverComesSpendsTheBudgetAndStopsTheSeries) {
    framesNeverCome();
    EXPECT_EQ(save(3), -1);
    EXPECT_EQ(grabs(), 220);
    EXPECT_EQ(pause.count, 210);
    EXPECT_EQ(pause.lastMs, 20u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SeriesTest, GrabsFailingFromTheThirdFrameLeaveTwoFiles) {
    framesNeverCome();
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 2, 0);
    EXPECT_EQ(save(5), -1);
    EXPECT_EQ(grabs(), 2 + 220);
    EXPECT_EQ(pause.count, 210);
    EXPECT_EQ(filesIn(dir.path()), (Lines{"p000000.raw", "p000001.raw"}));
}

}  // namespace
