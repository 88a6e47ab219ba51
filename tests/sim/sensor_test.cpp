// The virtual sensor through the board library's calls: what it needs to
// stream, the frames it delivers, and how levels follow its registers.
#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "ZorvSdk.h"
#include "sim/bench.h"

using namespace zorvtest;

namespace {

// Eight columns to each of the eight colour bars, and 1024 bytes to a frame.
constexpr int kW = 64, kH = 8;
// Ten-bit levels: black sits at 64, which leaves 959 steps up to full scale.
constexpr unsigned kBlack = 64, kMax = 1023;

class SensorTest : public SimTest {};

// Every streaming condition, unmet one at a time.
struct BlockerCase {
    const char* what;
    // Applied to a default bench before it is brought up, so a case differs from a working setup
    // only by this change.
    std::function<void(Bench&)> change;
    int code;
};

// Voltages are in millivolts, with dvdd at index 0, avdd at 1, dovdd at 2 and the unused rails at
// 3 and 4. The clock counts tenths of a MHz, so 59 is 5.9 MHz. The last row expects code 0: it
// changes something that must not stop the stream.
const BlockerCase kBlockers[] = {
    {"dvdd off", [](Bench& b) { b.voltages[0] = 0; }, ZORVSIM_E_NO_POWER},
    {"dovdd off", [](Bench& b) { b.voltages[2] = 0; }, ZORVSIM_E_NO_POWER},
    {"avdd at 1.8 V", [](Bench& b) { b.voltages[1] = 1800; }, ZORVSIM_E_VOLTAGE},
    {"dvdd just above its rating", [](Bench& b) { b.voltages[0] = 1261; }, ZORVSIM_E_VOLTAGE},
    {"clock off", [](Bench& b) { b.clock = 0; }, ZORVSIM_E_CLOCK},
    {"clock 30 MHz", [](Bench& b) { b.clock = 300; }, ZORVSIM_E_CLOCK},
    {"clock 5.9 MHz", [](Bench& b) { b.clock = 59; }, ZORVSIM_E_CLOCK},
    {"line 0x80 low", [](Bench& b) { b.fixedLevel = 0; }, ZORVSIM_E_RESET_LINE},
    {"pin low", [](Bench& b) { b.pinLevel = 0; }, ZORVSIM_E_PIN_LINE},
    {"another pin driven", [](Bench& b) { b.pin = 4; }, ZORVSIM_E_PIN_LINE},
    {"no frame parameters", [](Bench& b) { b.frame = false; }, ZORVSIM_E_FRAME_PARAM},
    {"height 0", [](Bench& b) { b.height = 0; }, ZORVSIM_E_FRAME_PARAM},
    {"frame narrower than the sensor's", [](Bench& b) { b.width = 32; }, ZORVSIM_E_FRAME_SIZE},
    {"no MIPI parameters", [](Bench& b) { b.mipi = false; }, ZORVSIM_E_MIPI},
    {"three lanes", [](Bench& b) { b.lanes = 3; }, ZORVSIM_E_MIPI},
    {"50 Mbit/s", [](Bench& b) { b.mipiFreq = 50; }, ZORVSIM_E_MIPI},
    {"wrong slave address", [](Bench& b) { b.slave = 54; }, ZORVSIM_E_UNCONFIGURED},
    {"8-bit register addresses", [](Bench& b) { b.mode = 0; }, ZORVSIM_E_UNCONFIGURED},
    {"no stream register", [](Bench& b) { b.registers = sizeRegisters(kW, kH); }, ZORVSIM_E_STANDBY},
    {"video off", [](Bench& b) { b.video = false; }, ZORVSIM_E_VIDEO_OFF},
    {"unused rails at 3.3 V", [](Bench& b) { b.voltages[3] = b.voltages[4] = 3300; }, 0},
};

TEST_F(SensorTest, EachUnmetConditionStopsTheFrameWithItsOwnCode) {
    for (const BlockerCase& c : kBlockers) {
        // Each case starts from a fresh simulator, so that registers, power and lines of the one
        // before cannot hide or cause a blocker.
        ZorvSim_Reset();
        Bench bench;
        c.change(bench);
        void* client = bench.bringUp();
        Grab g = grab(client, kW, kH);
        EXPECT_EQ(g.result, c.code) << c.what;
        // The blocker query must name the same reason as the refused grab.
        EXPECT_EQ(ZorvSim_StreamBlocker(0), c.code) << c.what;
        EXPECT_STRNE(ZorvSim_ErrorText(c.code), "unknown code") << c.what;
        if (c.code != 0) {
            // The buffer must still hold its fill pattern after a refusal; the case that streams
            // is left out, as its words are overwritten.
            EXPECT_TRUE(std::all_of(g.words.begin(), g.words.end(), [](auto w) { return w == 0xBEEF; }))
                << c.what << ": bytes written without a frame";
        }
    }
}

TEST_F(SensorTest, ReportsTheFirstUnmetConditionAsEachIsMet) {
    Bench bench;
    // Three conditions are unmet at once. The clock is reported before standby and standby before
    // video, so putting them right in that order reveals the next one each time.
    bench.clock = 0;
    bench.registers = sizeRegisters(kW, kH);
    bench.video = false;
    void* client = bench.bringUp();
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_CLOCK);
    Zorv_SetSensorClock(client, 240);
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_STANDBY);
    ASSERT_EQ(writeRegister(client, 0x2000, 1), 0);
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_VIDEO_OFF);
    Zorv_VideoControl(client, 1);
    EXPECT_EQ(grab(client, kW, kH).result, 0);
    ZorvSimBoardState s{};
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    EXPECT_EQ(s.streamBlocker, 0);
    EXPECT_EQ(s.lastFrame, 0);
}

TEST_F(SensorTest, FrameCountersRunOnAndRestartWithTheStream) {
    void* client = Bench().bringUp();
    for (unsigned n = 0; n < 3; ++n) {
        Grab g = grab(client, kW, kH);
        ASSERT_EQ(g.result, 0);
        EXPECT_EQ(stamp(g.words), n);
        EXPECT_TRUE(g.tailIntact);
    }
    // The sensor's own count agrees with the three frames delivered.
    EXPECT_EQ(readRegister(client, 0x1005), 3);
    // A refused grab takes no frame from the sensor.
    Zorv_VideoControl(client, 0);
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_VIDEO_OFF);
    Zorv_VideoControl(client, 1);
    // Stamp 3 follows 2 directly: switching video off holds the stream without restarting its
    // counter.
    EXPECT_EQ(stamp(grab(client, kW, kH).words), 3u);

    // Clearing the stream register is different from stopping video: after it is set again the
    // counter begins at 0.
    ASSERT_EQ(writeRegister(client, 0x2000, 0), 0);
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_STANDBY);
    ASSERT_EQ(writeRegister(client, 0x2000, 1), 0);
    EXPECT_EQ(stamp(grab(client, kW, kH).words), 0u);
}

TEST_F(SensorTest, SmallBufferGetsNoByteAndLosesNoFrame) {
    void* client = Bench().bringUp();
    std::vector<unsigned char> buffer(kW * kH * 2, 0xA5);
    unsigned long long status = 0;
    // One byte less than the 1024 of a frame is already refused, as is a length of zero; the exact
    // size is accepted below.
    EXPECT_EQ(Zorv_GrabFrame(client, buffer.data(), kW * kH * 2 - 1, &status), ZORVSIM_E_BUFFER);
    EXPECT_EQ(Zorv_GrabFrame(client, buffer.data(), 0, &status), ZORVSIM_E_BUFFER);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));
    EXPECT_EQ(Zorv_GrabFrame(client, buffer.data(), kW * kH * 2, &status), 0);
    // The first byte is the low byte of the frame stamp. It would read 2 had the two refused grabs
    // each used up a frame.
    EXPECT_EQ(buffer[0], 0) << "first frame after a refused one";
}

TEST_F(SensorTest, StampCanBeSwitchedOff) {
    Bench bench;
    // Width and height are each split over two registers, high byte first; both values fit in the
    // low byte here.
    bench.registers = Bench::withStream({{0x2200, 0}, {0x2201, kW}, {0x2202, 0}, {0x2203, kH},
                                         {0x4002, 0}});
    void* client = bench.bringUp();
    grab(client, kW, kH);
    Grab g = grab(client, kW, kH);   // counter 1, so a stamp would show
    ASSERT_EQ(g.result, 0);
    EXPECT_TRUE(std::all_of(g.words.begin(), g.words.end(), [&](auto w) { return w == g.words[0]; }));
}

// The documented colour bars: eight bars, Bayer RGGB, lit channels at full scale.
std::uint16_t expectedBar(int x, int y, int width) {
    static const int colours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    // Index into a colour's red, green, blue: even rows alternate red and green, odd rows green
    // and blue.
    int channel = y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
    // Integer division places the bar borders, so they also work when the width is not a multiple
    // of eight. At width 100, x = 12 gives 96 / 100 = 0 and x = 13 gives 104 / 100 = 1, so bars
    // are 12 or 13 pixels wide.
    return colours[x * 8 / width][channel] ? kMax : kBlack;
}

// The tests use pattern 0 for the flat field, 1 for colour bars, 2 for the gradient and 3 for
// noise. The stream register is written last, once size, pattern and stamp are set.
Bench withPattern(int pattern, int width = kW, int height = kH) {
    Bench bench;
    bench.width = width;
    bench.height = height;
    bench.registers = sizeRegisters(width, height);
    bench.registers.push_back({0x4000, static_cast<unsigned>(pattern)});
    bench.registers.push_back({0x4002, 0});   // no stamp: every word is pattern
    bench.registers.push_back({0x2000, 1});
    return bench;
}

TEST_F(SensorTest, ColourBarsFollowTheDocumentedLayout) {
    // 64 splits into equal bars, 100 does not.
    for (int width : {64, 100}) {
        ZorvSim_Reset();
        void* client = withPattern(1, width, 4).bringUp();
        Grab g = grab(client, width, 4);
        ASSERT_EQ(g.result, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(g.words[static_cast<std::size_t>(y * width + x)], expectedBar(x, y, width))
                    << "width " << width << " at " << x << "," << y;
    }
}

TEST_F(SensorTest, GradientRisesFromBlackToFullScaleAcrossEachRow) {
    void* client = withPattern(2).bringUp();
    Grab g = grab(client, kW, kH);
    ASSERT_EQ(g.result, 0);
    for (int y = 0; y < kH; ++y) {
        auto row = g.words.begin() + y * kW;
        EXPECT_EQ(row[0], kBlack);
        EXPECT_EQ(row[kW - 1], kMax);
        EXPECT_TRUE(std::is_sorted(row, row + kW));
        // Rows are identical to the first, so the gradient depends on x alone and ignores the
        // Bayer channel.
        EXPECT_TRUE(std::equal(row, row + kW, g.words.begin()));
    }
}

TEST_F(SensorTest, NoiseDiffersFromFrameToFrameAroundMidGrey) {
    void* client = withPattern(3).bringUp();
    Grab a = grab(client, kW, kH), b = grab(client, kW, kH);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_NE(a.words, b.words);
    long sum = 0;
    for (auto w : a.words) {
        // Mid grey is 64 + 479 = 543, and the noise may reach from 479 to 606, 128 possible
        // values.
        ASSERT_GE(w, kBlack + 479 - 64);
        ASSERT_LE(w, kBlack + 479 + 63);
        sum += w;
    }
    EXPECT_NEAR(static_cast<double>(sum) / static_cast<double>(a.words.size()), kBlack + 479, 16);
    std::set<std::uint16_t> distinct(a.words.begin(), a.words.end());
    // Noise that toggled between a few levels could meet the range and mean checks, so a good part
    // of the 128 values must turn up.
    EXPECT_GT(distinct.size(), 50u);
    // The same frame counter after a restart gives the same frame.
    writeRegister(client, 0x2000, 0);
    writeRegister(client, 0x2000, 1);
    // Frame a was the first of its stream, so the first frame after the restart has the same
    // counter and must match word for word.
    EXPECT_EQ(grab(client, kW, kH).words, a.words);
}

TEST_F(SensorTest, LevelsFollowExposureGainAndBlackLevel) {
    struct Case {
        unsigned exposure, gain, black, level;   // level of the flat field
    } cases[] = {
        {1000, 0x10, 64, 64 + 479},            // half of full scale
        {500, 0x10, 64, 64 + 239},             // half the exposure
        {2000, 0x10, 64, 64 + 958},
        {1000, 0x20, 64, 64 + 958},            // twice the gain
        {1000, 0x40, 64, kMax},                // saturates
        {0, 0x10, 64, 64},                     // no light: black level
        {1000, 0x10, 0, 511},
    };
    for (const Case& c : cases) {
        ZorvSim_Reset();
        void* client = withPattern(0).bringUp();
        // Exposure and black level are written as two bytes, hence the trailing 2; gain takes one.
        ASSERT_EQ(writeRegister(client, 0x3000, static_cast<int>(c.exposure), 2), 0);
        ASSERT_EQ(writeRegister(client, 0x3002, static_cast<int>(c.gain)), 0);
        ASSERT_EQ(writeRegister(client, 0x3010, static_cast<int>(c.black), 2), 0);
        Grab g = grab(client, kW, kH);
        ASSERT_EQ(g.result, 0);
        // Any pixel would do here, because the next check requires the whole frame to be equal.
        EXPECT_EQ(g.words[17], c.level) << c.exposure << " lines, gain " << c.gain;
        EXPECT_EQ(std::count(g.words.begin(), g.words.end(), g.words[0]), kW * kH);
    }
}

TEST_F(SensorTest, RegisterChangesBetweenGrabsShowInTheNextFrame) {
    void* client = withPattern(0).bringUp();
    // Word 1 is a green pixel in the top row, inside the first, white bar once the pattern
    // changes.
    EXPECT_EQ(grab(client, kW, kH).words[1], 64 + 479);
    ASSERT_EQ(writeRegister(client, 0x4000, 1), 0);
    EXPECT_EQ(grab(client, kW, kH).words[1], kMax);            // white bar
    ASSERT_EQ(writeRegister(client, 0x3002, 0x08), 0);
    // Gain acts on the test pattern as well: the white bar's 959 steps above black halve to 479.
    EXPECT_EQ(grab(client, kW, kH).words[1], 64 + 479);        // half gain
    ASSERT_EQ(writeRegister(client, 0x4000, 0), 0);
    EXPECT_EQ(grab(client, kW, kH).words[1], 64 + 239);
}

TEST_F(SensorTest, SensorThatLosesPowerForgetsItsRegisters) {
    void* client = withPattern(1).bringUp();
    ASSERT_EQ(grab(client, kW, kH).result, 0);
    // Rails are numbered in the bench's voltage order, so the second call restores 1.2 V, 2.8 V
    // and 1.8 V after all five were at zero.
    unsigned rails[5] = {0, 1, 2, 3, 4};
    int off[5] = {}, on[5] = {1200, 2800, 1800, 0, 0}, companions[5] = {10, 10, 10, 10, 10};
    Zorv_SetSensorPower(client, rails, off, companions, 5);
    Zorv_SetSensorPower(client, rails, on, companions, 5);
    // Supplies are back, but the register list from the bring-up is gone, and the sensor reports
    // that it has not been configured.
    EXPECT_EQ(grab(client, kW, kH).result, ZORVSIM_E_UNCONFIGURED);
    EXPECT_EQ(readRegister(client, 0x4000), 0);
    // The default width 1920 is 0x0780, and this register holds its low byte.
    EXPECT_EQ(readRegister(client, 0x2201), 0x80);   // 1920 again
}

TEST_F(SensorTest, DefaultSensorStreamsFullHd) {
    Bench bench;
    bench.width = 1920;
    bench.height = 1080;
    // Only the stream register is written, so the frame size comes from the sensor's defaults.
    bench.registers = {{0x2000, 1}};
    void* client = bench.bringUp();
    Grab g = grab(client, 1920, 1080);
    EXPECT_EQ(g.result, 0);
    EXPECT_TRUE(g.tailIntact);
}

}  // namespace
