// zorvcap's settings report against the library on arbitrary files: the
// keys and list entries that info reports are exactly what InitIniFile
// stores in a caller's ZorvDLL object and the SENSOR record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZorvDLL.h"
#include "settings/settings.h"
#include "settings/vocabulary.h"
#include "scratch_file.h"
#include "check/settings_report.h"

namespace {

namespace voc = zorv::vocabulary;


// What InitIniFile stored for `key`.
long long stored(const ZorvDLL& o, voc::Key key) {
    // The clock and rail settings live in this process-wide record, not in the object, so they
    // reflect the latest InitIniFile call of any object.
    const SENSOR& s = zorv::sensorSettings;
    switch (key) {
        case voc::Key::SlaveId: return o.slaveId;
        case voc::Key::Width: return o.width;
        case voc::Key::Height: return o.height;
        case voc::Key::Lanes: return o.lanes;
        case voc::Key::MipiFreq: return o.mipiFreq;
        case voc::Key::Type: return o.type;
        case voc::Key::Pin: return o.pin;
        case voc::Key::Mode: return o.mode;
        case voc::Key::OutFormat: return o.outFormat;
        case voc::Key::Port: return o.port;
        case voc::Key::Timeout: return o.timeout;
        // The cast drops a fraction: 24.5 would read as 24 here, so the caller also compares mclk
        // as a double.
        case voc::Key::Mclk: return static_cast<long long>(s.mclk);
        case voc::Key::Avdd: return s.avdd;
        case voc::Key::Dovdd: return s.dovdd;
        case voc::Key::Dvdd: return s.dvdd;
    }
    // A key with no case above ends the run, so a new table entry needs its case here.
    std::abort();
}

// Compares only the first count entries: the exposure and gain arrays start uncleared, so what
// lies beyond is indeterminate.
void sameList(const zorvcap::ListCount& l, const unsigned int* addr, const unsigned int* value, unsigned int count) {
    // Checked first, as it keeps the index below within entries.
    if (l.count != count || l.entries.size() != count) std::abort();
    for (unsigned int i = 0; i < count; ++i)
        if (l.entries[i].address != addr[i] || l.entries[i].value != value[i] || l.entries[i].line < 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process; each later input overwrites the same file.
    static const std::string path = zorvfuzz::scratchPath("settings");
    if (!zorvfuzz::writeScratch(path, data, size)) return 0;

    ZorvDLL object;  // fresh lists, as a caller's own object has
    std::string arg = path;
    // The file was just written in full, so a result of 0 is a failure. This must run before
    // stored() is asked for anything.
    if (object.InitIniFile(arg.data()) != 1) std::abort();
    zorvcap::SettingsReport report = zorvcap::examineSettings(path);

    if (report.keys.size() != voc::kSensorKeyCount) std::abort();
    for (std::size_t i = 0; i < voc::kSensorKeyCount; ++i) {
        const zorvcap::KeyValue& k = report.keys[i];
        if (k.value != stored(object, voc::kSensorKeys[i].key)) std::abort();
        if (k.fromFile && k.line < 1) std::abort();
        // A key the file does not give must report exactly its table default.
        if (!k.fromFile && k.value != voc::kSensorKeys[i].fallback) std::abort();
    }
    // Indexing by the enumerator relies on the keys standing in enumerator order.
    if (static_cast<double>(report.keys[static_cast<std::size_t>(voc::Key::Mclk)].value) != zorv::sensorSettings.mclk)
        std::abort();
    // Reading the keys alone must give the same values and lines as the full report.
    std::vector<zorvcap::KeyValue> keys = zorvcap::readSensorKeys(path);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].value != report.keys[i].value || keys[i].line != report.keys[i].line) std::abort();

    // The report's lists come in the order main, exposure, gain.
    sameList(report.lists[0], object.regAddr, object.regValue, object.regCount);
    sameList(report.lists[1], object.expAddr, object.expValue, object.expCount);
    sameList(report.lists[2], object.gainAddr, object.gainValue, object.gainCount);

    // Counts hold every finding; what is listed is capped.
    if (report.errors() + report.warnings() < static_cast<int>(report.findings.size()) - static_cast<int>(zorvcap::kShownPerKind))
        std::abort();
    // A raw line break would split a finding over two lines, and a NUL would end it early as a C
    // string.
    for (const zorvcap::Finding& finding : report.findings)
        for (char c : finding.message)
            if (c == '\0' || c == '\n' || c == '\r') std::abort();  // escaped, one line each
    return 0;
}
