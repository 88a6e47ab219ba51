// The virtual sensor on a simulated board: its register file and the frames
// it produces. How the board's rails, lines, bus and receiver reach it is in
// wiring.h. Register map and pixel formulas: sim/README.md.
#ifndef ZORV_SIM_SENSOR_H
#define ZORV_SIM_SENSOR_H

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/otp.h"
#include "sim/physics/model.h"
#include "sim/zorvsim.h"

namespace zorvsim {

ZorvSimSensorLimits defaultLimits();

// Registers the model acts on (all 8 bits wide, 16-bit addresses).
namespace reg {
constexpr unsigned kChipIdHi = 0x1000;
constexpr unsigned kChipIdLo = 0x1001;
constexpr unsigned kRevision = 0x1002;
constexpr unsigned kOtpSerial = 0x1010;   // 16 bytes, the module's serial
constexpr unsigned kOtpSerialBytes = 16;
constexpr unsigned kFrameCountHi = 0x1004;
constexpr unsigned kFrameCountLo = 0x1005;
constexpr unsigned kStream = 0x2000;
constexpr unsigned kSoftReset = 0x2001;
constexpr unsigned kPllPrediv = 0x2100;
constexpr unsigned kPllMultHi = 0x2101;
constexpr unsigned kPllMultLo = 0x2102;
constexpr unsigned kPllPostdiv = 0x2103;
constexpr unsigned kWidthHi = 0x2200;
constexpr unsigned kHeightHi = 0x2202;
constexpr unsigned kLineLengthHi = 0x2204;
constexpr unsigned kFrameLengthHi = 0x2206;
constexpr unsigned kExposureHi = 0x3000;
constexpr unsigned kGain = 0x3002;
constexpr unsigned kBlackLevelHi = 0x3010;
constexpr unsigned kFocusHi = 0x3020;
constexpr unsigned kPattern = 0x4000;
constexpr unsigned kNoiseSeed = 0x4001;
constexpr unsigned kStamp = 0x4002;
}  // namespace reg

constexpr unsigned kChipId = 0x5A19;

enum Pattern : unsigned { kFlat = 0, kBars = 1, kGradient = 2, kNoise = 3 };

// Words at the start of every frame that carry its counter, 8 bits each,
// least significant first.
constexpr int kStampWords = 4;

class Sensor {
public:
    explicit Sensor(const ZorvSimSensorLimits& limits, const physics::Module& module = {});

    ZorvSimSensorLimits limits;
    physics::Model model;   // the module: pixel array, lens and light

    static bool exists(unsigned address);
    static bool writable(unsigned address);
    unsigned read(unsigned address) const;                  // address must exist
    // The simulator's clock in microseconds.
    using Clock = std::function<long long()>;
    // Must be writable. Starting the stream prepares the module's frames
    // first, so that its first frame is due one period after the write.
    void write(unsigned address, unsigned value, const Clock& now);

    // Lost power or held in reset: registers back to their defaults.
    void powerDown();

    otp::Port otp;                 // the one-time memory's registers
    bool configured = false;       // a register write reached it since it woke
    long long streamStartUs = 0;   // when the stream register was last set
    long long lastFrame = -1;      // counter of the last frame delivered

    bool streaming() const { return (read(reg::kStream) & 1u) != 0; }
    unsigned outputWidth() const { return word(reg::kWidthHi); }
    unsigned outputHeight() const { return word(reg::kHeightHi); }
    // 0 when the clock is off.
    double framePeriodUs(unsigned clock) const;
    // What the registers and the master clock (0.1 MHz units) set for the next frame.
    physics::Readout readout(int width, int height, unsigned clock) const;

    // Writes frame `counter` of width x height 16-bit words into out: the
    // physics of the module, or a digital pattern prepared once per change of
    // the registers it depends on.
    void render(unsigned char* out, int width, int height, unsigned counter, unsigned clock);

private:
    struct PatternKey {
        unsigned pattern = ~0u, exposure = 0, gain = 0, black = 0, seed = 0;
        int width = 0, height = 0;
        bool operator==(const PatternKey& o) const {
            return pattern == o.pattern && exposure == o.exposure && gain == o.gain &&
                   black == o.black && seed == o.seed && width == o.width && height == o.height;
        }
    };

    unsigned word(unsigned hi) const { return read(hi) << 8 | read(hi + 1); }
    double pixelClockMHz(unsigned clock) const;
    void stamp(unsigned char* out, std::size_t bytes, unsigned counter) const;
    PatternKey currentKey(int width, int height) const;
    void prepare(const PatternKey& key);

    std::vector<std::uint8_t> values_;   // by register index
    PatternKey cached_;
    std::vector<unsigned char> frame_;   // prepared pattern, little-endian words
};

}  // namespace zorvsim

#endif
