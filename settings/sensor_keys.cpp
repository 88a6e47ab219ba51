// The "Sensor" keys of the settings file into the settings and the record.
#include "settings/settings.h"

#include <cstdint>

#include "platform/platform.h"
#include "settings/vocabulary.h"

namespace zorv {

SENSOR sensorSettings = settings::kLoadRecord;

namespace settings {

namespace {

using vocabulary::Key;

// Every key into its place, each value from `value(key)`.
template <typename Value>
void fill(Settings& s, SENSOR& record, Value&& value) {
    s.slaveId = value(Key::SlaveId);
    s.width = value(Key::Width);
    s.height = value(Key::Height);
    s.lanes = value(Key::Lanes);
    s.mipiFreq = value(Key::MipiFreq);
    s.type = value(Key::Type);
    s.pin = value(Key::Pin);
    s.mode = value(Key::Mode);
    s.outFormat = value(Key::OutFormat);
    s.port = value(Key::Port);
    s.timeout = value(Key::Timeout);

    record.mclk = static_cast<double>(value(Key::Mclk));
    record.avdd = value(Key::Avdd);
    record.dovdd = value(Key::Dovdd);
    record.dvdd = value(Key::Dvdd);
}

}  // namespace

bool readSensorSection(const char* path, Settings& s, SENSOR& record) {
    platform::Profile profile(path, vocabulary::kSensorSection);
    // The reader hands back the key's 32 bits; they are stored as they come.
    fill(s, record, [&](Key key) {
        const vocabulary::KeySpec& k = vocabulary::keySpec(key);
        return static_cast<int>(profile.getInt(k.name, k.fallback));
    });
    return profile.loaded();
}

void takeDefaults(Settings& s, SENSOR& record) {
    fill(s, record, [](Key key) { return vocabulary::keySpec(key).fallback; });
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

}  // namespace settings
}  // namespace zorv
