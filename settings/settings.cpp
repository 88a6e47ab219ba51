// InitIniFile and SetSensorConfig: the "Sensor" keys of the settings file
// into the object and the process-wide record, then the register lists.
#include "settings/settings.h"

#include <cstdint>

#include "frame/library.h"
#include "platform/platform.h"

namespace zorv {

// Values from load, before any settings are read.
SENSOR sensorSettings = {24.0, 2800, 1800, 1200, 0, 0, {1, 1, 1, 0, 0, 0, 1, 1, 100}, 400, 0};

}  // namespace zorv

namespace {

// The reader hands back the key's 32 bits; they are stored as they come.
int readKey(const zorv::platform::Profile& profile, const char* key, int fallback) {
    return static_cast<int>(profile.getInt(key, fallback));
}

CONFIG_SUMMARY summarise(const ZorvDLL& o) {
    CONFIG_SUMMARY s;
    s.width = static_cast<std::uint16_t>(o.width);
    s.height = static_cast<std::uint16_t>(o.height);
    s.type = static_cast<std::uint8_t>(o.type);
    s.pin = static_cast<std::uint8_t>(o.pin);
    s.slaveId = static_cast<std::uint8_t>(o.slaveId);
    s.mode = static_cast<std::uint8_t>(o.mode);
    return s;
}

}  // namespace

int ZorvDLL::InitIniFile(char* path) {
    if (!path) return 0;
    iniPath = path;

    // Fresh, empty main-list storage, so no pair of an earlier file survives.
    // Without it the old arrays stay, emptied all the same.
    if (!ZorvFrame::renewMainList(*this)) regCount = 0;

    {
        zorv::platform::Profile profile(path, "Sensor");
        slaveId = readKey(profile, "SlaveID", 106);
        width = readKey(profile, "width", 0);
        height = readKey(profile, "height", 0);
        lanes = readKey(profile, "Lanes", 2);
        mipiFreq = readKey(profile, "MipiFreq", 800);
        type = readKey(profile, "type", 1);
        pin = readKey(profile, "pin", 3);
        mode = readKey(profile, "mode", 3);
        outFormat = readKey(profile, "outformat", 0);
        port = readKey(profile, "port", 0);
        timeout = readKey(profile, "timeout", 50);
        summary = summarise(*this);

        SENSOR& s = zorv::sensorSettings;
        s.mclk = static_cast<double>(readKey(profile, "mclk", 24));
        s.avdd = readKey(profile, "avdd", 2800);
        s.dovdd = readKey(profile, "dovdd", 1800);
        s.dvdd = readKey(profile, "dvdd", 1200);
    }

    GetParaList(path);
    return 1;
}

int ZorvDLL::SetSensorConfig(SENSOR config) {
    zorv::sensorSettings = config;
    return 1;
}
