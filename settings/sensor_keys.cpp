// The "Sensor" keys of the settings file into the settings and the record.
#include "settings/settings.h"

#include <cstdint>

#include "platform/platform.h"
#include "settings/vocabulary.h"

namespace zorv::settings {

namespace {

using vocabulary::Key;

// The reader hands back the key's 32 bits; they are stored as they come.
int readKey(const platform::Profile& profile, Key key) {
    const vocabulary::KeySpec& k = vocabulary::spec(key);
    return static_cast<int>(profile.getInt(k.name, k.fallback));
}

}  // namespace

bool readSensorKeys(const char* path, Settings& s, SENSOR& record) {
    platform::Profile profile(path, vocabulary::kSensorSection);
    s.slaveId = readKey(profile, Key::SlaveId);
    s.width = readKey(profile, Key::Width);
    s.height = readKey(profile, Key::Height);
    s.lanes = readKey(profile, Key::Lanes);
    s.mipiFreq = readKey(profile, Key::MipiFreq);
    s.type = readKey(profile, Key::Type);
    s.pin = readKey(profile, Key::Pin);
    s.mode = readKey(profile, Key::Mode);
    s.outFormat = readKey(profile, Key::OutFormat);
    s.port = readKey(profile, Key::Port);
    s.timeout = readKey(profile, Key::Timeout);

    record.mclk = static_cast<double>(readKey(profile, Key::Mclk));
    record.avdd = readKey(profile, Key::Avdd);
    record.dovdd = readKey(profile, Key::Dovdd);
    record.dvdd = readKey(profile, Key::Dvdd);
    return profile.loaded();
}

CONFIG_SUMMARY summarise(const Settings& s) {
    CONFIG_SUMMARY out;
    out.width = static_cast<std::uint16_t>(s.width);
    out.height = static_cast<std::uint16_t>(s.height);
    out.type = static_cast<std::uint8_t>(s.type);
    out.pin = static_cast<std::uint8_t>(s.pin);
    out.slaveId = static_cast<std::uint8_t>(s.slaveId);
    out.mode = static_cast<std::uint8_t>(s.mode);
    return out;
}

}  // namespace zorv::settings
