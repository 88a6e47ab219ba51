/*
 * Keeps a sensor's registers and makes its raw frames from them, as 10-bit values in 16-bit words,
 * low byte first. Register bytes lie in values_, at the slots that the shared register map
 * assigns. Writes change those bytes, and turning the stream on restarts the frame count. Each
 * render reads the registers afresh: an active physics model draws the frame, otherwise it is
 * copied from a cached pattern that prepare rebuilds when currentKey differs. The stamp goes on
 * last, since it overwrites the first pixels.
 */
#include "sim/sensor.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zorvsim {

namespace {

// The kind decides where read finds a value: live counters and the serial are computed, the rest
// come from values_. Only kReadWrite registers, and those port addresses that otp::isWritable
// accepts, count as writable.
enum Access : std::uint8_t { kReadOnly, kReadWrite, kLive, kOtp, kOtpPort };

struct RegisterDef {
    unsigned address;
    std::uint8_t reset;
    Access access;
};

// The register map. Blocks of tuning registers have no modelled effect but
// keep what is written, as on the real part.
std::vector<RegisterDef> buildMap() {
    // Wider values take two registers, the high byte at the lower address: 0x07 and 0x80 make 7 *
    // 256 + 128 = 1920. An address may appear only once, as the index has one slot for each.
    std::vector<RegisterDef> map = {
        {reg::kChipIdHi, kChipId >> 8, kReadOnly},
        {reg::kChipIdLo, kChipId & 0xFF, kReadOnly},
        {reg::kRevision, 0x02, kReadOnly},
        {reg::kFrameCountHi, 0, kLive},
        {reg::kFrameCountLo, 0, kLive},
        {reg::kStream, 0x00, kReadWrite},
        {reg::kSoftReset, 0x00, kReadWrite},
        {reg::kPllPrediv, 4, kReadWrite},
        {reg::kPllMultHi, 0, kReadWrite},
        {reg::kPllMultLo, 99, kReadWrite},
        {reg::kPllPostdiv, 8, kReadWrite},
        {0x2200, 0x07, kReadWrite}, {0x2201, 0x80, kReadWrite},  // width 1920
        {0x2202, 0x04, kReadWrite}, {0x2203, 0x38, kReadWrite},  // height 1080
        {0x2204, 0x08, kReadWrite}, {0x2205, 0x98, kReadWrite},  // line length 2200
        {0x2206, 0x04, kReadWrite}, {0x2207, 0x65, kReadWrite},  // frame length 1125
        {0x2208, 0, kReadWrite}, {0x2209, 0, kReadWrite},        // x start
        {0x220A, 0, kReadWrite}, {0x220B, 0, kReadWrite},        // y start
        {0x3000, 0x03, kReadWrite}, {0x3001, 0xE8, kReadWrite},  // exposure 1000 lines
        {reg::kGain, 0x10, kReadWrite},                          // 1x
        {0x3010, 0x00, kReadWrite}, {0x3011, 0x40, kReadWrite},  // black level 64
        {reg::kPattern, kFlat, kReadWrite},
        {reg::kNoiseSeed, 0x5A, kReadWrite},
        {reg::kStamp, 0x01, kReadWrite},
        {reg::kFocusHi, 0x02, kReadWrite}, {reg::kFocusHi + 1, 0x00, kReadWrite},  // VCM code 512
    };
    for (unsigned a = reg::kOtpSerial; a < reg::kOtpSerial + reg::kOtpSerialBytes; ++a) map.push_back({a, 0, kOtp});
    for (unsigned a = 0x4800; a < 0x4820; ++a) map.push_back({a, 0x00, kReadWrite});  // MIPI timing
    for (unsigned a = 0x5000; a < 0x5100; ++a) map.push_back({a, 0x00, kReadWrite});  // analog trim
    for (unsigned a = 0x6000; a < 0x6100; ++a) map.push_back({a, 0x40, kReadWrite});  // shading, 1.0
    for (unsigned a = otp::kUnlock; a <= otp::kStatus; ++a) map.push_back({a, 0, kOtpPort});
    for (unsigned a = otp::kBuffer; a < otp::kBuffer + otp::kPageBytes; ++a) map.push_back({a, 0, kOtpPort});
    std::sort(map.begin(), map.end(),
              [](const RegisterDef& x, const RegisterDef& y) { return x.address < y.address; });
    return map;
}

// Finds a register in one step: index has an entry for every 16-bit address, holding its place in
// defs or -1 for none. The same place is its slot in values_.
struct Map {
    std::vector<RegisterDef> defs = buildMap();
    std::vector<std::int16_t> index = std::vector<std::int16_t>(0x10000, -1);
    Map() {
        for (std::size_t i = 0; i < defs.size(); ++i)
            index[defs[i].address] = static_cast<std::int16_t>(i);
    }
    const RegisterDef* find(unsigned address) const {
        // The range test must come first, as index ends at 0xFFFF.
        if (address > 0xFFFF || index[address] < 0) return nullptr;
        return &defs[static_cast<std::size_t>(index[address])];
    }
};

const Map& registerMap() {
    // Built once, on first use, and never changed, so slots in values_ stay valid for every
    // sensor.
    static const Map map;
    return map;
}

// Noise frames are windows into one noise field, shifted per frame by an
// even number of words: every frame differs, and no grab draws a random number.
constexpr std::size_t kNoiseShifts = 4096;
// The largest shift is 2 * 4095 = 8190 words, so a whole frame still fits behind it.
constexpr std::size_t kNoiseSlack = 2 * kNoiseShifts;

std::size_t noiseShift(unsigned counter) {
    // 1031 is odd and kNoiseShifts a power of two, so 4096 frames in a row get different shifts.
    // Frame 4 gives 4124 mod 4096 = 28, a shift of 56 words.
    return 2 * ((static_cast<std::size_t>(counter) * 1031u) % kNoiseShifts);
}

constexpr unsigned kMaxLevel = 1023;
// With 1000 lines and a gain code of 16 (1x), scene values pass through level unscaled.
constexpr unsigned kExposureRef = 1000;
constexpr unsigned kGainRef = 16;

// Colour bars: white, yellow, cyan, green, magenta, red, blue, black (R,G,B).
constexpr unsigned char kBarColours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                       {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

}  // namespace

ZorvSimSensorLimits defaultLimits() {
    ZorvSimSensorLimits l{};
    l.slave = 106;
    l.pin = 3;
    const int lo[3] = {1140, 2660, 1710}, hi[3] = {1260, 2940, 1890};
    std::copy(lo, lo + 3, l.railMin);
    std::copy(hi, hi + 3, l.railMax);
    l.clockMin = 60;
    l.clockMax = 270;
    l.mipiFreqMin = 80;
    l.mipiFreqMax = 2500;
    l.maxLanes = 4;
    return l;
}

Sensor::Sensor(const ZorvSimSensorLimits& l, const physics::Module& module) : limits(l), model(module) {
    // Needs the model already built, since the reset values come partly from its module.
    powerDown();
}

bool Sensor::exists(unsigned address) { return registerMap().find(address) != nullptr; }

bool Sensor::writable(unsigned address) {
    const RegisterDef* d = registerMap().find(address);
    return d && (d->access == kReadWrite || (d->access == kOtpPort && otp::isWritable(address)));
}

// An unknown address reads as 0. Serial bytes past the end of the text also read as 0.
unsigned Sensor::read(unsigned address) const {
    const Map& map = registerMap();
    const RegisterDef* d = map.find(address);
    if (!d) return 0;
    if (d->access == kOtp) {
        std::string serial = model.module().serialText();
        std::size_t i = address - reg::kOtpSerial;
        return i < serial.size() ? static_cast<unsigned char>(serial[i]) : 0;
    }
    if (d->access == kLive) {
        // lastFrame is -1 before the first frame, so the counter starts at 0. After 300 frames the
        // high byte reads 1 and the low byte 44, and it wraps after 65536.
        unsigned delivered = static_cast<unsigned>(lastFrame + 1);
        return address == reg::kFrameCountHi ? (delivered >> 8) & 0xFF : delivered & 0xFF;
    }
    return values_[static_cast<std::size_t>(map.index[address])];
}

// The address must be one that exists() accepts, because its slot is used without a test. Whether
// it is writable is for the caller to check too. Only the low 8 bits of the value are kept.
void Sensor::write(unsigned address, unsigned value, const Clock& now) {
    const Map& map = registerMap();
    configured = true;
    if (address == reg::kSoftReset) {
        // Self-clearing: the write restores every register, itself included.
        if (value & 1u) {
            // powerDown clears configured, but the reset is itself a write, so the flag is put
            // back.
            bool keep = configured;
            powerDown();
            configured = keep;
        }
        return;
    }
    // Taken before the value is stored, so that only a change from off to on starts the stream.
    // Writing "on" again leaves the frame count and start time alone.
    bool wasStreaming = streaming();
    values_[static_cast<std::size_t>(map.index[address])] = static_cast<std::uint8_t>(value);
    if (address == reg::kStream && !wasStreaming && streaming()) {
        // Comes before the start time is taken, so the model's preparation does not count as
        // streaming time. The clock of 0 gives this readout a line time of 0.
        if (model.active()) model.prepare(readout(static_cast<int>(outputWidth()), static_cast<int>(outputHeight()), 0));
        streamStartUs = now();
        lastFrame = -1;
    }
}

void Sensor::powerDown() {
    const Map& map = registerMap();
    values_.resize(map.defs.size());
    // The map's resets go in first and the module's own values over them. In the other order the
    // map's black level, stamp and focus would win.
    for (std::size_t i = 0; i < map.defs.size(); ++i) values_[i] = map.defs[i].reset;
    // The module's own reset values: its black level, stamp and lens position.
    const physics::Module& m = model.module();
    auto set = [&](unsigned address, unsigned v) {
        values_[static_cast<std::size_t>(map.index[address])] = static_cast<std::uint8_t>(v);
    };
    set(reg::kBlackLevelHi, static_cast<unsigned>(m.black_level_dn) >> 8);
    set(reg::kBlackLevelHi + 1, static_cast<unsigned>(m.black_level_dn) & 0xFF);
    set(reg::kStamp, m.frame_stamp ? 1 : 0);
    set(reg::kFocusHi, static_cast<unsigned>(m.resetFocus()) >> 8);
    set(reg::kFocusHi + 1, static_cast<unsigned>(m.resetFocus()) & 0xFF);
    otp = {};
    configured = false;
    lastFrame = -1;
}

// The clock is in tenths of a MHz. At the reset values 240 gives 24 * 99 / (4 * 8) = 74.25 MHz.
// Divider registers set to 0 count as 1, which avoids dividing by zero.
double Sensor::pixelClockMHz(unsigned clock) const {
    double prediv = std::max(1u, read(reg::kPllPrediv));
    double postdiv = std::max(1u, read(reg::kPllPostdiv));
    double mult = std::max(1u, word(reg::kPllMultHi));
    return clock / 10.0 * mult / (prediv * postdiv);
}

physics::Readout Sensor::readout(int width, int height, unsigned clock) const {
    physics::Readout r;
    r.width = width;
    r.height = height;
    double lineLength = std::max(1u, word(reg::kLineLengthHi));
    r.line_time_s = clock == 0 ? 0 : lineLength / (pixelClockMHz(clock) * 1e6);
    r.exposure_lines = word(reg::kExposureHi);
    r.analog_gain = read(reg::kGain) / 16.0;
    // The black level is masked to 10 bits while the focus below is clamped: a register pair of
    // 0x0400 gives black 0 but focus 1023.
    r.black_level_dn = static_cast<int>(std::min(kMaxLevel, word(reg::kBlackLevelHi) & 0x3FFu));
    r.focus_code = static_cast<int>(std::min(1023u, word(reg::kFocusHi)));
    r.frame_stamp = (read(reg::kStamp) & 1u) != 0;
    return r;
}

double Sensor::framePeriodUs(unsigned clock) const {
    if (clock == 0) return 0;
    double pixelMHz = pixelClockMHz(clock);
    double lineLength = std::max(1u, word(reg::kLineLengthHi));
    double frameLength = std::max(1u, word(reg::kFrameLengthHi));
    // Pixels divided by MHz are microseconds: 2200 * 1125 / 74.25 is about 33333, or 30 frames per
    // second.
    return lineLength * frameLength / pixelMHz;
}

// Must hold every register that prepare depends on, or render would go on showing an outdated
// pattern. The seed is zeroed for other patterns so that changing it does not rebuild them.
Sensor::PatternKey Sensor::currentKey(int width, int height) const {
    PatternKey k;
    k.pattern = read(reg::kPattern);
    if (k.pattern > kNoise) k.pattern = kFlat;  // reserved values show the flat field
    k.exposure = word(reg::kExposureHi);
    k.gain = read(reg::kGain);
    k.black = std::min(kMaxLevel, word(reg::kBlackLevelHi) & 0x3FFu);
    k.seed = k.pattern == kNoise ? read(reg::kNoiseSeed) : 0;
    k.width = width;
    k.height = height;
    return k;
}

void Sensor::prepare(const PatternKey& k) {
    const std::size_t w = static_cast<std::size_t>(k.width);
    // Every pattern but noise repeats every two rows (one Bayer row pair):
    // only that pair is kept, so a grab writes the frame from a source that
    // stays in cache instead of reading a whole frame.
    const std::size_t h = k.pattern == kNoise ? static_cast<std::size_t>(k.height) : 2;
    const std::size_t words = w * h + (k.pattern == kNoise ? kNoiseSlack : 0);
    frame_.assign(words * 2, 0);
    const unsigned full = kMaxLevel - k.black;  // scene value of a fully lit pixel
    const unsigned long long scale = static_cast<unsigned long long>(k.exposure) * k.gain;
    // Scales the light but not the black level, then clips. With black 64, scene 479, 2000 lines
    // and gain code 16, it gives 64 + 479 * 2 = 1022. The product can exceed 32 bits, hence the
    // wider type.
    auto level = [&](unsigned scene) {
        unsigned long long v = k.black + scene * scale / (kExposureRef * kGainRef);
        return static_cast<unsigned>(std::min<unsigned long long>(v, kMaxLevel));
    };
    auto put = [&](std::size_t i, unsigned v) {
        frame_[2 * i] = static_cast<unsigned char>(v & 0xFF);
        frame_[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    };
    switch (k.pattern) {
    case kBars: {
        // Bayer RGGB: even rows R G R G ..., odd rows G B G B ...
        std::vector<unsigned> rows[2];
        for (int parity = 0; parity < 2; ++parity) {
            rows[parity].resize(w);
            for (std::size_t x = 0; x < w; ++x) {
                // Splits the width into eight bars: at 1920 pixels each is 240 wide, so x = 240 is
                // the first yellow one.
                const unsigned char* c = kBarColours[x * 8 / w];
                int channel = parity == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                rows[parity][x] = level(c[channel] ? full : 0);
            }
        }
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) put(y * w + x, rows[y % 2][x]);
        break;
    }
    case kGradient: {
        std::vector<unsigned> row(w);
        // The ramp runs from 0 in the first column to full in the last. A width of 1 would divide
        // by zero and gets 0 instead.
        for (std::size_t x = 0; x < w; ++x)
            row[x] = level(w > 1 ? static_cast<unsigned>(full * x / (w - 1)) : 0);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) put(y * w + x, row[x]);
        break;
    }
    case kNoise: {
        // Mid-grey with uniform noise of +-64 scene steps, from a xorshift
        // generator seeded by the seed register.
        std::uint32_t state = 0x9E3779B9u * (k.seed + 1u);
        // The state starts non-zero, as a xorshift generator stuck at zero would stay there: seed
        // + 1 is at least 1 and the multiplier is odd.
        for (std::size_t i = 0; i < words; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 7 bits give 0 to 127, so the offset runs from -64 to 63. With black 64, full
            // is 959 and the scene lies between 415 and 542. The clamp matters when a high black
            // level leaves full small.
            int scene = static_cast<int>(full / 2) + static_cast<int>(state >> 25) - 64;
            put(i, level(static_cast<unsigned>(std::clamp(scene, 0, static_cast<int>(full)))));
        }
        break;
    }
    default: {
        unsigned v = level(full / 2);
        for (std::size_t i = 0; i < words; ++i) put(i, v);
        break;
    }
    }
    cached_ = k;
}

// out must have room for width * height * 2 bytes. The clock matters only to the physics model;
// the patterns ignore it.
void Sensor::render(unsigned char* out, int width, int height, unsigned counter, unsigned clock) {
    const std::size_t bytes = static_cast<std::size_t>(width) * 2 * static_cast<std::size_t>(height);
    if (model.active()) {
        model.render(out, readout(width, height, clock), counter);
        stamp(out, bytes, counter);
        return;
    }
    PatternKey key = currentKey(width, height);
    if (!(key == cached_)) prepare(key);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
    if (key.pattern == kNoise) {
        // One unbroken copy from a shifted start, which works because the field is longer than a
        // frame by kNoiseSlack words.
        std::memcpy(out, frame_.data() + 2 * noiseShift(counter), bytes);
    } else {
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            std::memcpy(out + y * rowBytes, frame_.data() + (y % 2) * rowBytes, rowBytes);
    }
    stamp(out, bytes, counter);
}

void Sensor::stamp(unsigned char* out, std::size_t bytes, unsigned counter) const {
    if (!(read(reg::kStamp) & 1u)) return;
    // Frames smaller than the stamp get only as many of its words as fit.
    std::size_t n = std::min<std::size_t>(kStampWords, bytes / 2);
    for (std::size_t i = 0; i < n; ++i) {
        // One counter byte per pixel, lowest first, with the high byte zero so that each stays a
        // valid 10-bit value. Frame 300 begins with 44 and 1.
        out[2 * i] = static_cast<unsigned char>((counter >> (8 * i)) & 0xFF);
        out[2 * i + 1] = 0;
    }
}

}  // namespace zorvsim
