// What the library makes of a settings file: the "Sensor" keys as its profile
// reader reads them, and every line as its register list grammar reads it,
// with findings for everything it would do silently.
#ifndef ZORVCAP_SETTINGS_REPORT_H
#define ZORVCAP_SETTINGS_REPORT_H

#include <string>
#include <vector>

namespace zorvcap {

struct SensorKey {
    const char* name;
    int fallback;
};

// The keys of the "Sensor" section, in the order the library reads them.
const std::vector<SensorKey>& sensorKeys();

struct KeyValue {
    std::string name;
    long long value = 0;
    bool fromFile = false;  // false: the key is missing, the default applies
};

// Reads the keys through the library's profile reader.
std::vector<KeyValue> readSensorKeys(const std::string& path);

enum class Severity { Warning, Error };

struct Finding {
    int line = 0;  // 0: about the file as a whole
    Severity severity = Severity::Warning;
    std::string message;
};

struct ListCount {
    const char* header;
    unsigned capacity;
    unsigned count = 0;      // entries the list ends up with
    int headerLine = 0;      // last header line, 0 when the header is missing
};

struct SettingsReport {
    std::vector<KeyValue> keys;
    std::vector<ListCount> lists;   // main, exposure, gain
    std::vector<Finding> findings;
    int errors() const;
    int warnings() const;
};

// Throws Error(kFile) when the file cannot be read.
SettingsReport examineSettings(const std::string& path);

}  // namespace zorvcap

#endif
