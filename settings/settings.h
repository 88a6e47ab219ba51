// The process-wide power, clock and I2C record. InitIniFile sets mclk and
// the three rails from the settings file, SetSensorConfig replaces it whole;
// power-up and every I2C call read it.
#ifndef ZORV_SETTINGS_SETTINGS_H
#define ZORV_SETTINGS_SETTINGS_H

#include "ZorvDLL.h"

namespace zorv {

extern SENSOR sensorSettings;

}  // namespace zorv

#endif
