// How a simulated board reaches its sensor: rails and GPIO lines that wake
// it, the I2C bus, the frame receiver and the current monitor.
#ifndef ZORV_SIM_WIRING_H
#define ZORV_SIM_WIRING_H

#include "sim/sensor.h"

namespace zorvsim {

struct Board;
class World;

// The sensor is alive with its three rails within their ratings and line
// 0x80 high; it answers on I2C when its other line is high too.
bool sensorAlive(const Board& b);
bool sensorAwake(const Board& b);

// After any rail or line change: a sensor that lost power or went into
// reset forgets its registers.
void settle(Board& b);

// 0 when a grab would deliver a frame, else the first unmet condition.
int streamBlocker(const Board& b);

// Bus access to the sensor, as the board's I2C master would see it. 0 or a
// ZORVSIM_E_ code.
int busWrite(Board& b, int slave, int rate, int mode, long long address, long long value,
             const Sensor::Clock& now);
int busRead(Board& b, int slave, int rate, int mode, int address, int* value);

// Per-rail currents in microamps for rails 0 .. n-1, and optionally their
// voltages and the sum.
int readCurrents(const Board& b, int* currents, int* voltages, int* total, int n);

// Bytes of a frame as the receiver is configured (valid when unblocked).
long long frameBytes(const Board& b);

// With pacing on: the counter of the frame that a grab now delivers, the
// next one at the earliest, and when it is complete.
struct PacedFrame {
    long long counter;
    long long dueUs;
};
PacedFrame pacedFrame(const Board& b, const World& w, long long next);
// Waits (or moves the manual clock) until `dueUs`. The caller holds the
// world's lock while it waits; a frame is made before, in the waiting time.
void waitUntil(World& w, long long dueUs);

}  // namespace zorvsim

#endif
