// InitIniFile and SetSensorConfig: the "Sensor" keys of the settings file
// into the object and the process-wide record, then the register lists.
#include "settings/settings.h"

#include <cstdint>

#include "frame/library.h"
#include "platform/platform.h"
#include "settings/vocabulary.h"

namespace zorv {

// Values from load, before any settings are read.
SENSOR sensorSettings = {24.0, 2800, 1800, 1200, 0, 0, {1, 1, 1, 0, 0, 0, 1, 1, 100}, 400, 0};

}  // namespace zorv

namespace {

using zorv::vocabulary::Key;

// The reader hands back the key's 32 bits; they are stored as they come.
int readKey(const zorv::platform::Profile& profile, Key key) {
    const zorv::vocabulary::KeySpec& k = zorv::vocabulary::spec(key);
    return static_cast<int>(profile.getInt(k.name, k.fallback));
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
        zorv::platform::Profile profile(path, zorv::vocabulary::kSensorSection);
        slaveId = readKey(profile, Key::SlaveId);
        width = readKey(profile, Key::Width);
        height = readKey(profile, Key::Height);
        lanes = readKey(profile, Key::Lanes);
        mipiFreq = readKey(profile, Key::MipiFreq);
        type = readKey(profile, Key::Type);
        pin = readKey(profile, Key::Pin);
        mode = readKey(profile, Key::Mode);
        outFormat = readKey(profile, Key::OutFormat);
        port = readKey(profile, Key::Port);
        timeout = readKey(profile, Key::Timeout);
        summary = summarise(*this);

        SENSOR& s = zorv::sensorSettings;
        s.mclk = static_cast<double>(readKey(profile, Key::Mclk));
        s.avdd = readKey(profile, Key::Avdd);
        s.dovdd = readKey(profile, Key::Dovdd);
        s.dvdd = readKey(profile, Key::Dvdd);
    }

    GetParaList(path);
    return 1;
}

int ZorvDLL::SetSensorConfig(SENSOR config) {
    zorv::sensorSettings = config;
    return 1;
}
