// A simulated board brought up through the board library's own calls, in
// the order a camera start uses, with every step adjustable so a test can
// leave one streaming condition unmet.
#ifndef ZORV_TESTS_SIM_BENCH_H
#define ZORV_TESTS_SIM_BENCH_H

#include <cstdint>
#include <utility>
#include <vector>

#include "support/sim_fixture.h"

namespace zorvtest {

using Registers = std::vector<std::pair<unsigned, unsigned>>;

// Registers that set the sensor's output size (mode 3: one byte each).
Registers sizeRegisters(int width, int height);

struct Bench {
    int voltages[5] = {1200, 2800, 1800, 0, 0};
    unsigned clock = 240;
    unsigned short pin = 3;
    int fixedLevel = 1, pinLevel = 1;
    bool frame = true;
    int width = 64, height = 8;
    bool mipi = true;
    int lanes = 2, mipiFreq = 800;
    int slave = 106, mode = 3;
    Registers registers = withStream(sizeRegisters(64, 8));
    bool video = true;

    static Registers withStream(Registers r) {
        r.push_back({0x2000, 0x01});
        return r;
    }
    // Brings board `board` up; returns its client.
    void* bringUp(int board = 0) const;
};

// One grab of width x height words into a buffer one word longer than the
// frame, whose last word must stay untouched.
struct Grab {
    int result = 0;
    std::vector<std::uint16_t> words;   // the frame's words
    bool tailIntact = true;
};
Grab grab(void* client, int width, int height);

// The frame counter stamped in the first four words.
unsigned stamp(const std::vector<std::uint16_t>& words);

// A register's value over the bus; a refused read fails the test and gives -1.
int readRegister(void* client, int reg, int mode = 3, int slave = 106);
int writeRegister(void* client, int reg, int value, int mode = 3, int slave = 106);
// The master clock in 0.1 MHz units.
int setClock(void* client, unsigned clock);

}  // namespace zorvtest

#endif
