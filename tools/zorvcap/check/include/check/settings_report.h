// What the library makes of a settings file, told by the library's own
// readers: the "Sensor" keys as the profile reader (its portable model)
// reads them, every line as the register list reader reads it, and findings
// for everything they would do silently. The file is streamed; findings and
// echoed text are capped, so any file takes little memory.
#ifndef ZORVCAP_CHECK_SETTINGS_REPORT_H
#define ZORVCAP_CHECK_SETTINGS_REPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/vocabulary.h"

namespace zorvcap {

struct KeyValue {
    std::string name;       // as the vocabulary writes it
    long long value = 0;    // as the library stores it (a signed 32-bit member)
    bool fromFile = false;  // false: the default applies
    int line = 0;           // the line the reader took it from; 0 when it is missing
};

// The keys as the library reads them, in its order. Throws Error(kFile) when
// a line is too long for the memory at hand (the library cannot load it either).
std::vector<KeyValue> readSensorKeys(const std::string& path);

// One key's value among those readSensorKeys gives (its default when the
// file lacks it), by the vocabulary's name for it.
long long keyValue(const std::vector<KeyValue>& keys, zorv::vocabulary::Key key);

enum class Severity { Warning, Error };

struct Finding {
    int line = 0;  // 0: about the file as a whole
    Severity severity = Severity::Warning;
    std::string message;
};

struct ListEntry {
    std::uint32_t address = 0, value = 0;
    int line = 0;
};

struct ListCount {
    const char* header;
    unsigned capacity;
    unsigned count = 0;              // entries the list ends up with
    int headerLine = 0;              // last header line, 0 when the header is missing
    std::vector<ListEntry> entries;  // as the list ends up
};

struct SettingsReport {
    std::vector<KeyValue> keys;
    std::vector<ListCount> lists;    // main, exposure, gain
    std::vector<Finding> findings;   // at most kShownPerKind of each kind, then one "more" line
    std::string encoding;            // "", "UTF-8 with mark", "UTF-16 little-endian", ...
    int errorCount = 0, warningCount = 0;  // all of them, shown or not
    int errors() const { return errorCount; }
    int warnings() const { return warningCount; }
};

// Findings of one kind beyond this many are counted, not listed.
constexpr int kShownPerKind = 100;
// Text from the file is echoed up to this many bytes.
constexpr std::size_t kShownBytes = 60;

// Throws Error(kFile) when the file cannot be read.
SettingsReport examineSettings(const std::string& path);

// `text` for a message: bytes outside printable ASCII as \xNN, at most
// kShownBytes of it, then "...(N bytes)".
std::string shown(std::string_view text);

// Register address and data widths in bits of an access mode (as the board
// library's I2C calls take it); none for a mode it does not define.
struct ModeWidths {
    int address, data;
};
std::optional<ModeWidths> modeWidths(long long mode);

}  // namespace zorvcap

#endif
