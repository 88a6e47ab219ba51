// Settings as the operations take them: the values the library object holds
// beside the process-wide SENSOR record, and the readers that fill them and
// the register lists from a settings file.
#ifndef ZORV_SETTINGS_SETTINGS_H
#define ZORV_SETTINGS_SETTINGS_H

#include "ZorvDLL.h"
#include "settings/paralist.h"

namespace zorv {

// The process-wide power, clock and I2C record. InitIniFile sets mclk and the
// three rails from the settings file, SetSensorConfig replaces it whole;
// power-up and every I2C call read it.
extern SENSOR sensorSettings;

namespace settings {

// The record's values from load.
inline constexpr SENSOR kLoadRecord = {24.0, 2800, 1800, 1200, 0, 0, {1, 1, 1, 0, 0, 0, 1, 1, 100}, 400, 0};

// The eleven keys the object holds, and the MIPI option no key sets; the
// values are those of a freshly built object.
struct Settings {
    int slaveId = 106;
    int width = 0;
    int height = 0;
    int lanes = 2;
    int mipiFreq = 800;
    int mode = 0;
    int type = 0;
    int outFormat = 0;
    int mipiOption = 1;
    int timeout = 0;
    int pin = 0;
    int port = 0;
};

// Reads the keys of the "Sensor" section of `path`: the eleven keys into
// `settings`, mclk and the three rails into `record`, each key's default
// where it is missing. False when the file could not be opened or read; the
// defaults are taken all the same.
bool readSensorSection(const char* path, Settings& settings, SENSOR& record);

// Every key's default, as a file without the keys gives: into `settings`,
// and mclk and the three rails into `record`.
void takeDefaults(Settings& settings, SENSOR& record);

// The short copy of the settings: low bits of each, truncated.
CONFIG_SUMMARY summarise(const Settings& settings);

// Fills the three register lists from `path` (see paralist::readLists);
// `observer`, when given, hears what is done with each line. False when the
// file could not be opened or read, or memory ran out (std::bad_alloc may
// also be thrown): the lists are then as they were, even when the read
// failed partway.
bool readRegisterLists(const char* path, const paralist::Targets& lists,
                       paralist::Observer* observer = nullptr);

}  // namespace settings
}  // namespace zorv

#endif
