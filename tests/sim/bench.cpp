/*
 * Brings a simulated board from reset to streaming and gives tests short calls to grab frames and
 * to reach sensor registers. Bench::bringUp sets up power, lines, clock, frame format, registers
 * and video in that order and returns the client that the other helpers take. Its setup calls'
 * results are not checked, so a condition left unmet shows only in what the client does later.
 */
#include "sim/bench.h"

#include <cstring>

#include "ZorvSdk.h"

namespace zorvtest {

namespace {
// Marks the spare word behind a frame, so a write past the frame's end can be noticed.
constexpr std::uint16_t kSentinel = 0xBEEF;
}

// Splits each size into high and low byte: a width of 640 gives 0x02 and 0x80. Sizes above 65535
// would not fit the two registers.
Registers sizeRegisters(int width, int height) {
    auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    return {{0x2200, w >> 8}, {0x2201, w & 0xFF}, {0x2202, h >> 8}, {0x2203, h & 0xFF}};
}

void* Bench::bringUp(int board) const {
    void* client = ZorvSim_ClientOf(board);
    unsigned rails[5] = {0, 1, 2, 3, 4};
    int off[5] = {0, 0, 0, 0, 0}, volts[5], companions[5] = {10, 10, 10, 10, 10};
    // The members are const in this method, so the call gets a writable copy.
    std::memcpy(volts, voltages, sizeof volts);
    Zorv_SetSensorGpioPinLevel(client, 0x80, 0);
    Zorv_SetSensorGpioPinLevel(client, pin, 0);
    Zorv_SetSensorClock(client, 0);
    // All five rails go to 0 before they get their voltages, while both lines are low and the
    // clock is stopped.
    Zorv_SetSensorPower(client, rails, off, companions, 5);
    Zorv_SetSensorPower(client, rails, volts, companions, 5);
    Zorv_SetSensorGpioPinLevel(client, pin, pinLevel);
    Zorv_SetSensorGpioPinLevel(client, 0x80, fixedLevel);
    Zorv_SetSensorClock(client, clock);
    if (frame) Zorv_SetFrameParam(client, 1, 0, width, height, 1);
    if (mipi) Zorv_SetMipiParam(client, lanes, mipiFreq, 1);
    Zorv_SetGrabTimeout(client, 50);
    Zorv_SetSensorInterface(client, 0);
    std::vector<unsigned> addresses, values, aux(registers.size(), 0);
    for (const auto& [a, v] : registers) {
        addresses.push_back(a);
        values.push_back(v);
    }
    Zorv_WriteDiscreteI2c(client, slave, 400, mode, addresses.data(), values.data(), aux.data(),
                          static_cast<unsigned>(registers.size()));
    Zorv_VideoControl(client, video ? 1 : 0);
    return client;
}

Grab grab(void* client, int width, int height) {
    std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint16_t> buffer(n + 1, kSentinel);
    unsigned long long status = 0;
    Grab g;
    // The call is told of n * 2 bytes only, one word less than the buffer holds.
    g.result = Zorv_GrabFrame(client, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<int>(n * 2), &status);
    g.tailIntact = buffer[n] == kSentinel;
    buffer.resize(n);
    g.words = std::move(buffer);
    return g;
}

unsigned stamp(const std::vector<std::uint16_t>& words) {
    unsigned v = 0;
    // The first word holds the lowest byte, so low bytes 1, 2, 0, 0 give 0x0201 = 513. At least
    // four words are needed.
    for (int i = 3; i >= 0; --i) v = v << 8 | (words[static_cast<std::size_t>(i)] & 0xFFu);
    return v;
}

int readRegister(void* client, int reg, int mode, int slave) {
    int value = -1;
    int r = Zorv_ReadSingleI2c(client, slave, 400, mode, reg, &value);
    EXPECT_EQ(r, 0) << "reading register " << reg;
    // A register value is never negative, so -1 can't be mistaken for one.
    return r == 0 ? value : -1;
}

int writeRegister(void* client, int reg, int value, int mode, int slave) {
    return Zorv_WriteSingleI2c(client, slave, 400, mode, reg, value);
}

int setClock(void* client, unsigned clock) { return Zorv_SetSensorClock(client, clock); }

}  // namespace zorvtest
