/*
 * Examines a settings file and prints what it found, as text or as JSON, and can also write the
 * file's main list to a board. Both commands pass the path through requireReadable, then build one
 * report that everything after it only reads. Showing a file ends with kOk whatever the report
 * holds, while checking it turns errors, or an entry the board refused, into kSettings. The board
 * is tried in text mode only, after the findings are printed.
 */
#include "board/settings_commands.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "board/bench.h"
#include "board/board_commands.h"
#include "check/settings_report.h"
#include "os/files.h"
#include "settings/vocabulary.h"
#include "sim/zorvsim.h"  // its codes only: the simulator is reached at run time

namespace zorvcap {
namespace {

namespace voc = zorv::vocabulary;

// A path or a value can hold bytes that are not valid UTF-8. The replace handler swaps them for a
// substitute character, where the default handler would throw.
void printJson(const nlohmann::json& j) {
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

nlohmann::json countsJson(const std::string& path, const SettingsReport& r) {
    return {{"settings", path}, {"errors", r.errors()}, {"warnings", r.warnings()}};
}

int showInfo(const std::string& path, bool json) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    if (json) {
        // The arrays are made explicitly, so a report without keys or lists gives [] and not null.
        nlohmann::json j = countsJson(path, r), keys = nlohmann::json::array(), lists = nlohmann::json::array();
        for (const auto& k : r.keys)
            keys.push_back({{"name", k.name}, {"value", k.value}, {"from_file", k.fromFile}, {"line", k.line}});
        for (const auto& l : r.lists)
            lists.push_back({{"header", l.header}, {"count", l.count}, {"capacity", l.capacity},
                             {"header_line", l.headerLine}});
        j["encoding"] = r.encoding;
        j["keys"] = keys;
        j["lists"] = lists;
        printJson(j);
        return kOk;
    }
    const std::string shown = printable(path);
    std::printf("settings %s%s\n[Sensor]\n", shown.c_str(), r.encoding.empty() ? "" : (" (" + r.encoding + ")").c_str());
    for (const auto& k : r.keys) {
        std::string where = k.fromFile ? "line " + std::to_string(k.line)
                            : k.line  ? "(default: no value at line " + std::to_string(k.line) + ")"
                                      : "(default)";
        std::printf("  %-10s %-8lld %s\n", k.name.c_str(), k.value, where.c_str());
    }
    std::printf("register lists\n");
    for (const auto& l : r.lists) {
        std::string where = l.headerLine ? "header at line " + std::to_string(l.headerLine) : "no header";
        std::printf("  %-20s %4u of %4u entries  (%s)\n", l.header, l.count, l.capacity, where.c_str());
    }
    if (r.errors() || r.warnings())
        std::printf("%d error(s), %d warning(s): see zorvcap check %s\n", r.errors(), r.warnings(), shown.c_str());
    return kOk;
}

// A line of 0 or less marks a finding about the file as a whole, and the number is left out:
// "a.ini:7: error: ..." becomes "a.ini: error: ...".
void printFinding(const std::string& path, int line, Severity severity, const std::string& message) {
    const char* sev = severity == Severity::Error ? "error" : "warning";
    const std::string shown = printable(path);
    if (line > 0)
        std::printf("%s:%d: %s: %s\n", shown.c_str(), line, sev, message.c_str());
    else
        std::printf("%s: %s: %s\n", shown.c_str(), sev, message.c_str());
}

// Powers the sensor as an application would and writes the main list entry
// by entry: the first entry refused is reported with its line. True when
// every entry was taken.
bool tryOnBoard(const std::string& path, const SettingsReport& r, const std::string& which, bool verbose) {
    // The enum values are used as indexes, so the report must hold its lists and keys in the order
    // of voc::List and voc::Key.
    const ListCount& main = r.lists[static_cast<std::size_t>(voc::List::Main)];
    const int slave = static_cast<int>(r.keys[static_cast<std::size_t>(voc::Key::SlaveId)].value);
    const int mode = static_cast<int>(r.keys[static_cast<std::size_t>(voc::Key::Mode)].value);
    Tracing tracing(verbose);  // before the board, so its power-down is shown too
    BenchSettings settings;
    settings.path = path;
    settings.slave = slave;
    settings.mode = mode;
    BoardBench board(settings, which);  // loads the settings through CV_InitIniFile
    const int power = board.powerSensor();  // rails off again however the check ends
    // A refused power-up call is only a warning. The entries are still written, and their answers
    // decide the result.
    if (power != 1)
        std::printf("%s: warning: the board refused a call of the power-up (CV_SetPower answered %d)\n",
                    printable(path).c_str(), power);
    SimHooks hooks = findSimHooks();
    std::size_t written = 0;
    for (const ListEntry& e : main.entries) {
        int rc = board.writeRegister(e.address, e.value);
        if (rc != 0) {
            // The text function can be absent and can answer null. In both cases text stays empty
            // and the message carries the number alone.
            const char* said = hooks.errorText ? hooks.errorText(rc) : nullptr;
            std::string text = said ? said : "";
            // Nothing taken at all: the sensor may not be awake; the simulated board says why.
            std::string why;
            if (written == 0 && hooks.streamBlocker && hooks.errorText) {
                int blocker = hooks.streamBlocker(board.position());
                const char* t = hooks.errorText(blocker);
                // Both ends of the range count. A blocker outside it leaves why empty, so the
                // message then makes no claim that the sensor is not ready.
                if (blocker <= ZORVSIM_E_NO_POWER && blocker >= ZORVSIM_E_PIN_LINE && t) why = t;
            }
            // The counter has not yet moved past this entry: with 4 taken, the message says "entry
            // 5" and "the 4 entries before it were taken".
            printFinding(path, e.line, Severity::Error,
                         "board " + printable(board.name(), 200) + " refused " + hex(e.address, 4) + "," + hex(e.value) +
                             " (entry " + std::to_string(written + 1) + " of " + main.header + "): the board library answered " +
                             std::to_string(rc) + (text.empty() ? "" : " (" + text + ")") + "; the " +
                             std::to_string(written) + " entries before it were taken" +
                             (why.empty() ? "" : "; the board says the sensor is not ready: " + why));
            return false;
        }
        ++written;
    }
    std::printf("%s: board %s took all %zu entries of %s, one by one\n", printable(path).c_str(),
                printable(board.name(), 200).c_str(), written, main.header);
    return true;
}

int checkSettings(const std::string& path, const std::string* board, bool json, bool verbose) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    if (json) {
        nlohmann::json j = countsJson(path, r), findings = nlohmann::json::array();
        for (const auto& f : r.findings)
            findings.push_back({{"line", f.line},
                                {"severity", f.severity == Severity::Error ? "error" : "warning"},
                                {"message", f.message}});
        j["findings"] = findings;
        printJson(j);
        return r.errors() ? kSettings : kOk;
    }
    for (const auto& f : r.findings) printFinding(path, f.line, f.severity, f.message);
    std::printf("%s: %d error(s), %d warning(s)\n", printable(path).c_str(), r.errors(), r.warnings());
    // Pushes the findings out before the board is touched, so they stay ahead of anything that
    // goes to stderr without passing through this buffer.
    std::fflush(stdout);
    // A null board skips the trial and counts as taken, so the report alone decides. With a board
    // the trial runs even when the report has errors, and either kind of failure gives kSettings.
    bool taken = !board || tryOnBoard(path, r, *board, verbose);
    return r.errors() || !taken ? kSettings : kOk;
}

}  // namespace

int runInfo(const std::string& path, bool json) { return showInfo(path, json); }

int runCheck(const std::string& path, const std::string* board, bool json, bool verbose) {
    return checkSettings(path, board, json, verbose);
}

}  // namespace zorvcap
