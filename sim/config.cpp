// The simulator configuration file (JSON; format in sim/README.md). Unknown
// keys are errors, so that a misspelt setting never passes unnoticed.
#include <climits>
#include <cmath>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

#include "sim/config_read.h"
#include "sim/world.h"

namespace zorvsim {

using nlohmann::json;

// Throws the one exception type that loadConfig turns into its error text. Being noreturn, it lets
// a caller use a value straight after the check that guards it.
[[noreturn]] void fail(const std::string& what) { throw ConfigError{what}; }

// Both ends of lo..hi are allowed, so a caller may narrow the result to its field's type without
// loss. The JSON type is tested, not the value: 3.0 is refused although it is whole.
long long integer(const json& j, const std::string& where, long long lo, long long hi) {
    if (!j.is_number_integer()) fail(where + ": expected an integer");
    // Beyond long long the conversion would wrap; no field is that wide.
    if (j.is_number_unsigned() && j.get<unsigned long long>() > static_cast<unsigned long long>(hi))
        fail(where + ": " + j.dump() + " outside " + std::to_string(lo) + ".." + std::to_string(hi));
    // An unsigned value above hi has already failed, so this conversion cannot wrap. For 0..127, a
    // file's 128 is stopped above and -1 is stopped below.
    long long v = j.get<long long>();
    if (v < lo || v > hi)
        fail(where + ": " + std::to_string(v) + " outside " + std::to_string(lo) + ".." +
             std::to_string(hi));
    return v;
}

namespace {
// A whole number as an integer (2147483647, not 2147483647.0), others as JSON writes them.
std::string shown(double v) {
    // The bound keeps the cast inside long long, which ends near 9.2e18. A value such as 0.5 fails
    // the first test and goes to the JSON writer.
    if (std::floor(v) == v && std::fabs(v) < 1e18) return std::to_string(static_cast<long long>(v));
    return json(v).dump();
}

}  // namespace

// Integers and fractions are both taken, unlike integer(), and both ends of the range are allowed.
double number(const json& j, const std::string& where, double lo, double hi) {
    if (!j.is_number()) fail(where + ": expected a number");
    double v = j.get<double>();
    // Written as a negated "inside" test so that NaN, which compares false with everything, is
    // refused too. An integer is quoted from the JSON itself, since a very wide one would lose
    // digits as a double.
    if (!(v >= lo && v <= hi))
        fail(where + ": " + (j.is_number_float() ? shown(v) : j.dump()) + " outside " + shown(lo) + ".." + shown(hi));
    return v;
}

// Strictly the JSON literals: 0, 1 and "true" are refused.
bool boolean(const json& j, const std::string& where) {
    if (!j.is_boolean()) fail(where + ": expected true or false");
    return j.get<bool>();
}

// Looks at the type and the length only; the entries are left to the caller. A list of exactly
// `most` entries passes.
void checkList(const json& j, const std::string& where, std::size_t most) {
    if (!j.is_array()) fail(where + ": expected a list");
    if (j.size() > most)
        fail(where + ": a list of " + std::to_string(j.size()) + ", at most " + std::to_string(most));
}

// Checks names, not values, and does not demand that a key be present. Callers run it before
// j.contains(), which is merely false on a value that is not an object, so a wrong type would
// otherwise pass as "no keys given".
void checkKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
    if (!j.is_object()) fail(where + ": expected an object");
    for (const auto& item : j.items()) {
        bool known = false;
        // The key is a std::string, so this compares text, exactly and with regard to case.
        for (const char* k : keys) known = known || item.key() == k;
        if (!known) fail(where + ": unknown key \"" + item.key() + "\"");
    }
}

namespace {

// Far more scripts than a test sets up; each board call looks through them.
constexpr std::size_t kMostFaults = 64;

// [min, max] of numbers within [lo, hi], min <= max.
std::pair<double, double> range(const json& j, const std::string& where, double lo = INT_MIN,
                                double hi = INT_MAX) {
    if (!j.is_array() || j.size() != 2) fail(where + ": expected [min, max]");
    // Without bounds from the caller the range is that of int, which is what lets the rails and
    // mipiFreq be cast to int afterwards.
    double min = number(j[0], where, lo, hi), max = number(j[1], where, lo, hi);
    // Equal ends are allowed: [24, 24] admits a single value.
    if (min > max) fail(where + ": min above max");
    return {min, max};
}

// Overwrites only the fields whose keys are present, so `l` must arrive holding the values to
// inherit: the defaults for the top-level sensor, the shared limits for a single board.
void readLimits(const json& j, const std::string& where, ZorvSimSensorLimits& l) {
    checkKeys(j, where, {"slave", "pin", "dvdd", "avdd", "dovdd", "mclk", "mipiFreq", "maxLanes"});
    if (j.contains("slave")) l.slave = static_cast<int>(integer(j["slave"], where + ".slave", 0, 127));
    if (j.contains("pin")) l.pin = static_cast<int>(integer(j["pin"], where + ".pin", 0, 0xFFFF));
    // The position here is the index into railMin and railMax, so a reordering would give a rail
    // another one's range.
    const char* rails[3] = {"dvdd", "avdd", "dovdd"};
    for (int r = 0; r < 3; ++r) {
        if (!j.contains(rails[r])) continue;
        auto [lo, hi] = range(j[rails[r]], where + "." + rails[r]);
        l.railMin[r] = static_cast<int>(lo);
        l.railMax[r] = static_cast<int>(hi);
    }
    if (j.contains("mclk")) {
        auto [lo, hi] = range(j["mclk"], where + ".mclk", 0, 1000);
        // Held in tenths, rounded to the nearest: 24 gives 240, and 23.96 gives 239.6 + 0.5, cut
        // to 240. The lower bound of 0 above keeps the value fit for an unsigned.
        l.clockMin = static_cast<unsigned>(lo * 10 + 0.5);
        l.clockMax = static_cast<unsigned>(hi * 10 + 0.5);
    }
    if (j.contains("mipiFreq")) {
        auto [lo, hi] = range(j["mipiFreq"], where + ".mipiFreq");
        l.mipiFreqMin = static_cast<int>(lo);
        l.mipiFreqMax = static_cast<int>(hi);
    }
    if (j.contains("maxLanes"))
        l.maxLanes = static_cast<int>(integer(j["maxLanes"], where + ".maxLanes", 1, 4));
}

// A cut page program: its first `bytes` burnt, then the supply or the bus fails.
void readOtpCut(const json& j, const std::string& where, Script& s) {
    // Without "bytes" nothing is burnt before the failure. kPageBytes itself is allowed: the whole
    // page is burnt and the failure still follows.
    s.bytes = static_cast<int>(integer(j.contains("bytes") ? j["bytes"] : json(0), where + ".bytes", 0, otp::kPageBytes));
    // A missing "cut" or one that is not a string becomes empty text, which matches neither name
    // below and so fails: the key is required.
    std::string cut = j.contains("cut") && j["cut"].is_string() ? j["cut"].get<std::string>() : "";
    if (cut == "power") s.cut = otp::kCutPower;
    else if (cut == "bus") s.cut = otp::kCutBus;
    else fail(where + ".cut: expected \"power\" or \"bus\"");
}

// Turns one entry of "faults" into a Script. Only "function" is required for a board function; the
// page program needs "cut" as well.
Script readFault(const json& j, const std::string& where) {
    checkKeys(j, where, {"function", "how", "n", "result", "bytes", "cut"});
    Script s;
    if (!j.contains("function") || !j["function"].is_string()) fail(where + ".function: expected a name");
    s.function = j["function"].get<std::string>();
    // The page program is accepted by its own name, ahead of the board function test, because it
    // alone takes "bytes" and "cut".
    bool otpCut = s.function == kOtpProgram;
    if (!otpCut && !isBoardFunction(s.function)) fail(where + ".function: no board function \"" + s.function + "\"");
    if (otpCut) readOtpCut(j, where, s);
    else if (j.contains("bytes") || j.contains("cut")) fail(where + ": \"bytes\" and \"cut\" belong to \"otp_program\"");
    // value() supplies "always" only when the key is missing. A "how" of another type makes it
    // throw a json exception, which loadConfig catches.
    std::string how = j.value("how", std::string("always"));
    if (how == "next") s.how = ZORVSIM_NEXT;
    else if (how == "from") s.how = ZORVSIM_FROM;
    else if (how == "always") s.how = ZORVSIM_ALWAYS;
    else fail(where + ".how: expected \"next\", \"from\" or \"always\"");
    s.n = j.contains("n") ? static_cast<long>(integer(j["n"], where + ".n", 0, INT32_MAX)) : 1;
    // Any 32-bit value is accepted, 0 for success included. After a power cut the result goes
    // unused, as the page program then returns 0.
    s.result = j.contains("result")
                   ? static_cast<int>(integer(j["result"], where + ".result", INT32_MIN, INT32_MAX))
                   : ZORVSIM_E_FAULT;
    return s;
}

// Builds a complete configuration from the defaults, so nothing of an earlier one carries over.
// "sensor" and "module" must be read before "boards", because each board starts as a copy of them.
WorldConfig parse(const json& j, const std::string& path) {
    checkKeys(j, "configuration", {"boards", "sensor", "module", "pacing", "faults", "otp_state_file"});
    WorldConfig c = defaultConfig();
    if (j.contains("sensor")) readLimits(j["sensor"], "sensor", c.sensor);
    if (j.contains("module")) c.module = physics::parseModule(j["module"], "module", c.module);
    c.boards.clear();
    // A missing "boards" is treated as the default count and takes the same path as a number in
    // the file.
    const json boards = j.contains("boards") ? j["boards"] : json(ZORVSIM_DEFAULT_BOARDS);
    if (boards.is_number()) {
        // is_number() also lets fractions in; integer() then refuses 2.5. A count of 0 is valid
        // and leaves no boards.
        long long n = integer(boards, "boards", 0, ZORVSIM_MAX_BOARDS);
        for (long long i = 0; i < n; ++i)
            c.boards.push_back({"ZorvSim-" + std::to_string(i), c.sensor, moduleOfBoard(c.module, static_cast<int>(i))});
    } else if (boards.is_array()) {
        checkList(boards, "boards", ZORVSIM_MAX_BOARDS);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            std::string where = "boards[" + std::to_string(i) + "]";
            // The shared limits and the module for this index come first; the entry's own "sensor"
            // and "module" are then laid over them.
            WorldConfig::BoardConfig b{"", c.sensor, moduleOfBoard(c.module, static_cast<int>(i))};
            if (boards[i].is_string()) {
                b.name = boards[i].get<std::string>();
            } else {
                // An entry that is neither a string nor an object fails here.
                checkKeys(boards[i], where, {"name", "sensor", "module"});
                if (!boards[i].contains("name") || !boards[i]["name"].is_string())
                    fail(where + ".name: expected a name");
                b.name = boards[i]["name"].get<std::string>();
                if (boards[i].contains("sensor")) readLimits(boards[i]["sensor"], where + ".sensor", b.limits);
                if (boards[i].contains("module"))
                    b.module = physics::parseModule(boards[i]["module"], where + ".module", b.module);
            }
            if (b.name.empty()) fail(where + ": empty name");
            // insert() reports false for a name already in the set. The count form needs no such
            // test, as the index makes its names differ.
            if (!seen.insert(b.name).second) fail(where + ": name \"" + b.name + "\" used twice");
            c.boards.push_back(b);
        }
    } else {
        fail("boards: expected a count or a list");
    }
    if (j.contains("pacing")) c.pacing = boolean(j["pacing"], "pacing");
    if (j.contains("faults")) {
        checkList(j["faults"], "faults", kMostFaults);
        for (std::size_t i = 0; i < j["faults"].size(); ++i)
            c.faults.push_back(readFault(j["faults"][i], "faults[" + std::to_string(i) + "]"));
    }
    if (j.contains("otp_state_file")) {
        if (!j["otp_state_file"].is_string() || j["otp_state_file"].get<std::string>().empty())
            fail("otp_state_file: expected a file name");
        // Relative to the configuration's folder, wherever the process runs.
        std::filesystem::path file = std::filesystem::u8path(j["otp_state_file"].get<std::string>());
        // With the configuration at cfg/sim.json, "otp.json" becomes cfg/otp.json. An absolute
        // name is kept as it is.
        if (file.is_relative()) file = std::filesystem::u8path(path).parent_path() / file;
        c.otpStateFile = file.u8string();
        // Loaded only to be checked, then dropped: a damaged state file is reported now and not at
        // the first use of the memory. A file that does not exist yet passes.
        otp::Banks banks;
        std::string error;
        if (!otp::loadBanks(c.otpStateFile, banks, error)) fail("otp_state_file: " + error);
    }
    return c;
}

}  // namespace

// The whole file, when it is a regular file. A FIFO or a device is refused
// before anything is read from it, by the library's own settings-file
// opener (opened without waiting, then looked at), built in here too.
bool readRegularFile(const std::string& path, std::string& text, std::string& error) {
    zorv::platform::SettingsFile file(path.c_str());
    if (!file.isOpen()) {
        // The file system is asked again just to word the error; both cases return false.
        std::error_code ec;
        bool there = std::filesystem::exists(std::filesystem::path(path), ec);
        error = path + (there && !std::filesystem::is_regular_file(std::filesystem::path(path), ec)
                            ? ": not a regular file"
                            : ": cannot be read");
        return false;
    }
    char chunk[65536];
    long long n;
    while ((n = file.read(chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    if (n < 0) {
        error = path + ": cannot be read";
        return false;
    }
    return true;
}

// `out` is assigned only once parse() has returned, so a rejected file leaves the caller's
// configuration as it was. `error` is written only on failure.
bool loadConfig(const std::string& path, WorldConfig& out, std::string& error) {
    std::string text;
    if (!readRegularFile(path, text, error)) return false;
    json j = json::parse(text, nullptr, false, true);
    if (j.is_discarded()) {
        error = path + ": not valid JSON";
        return false;
    }
    try {
        out = parse(j, path);
    } catch (const ConfigError& e) {
        error = path + ": " + e.what;
        // Reached when a value has a type that the library's own conversion refuses, such as a
        // number for "how".
        return false;
    } catch (const json::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace zorvsim
