/*
 * Examines a sensor settings file and reports what a reader of it would drop, ignore or misread.
 * examineSettings feeds each line to an Examiner, which follows two grammars side by side: the
 * register lists as pl::classify sees them, and the [Sensor] section as the profile reader sees
 * it. Findings and list counts collect in one shared SettingsReport. The key values are then read
 * through the platform's profile reader, and the findings are sorted by line at the end.
 */
#include "settings_report.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>

#include "errors.h"
#include "numbers.h"
#include "platform/platform.h"
#include "settings/paralist.h"

namespace zorvcap {

namespace pl = zorv::paralist;

// The known keys with the value each takes when the file lacks it. The table is built once and
// lives on, so sensorKeyLine may keep pointers into it. examineSettings relies on "width" and
// "height" being here.
const std::vector<SensorKey>& sensorKeys() {
    static const std::vector<SensorKey> keys = {
        {"SlaveID", 106}, {"width", 0},     {"height", 0},    {"Lanes", 2},    {"MipiFreq", 800},
        {"type", 1},      {"pin", 3},       {"mode", 3},      {"outformat", 0}, {"port", 0},
        {"timeout", 50},  {"mclk", 24},     {"avdd", 2800},   {"dovdd", 1800}, {"dvdd", 1200},
    };
    return keys;
}

std::vector<KeyValue> readSensorKeys(const std::string& path) {
    zorv::platform::Profile profile(path.c_str(), "Sensor");
    std::vector<KeyValue> values;
    for (const auto& key : sensorKeys()) {
        // A key that is there reads the same whatever the default; a missing
        // one hands back the default it was given.
        unsigned a = profile.getInt(key.name, 0x7ffe0001);
        // Asked twice with different defaults: "width=640" gives 640 both times, so a equals b,
        // while a missing key gives two different numbers and takes its fallback. One call could
        // not tell a missing key from one that holds the default.
        unsigned b = profile.getInt(key.name, 0x7ffe0002);
        KeyValue v;
        v.name = key.name;
        v.fromFile = a == b;
        // Stored in a signed 32-bit member as it comes.
        v.value = v.fromFile ? static_cast<std::int32_t>(a) : key.fallback;
        values.push_back(v);
    }
    return values;
}

int SettingsReport::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.severity == Severity::Error; }));
}

int SettingsReport::warnings() const {
    // Whatever is not an error counts as a warning, so a further severity would be counted here
    // too.
    return static_cast<int>(findings.size()) - errors();
}

namespace {

// The casts matter: isspace is undefined for negative values, which bytes above 127 have where
// char is signed. Text of white space alone gives an empty string.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* headerOf(pl::List list) {
    switch (list) {
        case pl::List::Main: return "[ParaList]";
        case pl::List::Exposure: return "[Exposure_ParaList]";
        case pl::List::Gain: return "[Gain_ParaList]";
        case pl::List::None: break;
    }
    return "";
}

// What follows the number the conversion read: everything after white
// space, a sign, an 0x and the hexadecimal digits.
std::string afterNumber(std::string_view text) {
    // Must skip the same characters as the conversion, or the report would name the wrong rest:
    // "0x1Fzz" leaves "zz", and "12 dead" leaves "dead" because white space ends the number.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    return trim(text.substr(i));
}

// Digits only, no 0x, and a different number when read as decimal.
std::optional<unsigned long long> decimalLooking(std::string_view raw) {
    std::string t = trim(raw);
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
    std::string digits = t.substr(0, t.find_first_not_of("0123456789"));
    // At most ten digits, which as hexadecimal are 40 bits, so stoull cannot overflow and throw.
    // "1A" and "0x10" drop out here because not all their characters are decimal digits.
    if (digits.empty() || digits.size() > 10 || digits.size() != t.size()) return std::nullopt;
    unsigned long long dec = std::stoull(digits), hexv = std::stoull(digits, nullptr, 16);
    // "5" is 5 either way and needs no warning; "10" is 16 in hexadecimal, so 10 is returned for
    // the message.
    if (dec == hexv) return std::nullopt;
    return dec;
}

// Takes the lines in file order through line, then one call of finish. Its state carries over from
// line to line, so a line cannot be examined alone.
class Examiner {
public:
    explicit Examiner(SettingsReport& report) : r_(report) {
        // The order must follow the values of pl::List, because list() uses the value less one as
        // the index. The number is how many entries each list holds.
        r_.lists = {{"[ParaList]", 4096}, {"[Exposure_ParaList]", 10}, {"[Gain_ParaList]", 10}};
    }

    void line(int n, const std::string& raw) {
        // Every line goes through the key check too, whatever the list grammar makes of it; the
        // two keep separate ideas of the current section.
        sensorKeyLine(n, raw);
        pl::Line l = pl::classify(raw);
        switch (l.kind) {
            case pl::LineKind::Comment:
            case pl::LineKind::Empty:
                break;
            case pl::LineKind::BracketFirst:
                warn(n, "line starts with ']': ignored");
                break;
            case pl::LineKind::Header:
                header(n, l.list);
                break;
            case pl::LineKind::Skipped:
                // Reported only inside a register list; elsewhere, as among the sensor keys, such
                // lines are not the list's concern.
                if (current_ != pl::List::None)
                    warn(n, std::string("line starts with '") + l.text[0] + "': ignored");
                break;
            case pl::LineKind::OtherSection:
                otherSection(n, raw, l);
                break;
            case pl::LineKind::NoComma:
                if (current_ != pl::List::None) warn(n, "no comma in '" + trim(l.text) + "': ignored");
                break;
            case pl::LineKind::Pair:
                pair(n, l);
                break;
        }
    }

    void finish() {
        closeRun();
        if (!sawSensor_)
            warn(0, "no [Sensor] section: every key takes its default");
    }

private:
    SettingsReport& r_;
    // The list that pairs now go into; None before the first header and after any other section.
    pl::List current_ = pl::List::None;
    bool anyHeader_ = false;
    std::string section_;            // last other section met, as written
    // A run of dropped pairs is one finding, updated as the run grows.
    std::optional<std::size_t> run_;
    // The text of the open run without its count, so the message can be rebuilt for each further
    // pair.
    std::string runWhat_;
    unsigned runCount_ = 0;
    // Sensor keys, as the profile reader sees the section.
    bool inSensor_ = false;
    bool sawSensor_ = false;
    // Lower-case key to the line where it was first met.
    std::map<std::string, int> keyLines_;

    void warn(int n, std::string m) { r_.findings.push_back({n, Severity::Warning, std::move(m)}); }
    void error(int n, std::string m) { r_.findings.push_back({n, Severity::Error, std::move(m)}); }

    // l must not be None: the index would wrap round to a huge number.
    ListCount& list(pl::List l) { return r_.lists[static_cast<std::size_t>(l) - 1]; }

    // Counts one dropped pair. The first opens an error at its own line and later ones rewrite
    // that message: "...: 1 pair dropped", then "...: 2 pairs dropped". While a run is open, what
    // is not used. The finding is kept by index because the vector may move its elements as it
    // grows.
    void drop(int n, const std::string& what) {
        if (!run_) {
            error(n, "");
            run_ = r_.findings.size() - 1;
            runWhat_ = what;
            runCount_ = 0;
        }
        ++runCount_;
        r_.findings[*run_].message = runWhat_ + ": " + std::to_string(runCount_) +
                                     (runCount_ == 1 ? " pair" : " pairs") + " dropped";
    }

    void closeRun() { run_.reset(); }

    void header(int n, pl::List which) {
        closeRun();
        ListCount& l = list(which);
        // 0 means the header has not been met yet. A repeated header starts its list afresh, so it
        // is an error when entries were already counted and only a warning when none were.
        if (l.headerLine != 0) {
            std::string m = std::string(l.header) + " again (first at line " +
                            std::to_string(l.headerLine) + ")";
            if (l.count > 0)
                error(n, m + ": the " + std::to_string(l.count) + " entries before it are dropped");
            else
                warn(n, m);
        }
        l.headerLine = n;
        l.count = 0;
        current_ = which;
        anyHeader_ = true;
    }

    void otherSection(int n, const std::string& raw, const pl::Line& l) {
        closeRun();
        std::string text = trim(l.text);
        // Keeps the "]" and cuts what follows, so "[Sensor] x" gives "[Sensor]". Without a "]" the
        // whole text is the name.
        std::string name = text.substr(0, text.find(']') == std::string::npos ? text.size()
                                                                              : text.find(']') + 1);
        // Text before the "[" that the grammar cut away: a pair in front of it is lost.
        std::string cut = raw.substr(0, raw.find("//"));
        std::string before = trim(cut.substr(0, cut.find('[')));
        // Kept for the check below, since the current list is given up before the name is looked
        // at.
        pl::List was = current_;
        current_ = pl::List::None;
        std::string squeezed;
        for (char c : name)
            if (!std::isspace(static_cast<unsigned char>(c))) squeezed += c;
        // Looks for a near miss: "[ paralist ]" without its spaces and in lower case equals
        // "[paralist]", yet the list grammar did not take it as a header.
        for (pl::List h : {pl::List::Main, pl::List::Exposure, pl::List::Gain}) {
            if (lower(squeezed) == lower(headerOf(h))) {
                section_ = name;
                run_.reset();
                // Opens a run on the header's own line, so the pairs that follow are counted in
                // this finding instead of getting one of their own.
                drop(n, "'" + name + "' is not the header " + headerOf(h) +
                            " (headers are matched exactly: letter case, no spaces); its section is not read");
                // drop has counted the header line as a pair. That is taken back and the message
                // set without a count; the first real pair then makes it "1 pair dropped".
                --runCount_;
                r_.findings[*run_].message = runWhat_;
                return;
            }
        }
        // For "0x10,0x20 [x" the part in front holds a comma, so a pair is lost along with the
        // rest of the list.
        if (was != pl::List::None && before.find(',') != std::string::npos) {
            error(n, "'[' after the data ends " + std::string(headerOf(was)) +
                         ": this pair and the rest of the section are not read");
        }
        section_ = name;
    }

    void number(int n, const char* what, std::string_view text) {
        pl::Number v = pl::toNumber(text);
        std::string shown = trim(text);
        // Without a digit the checks below have nothing to work on, so this is the only finding
        // for the text.
        if (!v.digits) {
            error(n, std::string(what) + (shown.empty() ? " is empty" : " '" + shown + "' has no hexadecimal digit") +
                         ": read as 0");
            return;
        }
        if (v.clamped)
            error(n, std::string(what) + " '" + shown + "' is out of range: clamped to " +
                         hex(static_cast<std::uint32_t>(v.value), 8));
        std::string rest = afterNumber(text);
        if (!rest.empty()) warn(n, std::string("'") + rest + "' after the " + what + " is ignored");
        // "10" is read as 16, and the warning shows both readings. "0x10" gets none, as its prefix
        // makes the meaning plain.
        if (auto dec = decimalLooking(text))
            warn(n, std::string(what) + " '" + shown + "' is read as hexadecimal " +
                        hex(static_cast<std::uint32_t>(v.value), 1) + ", not as decimal " +
                        std::to_string(*dec));
    }

    // A pair is either dropped into a run or counted and then examined; the numbers of a dropped
    // pair are not looked at.
    void pair(int n, const pl::Line& l) {
        if (current_ == pl::List::None) {
            // The wording is chosen only when the run opens; later pairs hand back the same text
            // and just raise the count.
            if (!run_)
                drop(n, anyHeader_ || !section_.empty()
                            ? "pairs outside any register list (in " + (section_.empty() ? std::string("no section") : section_) + ")"
                            : "pairs before any register list header");
            else
                drop(n, runWhat_);
            return;
        }
        ListCount& lc = list(current_);
        // Tested before counting: a list of 10 takes ten pairs, and the eleventh opens a run that
        // lasts until the next header or section.
        if (lc.count >= lc.capacity) {
            if (!run_)
                drop(n, std::string("beyond the ") + std::to_string(lc.capacity) + " entries of " + lc.header);
            else
                drop(n, runWhat_);
            return;
        }
        ++lc.count;
        number(n, "address", l.address);
        number(n, "value", l.value);
        std::size_t first = l.text.find(','), last = l.text.rfind(',');
        // With one comma everything behind it is the value. "1,2,3" is warned about for "3", while
        // "1,2," is not, as nothing follows the last comma.
        if (last != first && !trim(l.text.substr(last + 1)).empty())
            warn(n, "'" + trim(l.text.substr(last + 1)) + "' after the last comma is ignored");
    }

    // The "Sensor" section as the profile reader reads it: case-insensitive
    // names, white space around names and values trimmed, ';' comments.
    void sensorKeyLine(int n, const std::string& raw) {
        std::string t = trim(raw);
        if (t.empty() || t[0] == ';') return;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            std::string name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Any other section switches this off again, while sawSensor_ stays on for finish.
            inSensor_ = lower(name) == "sensor";
            sawSensor_ = sawSensor_ || inSensor_;
            return;
        }
        if (!inSensor_) return;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) {
            // Pairs here get their own finding from the list grammar.
            if (t.find(',') == std::string::npos) warn(n, "no '=' in '" + t + "' in [Sensor]: ignored");
            return;
        }
        std::string key = trim(t.substr(0, eq));
        const SensorKey* known = nullptr;
        for (const auto& k : sensorKeys())
            if (lower(key) == lower(k.name)) known = &k;
        if (!known) {
            warn(n, "unknown key '" + key + "' in [Sensor]: ignored");
            return;
        }
        // emplace leaves an existing entry alone, so a repeated key is reported with the line of
        // the first.
        auto [it, fresh] = keyLines_.emplace(lower(key), n);
        if (!fresh)
            warn(n, "key '" + key + "' again: the first one (line " + std::to_string(it->second) +
                        ") is used");
        std::string value = trim(t.substr(eq + 1));
        // Only the first character after a sign has to be a digit: "12abc" passes, while "-",
        // "x12" and an empty value are warned about.
        std::size_t d = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
        if (d >= value.size() || !std::isdigit(static_cast<unsigned char>(value[d])))
            warn(n, "value '" + value + "' of " + known->name + " is no number");
    }
};

}  // namespace

// Reads the file twice: once as lines for the findings, then by path through the profile reader
// for the values.
SettingsReport examineSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(kFile, "settings file " + path + ": cannot be read");
    SettingsReport report;
    Examiner ex(report);
    std::string raw;
    int n = 0;
    while (std::getline(in, raw)) {
        ++n;
        // Binary mode leaves the carriage return of a CRLF line in place, so it is taken off here.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        ex.line(n, raw);
    }
    ex.finish();
    report.keys = readSensorKeys(path);
    for (const char* size : {"width", "height"}) {
        // The result is used without a check: readSensorKeys returns an entry for each known key,
        // found in the file or not.
        auto it = std::find_if(report.keys.begin(), report.keys.end(),
                               [&](const KeyValue& k) { return k.name == size; });
        if (!it->fromFile)
            report.findings.push_back({0, Severity::Error, std::string("no ") + size +
                                                               " in [Sensor]: frames would be empty"});
        else if (it->value <= 0)
            report.findings.push_back({0, Severity::Error, std::string(size) + " is " +
                                                               std::to_string(it->value) +
                                                               ": frames would be empty"});
    }
    // Sorted only once the Examiner is done, because its run holds an index into findings. The
    // stable sort keeps findings on one line in the order they were made, address before value.
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return report;
}

}  // namespace zorvcap
