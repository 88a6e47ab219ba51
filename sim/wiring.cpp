#include "sim/wiring.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "sim/world.h"

namespace zorvsim {

namespace {

constexpr unsigned short kResetLine = 0x80;
constexpr int kSensorRails = 3;   // dvdd, avdd, dovdd; rails 3 and 4 are not connected
constexpr int kMaxRate = 1000;    // kHz

// Currents per rail in microamps at the middle of its rating.
constexpr int kStandbyUa[kSensorRails] = {4000, 1500, 300};
constexpr int kStreamingUa[kSensorRails] = {85000, 42000, 9000};

// A line that was never set reads as low, so a new board holds its sensor in reset until the line
// is driven.
int line(const Board& b, unsigned pin) {
    auto it = b.lines.find(pin);
    return it == b.lines.end() ? 0 : it->second;
}

bool railsWithinRatings(const Board& b) {
    const ZorvSimSensorLimits& l = b.sensor.limits;
    for (int r = 0; r < kSensorRails; ++r) {
        int v = b.state.voltages[r];
        if (v < l.railMin[r] || v > l.railMax[r]) return false;
    }
    return true;
}

bool clockInRange(const Board& b) {
    const ZorvSimSensorLimits& l = b.sensor.limits;
    // The last test matters when the configured minimum is 0: a stopped clock still fails.
    return b.state.clock >= l.clockMin && b.state.clock <= l.clockMax && b.state.clock > 0;
}

// Address and data widths in bytes of an access mode; false for unknown modes.
bool widths(int mode, int& addressBytes, int& dataBytes) {
    static const int table[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    if (mode < 0 || mode > 3) return false;
    addressBytes = table[mode][0];
    dataBytes = table[mode][1];
    return true;
}

// The address phase and the mode, common to reads and writes.
int busHead(const Board& b, int slave, int rate, int mode, int& dataBytes) {
    int addressBytes = 0;
    if (rate <= 0 || rate > kMaxRate) return ZORVSIM_E_ARGUMENT;
    if (!widths(mode, addressBytes, dataBytes)) return ZORVSIM_E_I2C_MODE;
    if (slave != b.sensor.limits.slave || !sensorAwake(b)) return ZORVSIM_E_I2C_NACK;
    // The sensor decodes two address bytes; one leaves it waiting for the second.
    if (addressBytes != 2) return ZORVSIM_E_I2C_MODE;
    return 0;
}

}  // namespace

bool sensorAlive(const Board& b) { return railsWithinRatings(b) && line(b, kResetLine) == 1; }

bool sensorAwake(const Board& b) {
    return sensorAlive(b) && line(b, static_cast<unsigned>(b.sensor.limits.pin)) == 1;
}

// Only the rails and the reset line count. Lowering the sensor's other line stops its I2C answers
// but keeps its registers.
void settle(Board& b) {
    if (!sensorAlive(b)) b.sensor.powerDown();
}

long long frameBytes(const Board& b) {
    // Two bytes per pixel; the 2LL makes the product 64 bits wide, so streamBlocker() can compare
    // it with INT_MAX.
    return 2LL * b.state.frame[2] * b.state.frame[3];
}

int streamBlocker(const Board& b) {
    const ZorvSimBoardState& s = b.state;
    const ZorvSimSensorLimits& l = b.sensor.limits;
    // A rail at 0 is told apart from one outside its rating, which is why this loop comes before
    // the rating check.
    for (int r = 0; r < kSensorRails; ++r)
        if (s.voltages[r] == 0) return ZORVSIM_E_NO_POWER;
    if (!railsWithinRatings(b)) return ZORVSIM_E_VOLTAGE;
    if (!clockInRange(b)) return ZORVSIM_E_CLOCK;
    if (line(b, kResetLine) != 1) return ZORVSIM_E_RESET_LINE;
    if (line(b, static_cast<unsigned>(l.pin)) != 1) return ZORVSIM_E_PIN_LINE;
    int width = s.frame[2], height = s.frame[3];
    if (!s.framesSet || width <= 0 || height <= 0 || frameBytes(b) > INT_MAX)
        return ZORVSIM_E_FRAME_PARAM;
    int lanes = s.mipi[0], frequency = s.mipi[1];
    bool lanesOk = (lanes == 1 || lanes == 2 || lanes == 4) && lanes <= l.maxLanes;
    if (!s.mipiSet || !lanesOk || frequency < l.mipiFreqMin || frequency > l.mipiFreqMax)
        return ZORVSIM_E_MIPI;
    // The sensor's registers count only once a write has reached it.
    if (!b.sensor.configured) return ZORVSIM_E_UNCONFIGURED;
    // The casts rely on the test above having refused sizes of 0 or less.
    if (static_cast<unsigned>(width) != b.sensor.outputWidth() ||
        static_cast<unsigned>(height) != b.sensor.outputHeight())
        return ZORVSIM_E_FRAME_SIZE;
    if (!b.sensor.streaming()) return ZORVSIM_E_STANDBY;
    if (!s.video) return ZORVSIM_E_VIDEO_OFF;
    return 0;
}

int busWrite(Board& b, int slave, int rate, int mode, long long address, long long value,
             const Sensor::Clock& now) {
    int dataBytes = 0;
    if (int head = busHead(b, slave, rate, mode, dataBytes)) return head;
    long long maxValue = dataBytes == 2 ? 0xFFFF : 0xFF;
    if (address < 0 || address > 0xFFFF || value < 0 || value > maxValue) return ZORVSIM_E_I2C_RANGE;
    // A 16-bit access covers two registers, high byte first; both must take it.
    unsigned first = static_cast<unsigned>(address);
    for (int i = 0; i < dataBytes; ++i) {
        unsigned a = first + static_cast<unsigned>(i);
        if (!Sensor::exists(a)) return ZORVSIM_E_I2C_REGISTER;
        if (!Sensor::writable(a)) return ZORVSIM_E_I2C_READ_ONLY;
    }
    unsigned v = static_cast<unsigned>(value);
    for (int i = 0; i < dataBytes; ++i) {
        unsigned a = first + static_cast<unsigned>(i);
        unsigned byte = dataBytes == 2 && i == 0 ? v >> 8 : v & 0xFF;
        if (!otp::isRegister(a)) {
            b.sensor.write(a, byte, now);
        } else if (int r = otp::write(b, a, byte)) {
            return r;
        } else if (!sensorAwake(b)) {
            return 0;   // the write cost the sensor its power
        }
    }
    return 0;
}

int busRead(Board& b, int slave, int rate, int mode, int address, int* value) {
    int dataBytes = 0;
    if (int head = busHead(b, slave, rate, mode, dataBytes)) return head;
    if (address < 0 || address > 0xFFFF) return ZORVSIM_E_I2C_RANGE;
    unsigned first = static_cast<unsigned>(address), v = 0;
    // Every register first: a status read counts down the busy time.
    for (int i = 0; i < dataBytes; ++i)
        if (!Sensor::exists(first + static_cast<unsigned>(i))) return ZORVSIM_E_I2C_REGISTER;
    for (int i = 0; i < dataBytes; ++i) {
        unsigned a = first + static_cast<unsigned>(i);
        v = v << 8 | (otp::isRegister(a) ? otp::read(b, a) : b.sensor.read(a));
    }
    *value = static_cast<int>(v);
    return 0;
}

// voltages and total may be null. Rails 3 and 4 report their voltage but no current.
int readCurrents(const Board& b, int* currents, int* voltages, int* total, int n) {
    if (!currents || n < 1 || n > 5) return ZORVSIM_E_ARGUMENT;
    // Drawing streaming current needs a sensor that is awake, clocked and
    // set to stream; the board's receiver plays no part.
    bool active = sensorAwake(b) && clockInRange(b) && b.sensor.streaming();
    const ZorvSimSensorLimits& l = b.sensor.limits;
    long long sum = 0;
    for (int r = 0; r < n; ++r) {
        int v = b.state.voltages[r];
        long long ua = 0;
        if (r < kSensorRails && v > 0) {
            long long nominal = (l.railMin[r] + l.railMax[r]) / 2;
            long long base = active ? kStreamingUa[r] : kStandbyUa[r];
            // Current grows in proportion to voltage around the middle of the rating: with limits
            // 1140 and 1260, 1260 on rail 0 while streaming gives 85000 * 1260 / 1200 = 89250.
            ua = nominal > 0 ? base * v / nominal : base;
        }
        ua = std::min<long long>(ua, INT_MAX);
        currents[r] = static_cast<int>(ua);
        if (voltages) voltages[r] = v;
        sum += ua;
    }
    if (total) *total = static_cast<int>(std::min<long long>(sum, INT_MAX));
    return 0;
}

PacedFrame pacedFrame(const Board& b, const World& w, long long next) {
    double period = b.sensor.framePeriodUs(b.state.clock);
    long long now = w.nowUs();
    // Without a clock there is no period to wait for, so the frame counts as due at once.
    if (period <= 0) return {next, now};
    long long start = b.sensor.streamStartUs;
    // Frame k is complete at start + (k + 1) periods; the newest complete
    // one is delivered, and any older undelivered ones are missed.
    long long newest = static_cast<long long>(std::floor(static_cast<double>(now - start) / period)) - 1;
    // With a period of 10000 and 35000 elapsed, newest is 3 - 1 = 2, complete at 30000. A caller
    // whose next is 1 gets frame 2 and misses 1; one whose next is 3 waits until 40000.
    if (newest >= next) return {newest, now};
    return {next, start + static_cast<long long>(std::ceil(static_cast<double>(next + 1) * period))};
}

// A due time already past returns at once, and the manual clock is never moved backwards.
void waitUntil(World& w, long long dueUs) {
    long long now = w.nowUs();
    if (w.manualClock)
        w.manualNowUs = std::max(now, dueUs);
    else if (dueUs > now)
        std::this_thread::sleep_for(std::chrono::microseconds(dueUs - now));
}

}  // namespace zorvsim
