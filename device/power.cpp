// Power rails, GPIO lines and master clock of the sensor.
#include <cmath>

#include "device/ZorvSdk.h"
#include "frame/library.h"
#include "settings/settings.h"

using zorv::boundClient;

namespace {

constexpr unsigned short kFixedPin = 0x80;
constexpr int kRails = 5;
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

void railIdentifiers(unsigned int* pins) {
    for (int i = 0; i < kRails; ++i) pins[i] = static_cast<unsigned int>(i);
}

int switchRails(void* client, unsigned int* rails, int (&&voltages)[kRails]) {
    int companions[kRails] = {kCompanion, kCompanion, kCompanion, kCompanion, kCompanion};
    return Zorv_SetSensorPower(client, rails, voltages, companions, kRails);
}

}  // namespace

// GPIO lines low, clock off, rails off; on a power-up then rails on, GPIO
// lines high (configurable one first) and clock on. Results are not examined:
// a failing step does not stop the sequence.
int ZorvDLL::SetPower(int index, int on) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    Zorv_SetSensorGpioPinLevel(client, kFixedPin, 0);
    Zorv_SetSensorGpioPinLevel(client, configuredPin(pin), 0);
    Zorv_SetSensorClock(client, 0);
    railIdentifiers(powerPins);
    PowerOff(index);
    if (!on) return 1;
    PowerOn(index);
    Zorv_SetSensorGpioPinLevel(client, configuredPin(pin), 1);
    Zorv_SetSensorGpioPinLevel(client, kFixedPin, 1);
    Zorv_SetSensorClock(client, clockArgument(zorv::sensorSettings.mclk));
    return 1;
}

// Rail order on the board: dvdd, avdd, dovdd, rail4, rail5.
int ZorvDLL::PowerOn(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    const SENSOR& s = zorv::sensorSettings;
    switchRails(client, powerPins, {s.dvdd, s.avdd, s.dovdd, s.rail4, s.rail5});
    return 1;
}

int ZorvDLL::PowerOff(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return CV_E_ARGUMENT;
    return switchRails(client, powerPins, {0, 0, 0, 0, 0});
}

// Fills the caller's table only; the object's own table is left alone.
int ZorvDLL::GetPowerPin(unsigned int* pins) {
    if (!pins) return 0;
    railIdentifiers(pins);
    return 1;
}
