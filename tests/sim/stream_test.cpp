// The example settings files on the virtual sensor, through the library's
// plain exports: what a bench run with the simulated board sees.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "capture/grab.h"
#include "ZorvSdk.h"
#include "support/counting_pause.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

using namespace zorvtest;

namespace {

constexpr int kW = 1920, kH = 1080;
// The braces make the product a std::size_t from the first factor on: 1920 * 1080 * 2 = 4147200
// bytes.
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 2;
// Mode 3 reads one byte at a 16-bit register address; the read-back test uses mode 2 to fetch two
// bytes in one call.
constexpr int kSlave = 106, kMode = 3;

std::string example(const std::string& name) { return readFile(std::string(ZORV_EXAMPLES) + "/" + name); }

// Colour bars as sim/README.md lays them out: eight bars, Bayer RGGB.
std::uint16_t bar(int x, int y) {
    static const int colours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    int channel = y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
    // Each bar is 240 pixels wide at 1920, so x = 239 is still bar 0 and x = 240 starts bar 1.
    return colours[x * 8 / kW][channel] ? 1023 : 64;
}

// Joins two bytes, low byte first. The casts matter where char is signed: a byte such as 0xFF
// would otherwise extend its sign over the upper bits.
std::uint16_t word(const std::string& frame, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(frame[2 * i]) |
                                      static_cast<unsigned char>(frame[2 * i + 1]) << 8);
}

// The frame counter lies in the low bytes of the first four words, least significant first, so the
// loop runs from the last to the first. Low bytes 5, 1, 0, 0 read as 261.
unsigned counter(const std::string& frame) {
    unsigned v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (word(frame, static_cast<std::size_t>(i)) & 0xFFu);
    return v;
}

// First word (after the counter) that differs from the colour bars; -1 if none.
long firstWrongPixel(const std::string& frame) {
    // Starts at word 4, because the counter has overwritten the pattern in the four before it.
    for (std::size_t i = 4; i < frame.size() / 2; ++i) {
        int x = static_cast<int>(i % kW), y = static_cast<int>(i / kW);
        if (word(frame, i) != bar(x, y)) return static_cast<long>(i);
    }
    return -1;
}

class StreamTest : public SimTest {
protected:
    TempDir dir;
    std::string settings;

    // Loads `text` as the settings file and binds board 0 to device index 0.
    void load(const std::string& text) {
        // Kept in a member so that the library can be handed a writable, terminated string.
        settings = dir.write("sensor.ini", text);
        ASSERT_EQ(CV_InitIniFile(settings.data()), 1);
        char* names[4] = {};
        // Room for four names on the way in, the number of devices found on the way out.
        int count = 4;
        ASSERT_EQ(CV_EnumerateDevice(names, &count), 1);
        ASSERT_EQ(count, 2);
        ASSERT_EQ(CV_OpenDevice(names[0], 0), 0);
    }
    std::string prefix() const { return dir.file("img_"); }
    std::string frameFile(int n) const {
        // A name such as img_000000.raw takes 14 characters and the terminator, so 16 bytes are
        // enough for six digits.
        char name[16];
        std::snprintf(name, sizeof name, "img_%06d.raw", n);
        return dir.file(name);
    }
};

TEST_F(StreamTest, ExampleStreamsTenConsecutiveFramesOfColourBars) {
    load(example("sensor-1920x1080.ini"));
    ASSERT_EQ(CV_OpenCamera(0), 1);
    // Checked before saving, so that a start that went wrong is reported with its reason rather
    // than as a failed save.
    EXPECT_EQ(ZorvSim_StreamBlocker(0), 0) << ZorvSim_ErrorText(ZorvSim_StreamBlocker(0));
    ZorvSimBoardState s{};
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    EXPECT_EQ(s.i2cFailedAt, -1) << "register list refused at entry " << s.i2cFailedAt;
    EXPECT_EQ(s.registersAccepted, 318u);

    std::string p = prefix();
    ASSERT_EQ(CV_SaveImage(p.data(), 10, 0), 1);
    // One call per saved frame: a stream that runs needs no retries.
    EXPECT_EQ(ZorvSim_CallCount("Zorv_GrabFrame"), 10);
    for (int n = 0; n < 10; ++n) {
        std::string frame = readFile(frameFile(n));
        ASSERT_EQ(frame.size(), kFrameBytes) << "frame " << n;
        EXPECT_EQ(counter(frame), static_cast<unsigned>(n));
        EXPECT_EQ(firstWrongPixel(frame), -1) << "frame " << n;
    }

    ASSERT_EQ(CV_CloseCamera(0), 1);
    // Closing the camera takes the supplies away, which the blocker shows while the device is
    // still open.
    EXPECT_EQ(ZorvSim_StreamBlocker(0), ZORVSIM_E_NO_POWER);
    ASSERT_EQ(CV_CloseDevice("ZorvSim-0", 0), 0);
}

TEST_F(StreamTest, RegistersReadBackAndRefuseLikeTheSensor) {
    load(example("sensor-1920x1080.ini"));
    ASSERT_EQ(CV_OpenCamera(0), 1);
    int value = -1;
    EXPECT_EQ(CV_ReadSensorReg(kSlave, 0x1000, &value, kMode, 0), 0);
    EXPECT_EQ(value, 0x5A);
    // Two bytes from the same address: 0x5A from 0x1000 comes first, then the 0x19 that follows
    // it.
    EXPECT_EQ(CV_ReadSensorReg(kSlave, 0x1000, &value, 2, 0), 0);
    EXPECT_EQ(value, 0x5A19);
    EXPECT_EQ(CV_ReadSensorReg(kSlave, 0x4000, &value, kMode, 0), 0);
    EXPECT_EQ(value, 1) << "pattern from the register list";

    // Each kind of refusal has its own code: a write to a read-only register, a slave address
    // nobody answers, and a register that does not exist.
    EXPECT_EQ(CV_WriteSensorReg(kSlave, 0x1000, 0x12, kMode, 0), ZORVSIM_E_I2C_READ_ONLY);
    EXPECT_EQ(CV_WriteSensorReg(54, 0x4000, 2, kMode, 0), ZORVSIM_E_I2C_NACK);
    EXPECT_EQ(CV_ReadSensorReg(54, 0x1000, &value, kMode, 0), ZORVSIM_E_I2C_NACK);
    EXPECT_EQ(CV_ReadSensorReg(kSlave, 0x7777, &value, kMode, 0), ZORVSIM_E_I2C_REGISTER);

    // A written register changes the next frame: the gradient, frame 1.
    ASSERT_EQ(CV_WriteSensorReg(kSlave, 0x4000, 2, kMode, 0), 0);
    EXPECT_EQ(CV_ReadSensorReg(kSlave, 0x4000, &value, kMode, 0), 0);
    EXPECT_EQ(value, 2);
    std::vector<unsigned char> buffer(kFrameBytes);
    ASSERT_EQ(CV_GrabFrame(buffer.data(), static_cast<int>(buffer.size()), 0), 1);
    std::string frame(buffer.begin(), buffer.end());
    // This is the first grab since the start, and the register traffic before it, refused or not,
    // takes no frame.
    EXPECT_EQ(counter(frame), 0u);
    // Row 1 is checked because the counter covers the first words of row 0.
    EXPECT_EQ(word(frame, kW), 64);            // row 1 starts black
    EXPECT_EQ(word(frame, 2 * kW - 1), 1023);  // and ends at full scale

    int currents[5] = {}, volts[5] = {}, total = 0;
    EXPECT_EQ(CV_GetCurrent(currents, volts, &total, 5, 0), 0);
    EXPECT_EQ(volts[1], 2800);
    EXPECT_EQ(currents[0], 85000);
    CV_CloseCamera(0);
    EXPECT_EQ(CV_GetCurrent(currents, volts, &total, 5, 0), 0);
    // No supply current is left after the camera is closed, though the query itself still
    // succeeds.
    EXPECT_EQ(total, 0);
}

// Each streaming condition unmet, with a settings file or a board call that
// a bench could produce: no frame, the condition's own code, and SaveImage
// spends its whole retry budget.
struct Unmet {
    // A case breaks the setup in one of two ways: through the settings text it returns, or through
    // a board call made once the camera has started.
    const char* what;
    std::string (*settings)();
    void (*after)(void* client);   // after camera start, or null
    int code;
    int opened;                     // CV_OpenCamera: 0 when the board refused a call of the start
};

std::string replaced(const std::string& from, const std::string& to) {
    std::string text = example("sensor-1920x1080.ini");
    auto at = text.find(from);
    // Changes the first match only. When the text is not found the example comes back unchanged,
    // which the test below catches by comparing the two.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The last number is 0 where the board already refuses a call during the start, such as a wrong
// supply, pin or slave address. It is 1 where the start is accepted and only the frame shows the
// problem.
const Unmet kUnmet[] = {
    {"dvdd off", [] { return replaced("dvdd=1200", "dvdd=0"); }, nullptr, ZORVSIM_E_NO_POWER, 0},
    {"broken/avdd-1800mV.ini", [] { return example("broken/avdd-1800mV.ini"); }, nullptr,
     ZORVSIM_E_VOLTAGE, 0},
    {"30 MHz clock", [] { return replaced("mclk=24", "mclk=30"); }, nullptr, ZORVSIM_E_CLOCK, 1},
    {"line 0x80 dropped", [] { return example("sensor-1920x1080.ini"); },
     [](void* c) { Zorv_SetSensorGpioPinLevel(c, 0x80, 0); }, ZORVSIM_E_RESET_LINE, 1},
    {"pin 4", [] { return replaced("pin=3", "pin=4"); }, nullptr, ZORVSIM_E_PIN_LINE, 0},
    {"width 0", [] { return replaced("width=1920", "width=0"); }, nullptr, ZORVSIM_E_FRAME_PARAM, 1},
    {"three lanes", [] { return replaced("Lanes=2", "Lanes=3"); }, nullptr, ZORVSIM_E_MIPI, 1},
    {"broken/wrong-slave.ini", [] { return example("broken/wrong-slave.ini"); }, nullptr,
     ZORVSIM_E_UNCONFIGURED, 0},
    {"width 1280", [] { return replaced("width=1920", "width=1280"); }, nullptr, ZORVSIM_E_FRAME_SIZE, 1},
    {"broken/no-stream-on.ini", [] { return example("broken/no-stream-on.ini"); }, nullptr,
     ZORVSIM_E_STANDBY, 1},
    {"video off", [] { return example("sensor-1920x1080.ini"); },
     [](void* c) { Zorv_VideoControl(c, 0); }, ZORVSIM_E_VIDEO_OFF, 1},
};

TEST_F(StreamTest, EachUnmetConditionGivesNoFrameAndItsOwnCode) {
    for (const Unmet& c : kUnmet) {
        SCOPED_TRACE(c.what);
        ZorvSim_Reset();
        std::string text = c.settings();
        // A case without a later board call must differ in its settings, or it would be testing
        // the working example. Cases with one use the example as it is.
        if (!c.after) {
            ASSERT_NE(text, example("sensor-1920x1080.ini")) << "variant is the example";
        }
        load(text);
        // The start goes through whole; its result tells whether the board took every call.
        ASSERT_EQ(CV_OpenCamera(0), c.opened);
        // Has to follow the start, which would otherwise set the line or the video state again.
        if (c.after) c.after(ZorvSim_ClientOf(0));
        EXPECT_EQ(ZorvSim_StreamBlocker(0), c.code) << ZorvSim_ErrorText(ZorvSim_StreamBlocker(0));
        std::vector<unsigned char> buffer(kFrameBytes, 0xA5);
        // A refused grab must also leave the caller's buffer untouched, which the 0xA5 fill makes
        // visible.
        EXPECT_EQ(CV_GrabFrame(buffer.data(), static_cast<int>(buffer.size()), 0), 0);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));

        // The series on the same board, its pauses counted instead of slept.
        ZorvSim_ClearTrace();
        CountingPause pause;
        std::string p = prefix();
        // Height is passed before width. The series must give up with -1 after 220 grab calls and
        // 210 pauses, so ten of the calls are not paired with a pause.
        EXPECT_EQ(zorv::capture::saveImage(ZorvSim_ClientOf(0), p.c_str(), 2, kH, kW, pause), -1);
        EXPECT_EQ(ZorvSim_CallCount("Zorv_GrabFrame"), 220);
        EXPECT_EQ(pause.count, 210);
        EXPECT_TRUE(readFile(frameFile(0)).empty());
    }
}

}  // namespace
