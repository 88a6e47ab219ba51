// The records are part of the binary interface: sizes and offsets are fixed.
#include <cstddef>

#include "ZorvDLL.h"

// Checks the record layouts while compiling, so a moved or resized field stops the build and
// nothing has to run. The last SENSOR field starts at 68 and ends at 72, leaving no padding behind
// it.
static_assert(sizeof(SENSOR) == 72, "SENSOR is 72 bytes");
static_assert(offsetof(SENSOR, mclk) == 0);
static_assert(offsetof(SENSOR, avdd) == 8);
static_assert(offsetof(SENSOR, dovdd) == 12);
static_assert(offsetof(SENSOR, dvdd) == 16);
static_assert(offsetof(SENSOR, rail4) == 20);
static_assert(offsetof(SENSOR, rail5) == 24);
static_assert(offsetof(SENSOR, spare) == 28);
static_assert(offsetof(SENSOR, i2cRate) == 64);
static_assert(offsetof(SENSOR, spare2) == 68);

// Two 2-byte sizes followed by four single bytes fill the 8 bytes without a gap.
static_assert(sizeof(CONFIG_SUMMARY) == 8, "CONFIG_SUMMARY is 8 bytes");
static_assert(offsetof(CONFIG_SUMMARY, width) == 0);
static_assert(offsetof(CONFIG_SUMMARY, height) == 2);
static_assert(offsetof(CONFIG_SUMMARY, type) == 4);
static_assert(offsetof(CONFIG_SUMMARY, pin) == 5);
static_assert(offsetof(CONFIG_SUMMARY, slaveId) == 6);
static_assert(offsetof(CONFIG_SUMMARY, mode) == 7);
