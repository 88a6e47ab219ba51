// Power rails, GPIO lines and master clock of the sensor.
#include <cmath>

#include "ZorvSdk.h"
#include "device/device.h"

namespace zorv::device {

namespace {

constexpr unsigned short kFixedPin = 0x80;
constexpr int kCompanion = 10;

// The configurable line is driven by the low 16 bits of `pin`.
unsigned short configuredPin(int pin) { return static_cast<unsigned short>(pin & 0xFFFF); }

// The board takes the clock in units of 0.1 MHz, truncated toward zero. A
// clock that has no such value (NaN, below zero after truncation, 2^32 or
// more) leaves the clock off rather than hand the board a wrapped number.
unsigned int clockArgument(double mhz) {
    double tenths = std::trunc(mhz * 10.0);
    if (!(tenths >= 0.0 && tenths < 4294967296.0)) return 0;
    return static_cast<unsigned int>(tenths);
}

int switchRails(void* client, unsigned int* pins, int (&&voltages)[kRails]) {
    int companions[kRails] = {kCompanion, kCompanion, kCompanion, kCompanion, kCompanion};
    return Zorv_SetSensorPower(client, pins, voltages, companions, kRails);
}

}  // namespace

void railIdentifiers(unsigned int* pins) {
    for (int i = 0; i < kRails; ++i) pins[i] = static_cast<unsigned int>(i);
}

// GPIO lines low, clock off, rails off; on a power-up then rails on, GPIO
// lines high (configurable one first) and clock on. A failing step does not
// stop the sequence.
int setPower(void* client, unsigned int* pins, int pin, const SENSOR& record, bool on) {
    Sequence calls;
    calls(Zorv_SetSensorGpioPinLevel(client, kFixedPin, 0));
    calls(Zorv_SetSensorGpioPinLevel(client, configuredPin(pin), 0));
    calls(Zorv_SetSensorClock(client, 0));
    railIdentifiers(pins);
    calls(powerOff(client, pins));
    if (!on) return calls.result();
    calls(powerOn(client, pins, record) == 1);
    calls(Zorv_SetSensorGpioPinLevel(client, configuredPin(pin), 1));
    calls(Zorv_SetSensorGpioPinLevel(client, kFixedPin, 1));
    calls(Zorv_SetSensorClock(client, clockArgument(record.mclk)));
    return calls.result();
}

// Rail order on the board: dvdd, avdd, dovdd, rail4, rail5.
int powerOn(void* client, unsigned int* pins, const SENSOR& r) {
    return switchRails(client, pins, {r.dvdd, r.avdd, r.dovdd, r.rail4, r.rail5}) == 0 ? 1 : 0;
}

int powerOff(void* client, unsigned int* pins) { return switchRails(client, pins, {0, 0, 0, 0, 0}); }

}  // namespace zorv::device
