// The plan file reader: toml++ parses, then every table is held against the
// keys it may have and every measurement against the catalogue. Errors are
// gathered, not thrown one by one, so a plan is mended in one pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "base/toml_depth.h"
#include "moduletest/plan.h"
#include "plan_calibration.h"
#include "plan_otp.h"

namespace zorvcap::moduletest {
namespace {

using Keys = std::initializer_list<std::string_view>;

// Turns a plan's text into a Plan or throws a PlanError with the messages found. parsePlan reduces
// the text to ASCII, checks its nesting and has toml++ parse it, stopping at the first problem
// there; after that one Reader gathers the errors of all sections. The sensor and the regions are
// read before the phases, whose conditions, sweeps and measurements look them up. The checks
// across phases run once the phase list is complete, and those that need the [otp] layout or the
// golden modules come after these are read.
std::string shortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Typed access to the tables, with the error list that all sections share. An absent key gives an
// empty result without an error and a wrong value an empty result with one, so callers can write
// value_or(default) and go on: a default put in place of a wrong value does not reach a finished
// plan, as the recorded error refuses it.
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    void error(const toml::source_region& where, const std::string& what) {
        errorAt(static_cast<int>(where.begin.line), what);
    }
    void errorAt(int line, const std::string& what) {
        errors_.push_back(path_ + ":" + std::to_string(line) + ": " + what);
    }
    // Handed out for change: the [otp] reader and the calibration checks append to this same list,
    // and parsePlan moves it into the exception at the end.
    std::vector<std::string>& errors() { return errors_; }
    const std::string& path() const { return path_; }

    // Every key of `t` must be one of `allowed`.
    void onlyKeys(const toml::table& t, Keys allowed, std::string_view context) {
        for (auto&& [key, node] : t) {
            (void)node;
            if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
                error(key.source(), "unknown key '" + std::string(key.str()) + "' in " + std::string(context));
        }
    }

    std::optional<double> number(const toml::table& t, std::string_view key) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        // Integers count as numbers, so `low = 5` and `low = 5.0` read alike.
        if (!n->is_number()) {
            error(n->source(), std::string(key) + " must be a number");
            return std::nullopt;
        }
        // nan compares false with every limit and inf passes as one, so
        // neither is taken anywhere.
        const double v = *n->value<double>();
        if (!std::isfinite(v)) {
            error(n->source(), std::string(key) + " must be a finite number, not nan or inf");
            return std::nullopt;
        }
        return v;
    }

    // A finite number in [lo, hi] (`units` for the message).
    std::optional<double> numberWithin(const toml::table& t, std::string_view key, double lo, double hi,
                                       const char* units) {
        std::optional<double> v = number(t, key);
        // The limits themselves are allowed. A value in v means that the key exists, so get(key)
        // below is not null.
        if (v && !(*v >= lo && *v <= hi)) {
            error(t.get(key)->source(), std::string(key) + " must be from " + shortNumber(lo) + " to " +
                                            shortNumber(hi) + " " + units);
            return std::nullopt;
        }
        return v;
    }

    // An integer in [lo, hi].
    std::optional<std::int64_t> integer(const toml::table& t, std::string_view key, std::int64_t lo,
                                        std::int64_t hi) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        return integerNode(*n, key, lo, hi);
    }

    std::optional<std::int64_t> integerNode(const toml::node& n, std::string_view what, std::int64_t lo,
                                            std::int64_t hi) {
        // Without is_integer() toml++ would also convert a float such as 3.0, which is refused
        // here.
        std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
        if (!v || *v < lo || *v > hi) {
            error(n.source(), std::string(what) + " must be an integer from " + std::to_string(lo) + " to " +
                                  std::to_string(hi));
            return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> text(const toml::table& t, std::string_view key) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (!n->is_string()) {
            error(n->source(), std::string(key) + " must be a string");
            return std::nullopt;
        }
        return n->value<std::string>();
    }

    std::optional<bool> boolean(const toml::table& t, std::string_view key) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (!n->is_boolean()) {
            error(n->source(), std::string(key) + " must be true or false");
            return std::nullopt;
        }
        return n->value<bool>();
    }

    // An array of strings; each string checked by the caller.
    std::vector<std::pair<std::string, toml::source_region>> strings(const toml::table& t, std::string_view key) {
        // The source position goes along with each string, so a caller can report an unknown name
        // at the line of that element in an array written over several lines.
        std::vector<std::pair<std::string, toml::source_region>> out;
        const toml::node* n = t.get(key);
        if (!n) return out;
        const toml::array* a = n->as_array();
        if (!a) {
            error(n->source(), std::string(key) + " must be an array of strings");
            return out;
        }
        for (const toml::node& e : *a) {
            // An element that is no string is reported and skipped; those after it are still
            // returned.
            if (e.is_string())
                out.emplace_back(*e.value<std::string>(), e.source());
            else
                error(e.source(), std::string(key) + " must hold strings only");
        }
        return out;
    }

    // An array of register addresses (16 bits).
    std::vector<unsigned> addresses(const toml::table& t, std::string_view key, std::size_t count) {
        std::vector<unsigned> out;
        const toml::node* n = t.get(key);
        if (!n) return out;
        const toml::array* a = n->as_array();
        if (!a || a->size() != count) {
            error(n->source(), std::string(key) + " must be an array of " + std::to_string(count) +
                                   " register addresses");
            return out;
        }
        for (const toml::node& e : *a)
            if (auto v = integerNode(e, key, 0, 0xFFFF)) out.push_back(static_cast<unsigned>(*v));
        // All or nothing: the result has `count` addresses or none. Callers test with empty() and
        // may then index it; one bad address of two must not leave a list of one.
        if (out.size() != count) out.clear();
        return out;
    }

    // A table under `key`, or null (an error when present as anything else).
    const toml::table* table(const toml::table& t, std::string_view key) {
        const toml::node* n = t.get(key);
        if (!n) return nullptr;
        if (!n->is_table()) error(n->source(), std::string(key) + " must be a table");
        // as_table() gives null for a value of another type, so the caller treats it as absent,
        // but the error has been recorded.
        return n->as_table();
    }

private:
    std::string path_;
    std::vector<std::string> errors_;
};

// Relative files are taken from the plan's directory and not from the working directory:
// "../sensor.toml" in "plans/a/line.toml" becomes "plans/sensor.toml". The path is worked out as
// text, so the file need not exist yet.
std::string resolveBeside(const std::string& planPath, const std::string& file) {
    std::filesystem::path p(file);
    if (p.is_absolute()) return file;
    return (std::filesystem::path(planPath).parent_path() / p).lexically_normal().string();
}

void readHeader(Reader& r, const toml::table& root, Plan& plan) {
    const toml::table* head = r.table(root, "plan");
    if (!head) {
        r.error(root.source(), "missing [plan] table (name, settings)");
        return;
    }
    r.onlyKeys(*head, {"name", "settings", "description"}, "[plan]");
    // Read just to have its type checked; the text is not kept in the plan.
    r.text(*head, "description");
    plan.name = r.text(*head, "name").value_or("");
    std::optional<std::string> settings = r.text(*head, "settings");
    if (plan.name.empty()) r.error(head->source(), "[plan] needs a name");
    if (!settings || settings->empty())
        r.error(head->source(), "[plan] needs settings, the settings file of the sensor");
    else
        plan.settings = resolveBeside(r.path(), *settings);
}

void readSensor(Reader& r, const toml::table& root, Plan& plan) {
    const toml::table* s = r.table(root, "sensor");
    if (!s) return;
    r.onlyKeys(*s, {"chip_id_registers", "exposure_registers", "gain_register", "focus_registers",
                    "serial_registers"},
               "[sensor]");
    SensorRegisters& reg = plan.sensor;
    reg.chipId = r.addresses(*s, "chip_id_registers", 2);
    reg.exposure = r.addresses(*s, "exposure_registers", 2);
    reg.focus = r.addresses(*s, "focus_registers", 2);
    // Stays unset without the key, which readConditions relies on to refuse a gain_code that has
    // no register to go to.
    if (auto g = r.integer(*s, "gain_register", 0, 0xFFFF)) reg.gain = static_cast<unsigned>(*g);
    std::vector<unsigned> serial = r.addresses(*s, "serial_registers", 2);
    if (serial.size() == 2) {
        // The order is tested first, for the unsigned difference of a reversed pair would wrap
        // round. Both ends count, so a difference of 63 is 64 registers: 0x3000 to 0x303F passes,
        // 0x3040 as the last does not.
        if (serial[0] > serial[1] || serial[1] - serial[0] >= 64)
            r.error(s->get("serial_registers")->source(),
                    "serial_registers must be the first and last register, first <= last, at most 64");
        else
            reg.serialFirst = serial[0], reg.serialLast = serial[1];
    }
}

// A region found on the chart: `field` of the half-diagonal from the centre
// towards `corner`, the nearest edge of orientation `edge`.
void readChartRegion(Reader& r, const toml::table& t, Region& g) {
    const std::string what = "region " + g.name;
    if (t.contains("x") || t.contains("y") || t.contains("size"))
        r.error(t.source(), what + ": give x, y and size, or field and edge, not both");
    g.onChart = true;
    // Without the key the region is at the centre, and a corner is then not needed; with field
    // above 0 the corner gives the direction and is required.
    const double field = r.number(t, "field").value_or(0);
    if (field < 0 || field > 1) r.error(t.get("field")->source(), what + ": field must be within 0 to 1");
    const std::string corner = r.text(t, "corner").value_or("");
    // Signs of the step from the centre in image coordinates, where y grows downwards: the top
    // corners take -1.
    double dx = 0, dy = 0;
    if (corner == "top_left") dx = -1, dy = -1;
    else if (corner == "top_right") dx = 1, dy = -1;
    else if (corner == "bottom_left") dx = -1, dy = 1;
    else if (corner == "bottom_right") dx = 1, dy = 1;
    else if (!corner.empty() || field > 0)
        r.error(t.source(), what + ": corner must be top_left, top_right, bottom_left or bottom_right");
    // Half the frame times the field, from the centre: field = 0.8 towards top_right gives x = 0.5
    // + 0.4 = 0.9 and y = 0.5 - 0.4 = 0.1.
    g.x = 0.5 + 0.5 * field * dx;
    g.y = 0.5 + 0.5 * field * dy;
    const std::optional<std::string> edge = r.text(t, "edge");
    // An empty optional differs from both words, so a missing edge is refused by the same test.
    if (edge != "vertical" && edge != "horizontal")
        r.error(t.source(), what + ": edge must be \"vertical\" or \"horizontal\"");
    g.vertical = edge != "horizontal";
    // Keeps the value Region starts with when the key is absent. That value has to lie in (0, 1],
    // since the error below takes its line from the key.
    g.within = r.number(t, "within").value_or(g.within);
    if (g.within <= 0 || g.within > 1) r.error(t.get("within")->source(), what + ": within must be within (0, 1]");
}

void readRegions(Reader& r, const toml::table& root, Plan& plan) {
    const toml::table* regions = r.table(root, "region");
    if (!regions) return;
    for (auto&& [key, node] : *regions) {
        const toml::table* t = node.as_table();
        if (!t) {
            r.error(node.source(), "region." + std::string(key.str()) + " must be a table (x, y, size)");
            continue;
        }
        r.onlyKeys(*t, {"x", "y", "size", "field", "corner", "edge", "within"}, "region " + std::string(key.str()));
        Region g;
        g.name = std::string(key.str());
        // Any one of these keys makes it a region on the chart. readChartRegion then refuses x, y
        // and size beside them, so the two ways of giving a region cannot be mixed.
        if (t->contains("field") || t->contains("edge") || t->contains("corner") || t->contains("within")) {
            readChartRegion(r, *t, g);
            plan.regions.push_back(std::move(g));
            continue;
        }
        g.x = r.number(*t, "x").value_or(g.x);
        g.y = r.number(*t, "y").value_or(g.y);
        g.size = r.number(*t, "size").value_or(g.size);
        if (g.x < 0 || g.x > 1 || g.y < 0 || g.y > 1 || g.size <= 0 || g.size > 1)
            r.error(t->source(), "region " + g.name + ": x and y must be within 0 to 1, size within (0, 1]");
        // Added even when a value was out of range, so that a measurement naming this region does
        // not get a second error that the region is missing.
        plan.regions.push_back(std::move(g));
    }
}

std::string measurementContext(const PlannedMeasurement& m) {
    return "measurement " + std::string(m.entry ? m.entry->name : "?");
}

// Reads the limits and checks their order: low to high outside, the marginal limits within. The
// measurement's entry must be set before, for the messages name it.
void readLimits(Reader& r, const toml::table& t, PlannedMeasurement& m) {
    Limits& l = m.limits;
    l.low = r.number(t, "low");
    l.high = r.number(t, "high");
    l.marginalLow = r.number(t, "marginal_low");
    l.marginalHigh = r.number(t, "marginal_high");
    if (std::optional<double> expect = r.number(t, "expect")) {
        if (l.low || l.high) r.error(t.source(), "expect stands for low and high: give one or the other");
        // An expected value is a range of one point: expect = 5 gives low = high = 5.
        l.low = l.high = expect;
    }
    // One limit written as 0x... marks the whole set as hexadecimal. The format flag is kept by
    // toml++ on integers, so other numbers are passed over.
    for (const char* key : {"low", "high", "marginal_low", "marginal_high", "expect"}) {
        const toml::node* n = t.get(key);
        if (n && n->is_integer() &&
            (n->as_integer()->flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none)
            l.hex = true;
    }
    const std::string what = measurementContext(m);
    // Marginal limits alone are not enough, for they are judged inside the outer ones.
    if (!l.low && !l.high) r.error(t.source(), what + " has no limits: give low, high or expect");
    // expect makes both limits equal and so cannot get here, which means that the low key exists
    // and can give the line.
    if (l.low && l.high && *l.low > *l.high)
        r.error(t.get("low")->source(), what + ": low limit " + std::to_string(*l.low) + " is above high limit " +
                                            std::to_string(*l.high));
    // Both marginal limits are held against whichever outer limits are given: with low 10 and high
    // 20, a marginal_low of 9 or 25 is outside, while 10 and 20 themselves are allowed.
    bool outside = (l.marginalLow && ((l.low && *l.marginalLow < *l.low) || (l.high && *l.marginalLow > *l.high))) ||
                   (l.marginalHigh && ((l.high && *l.marginalHigh > *l.high) || (l.low && *l.marginalHigh < *l.low)));
    if (outside) r.error(t.source(), what + ": marginal limits must lie within the limits");
    else if (l.marginalLow && l.marginalHigh && *l.marginalLow > *l.marginalHigh)
        r.error(t.source(), what + ": marginal_low is above marginal_high");
}

void readParts(Reader& r, const toml::table& t, const Plan& plan, PlannedMeasurement& m) {
    const std::string what = measurementContext(m);
    // Reads through the catalogue entry, so readMeasurement must have found one.
    const Expand expand = m.entry->expand;
    if (t.contains("channels") && expand != Expand::PerChannel)
        r.error(t.get("channels")->source(), what + " is not per channel: no channels");
    if (t.contains("regions") && expand != Expand::PerRegion)
        r.error(t.get("regions")->source(), what + " is not per region: no regions");
    for (auto& [name, where] : r.strings(t, "channels")) {
        const auto& known = channelNames();
        if (std::find(known.begin(), known.end(), name) == known.end())
            r.error(where, what + ": unknown channel '" + name + "' (R, Gr, Gb, B or mono)");
        m.channels.push_back(name);
    }
    for (auto& [name, where] : r.strings(t, "regions")) {
        // Looks in the regions already read, which is why readRegions runs before readPhases.
        if (!plan.region(name)) r.error(where, what + ": no region '" + name + "' in the plan's [region] tables");
        m.regions.push_back(name);
    }
    if (expand == Expand::PerRegion && m.regions.empty() && !t.contains("regions"))
        r.error(t.source(), what + " needs regions, names of [region] tables");
}

// Per-region measurements may come again for other regions (other limits).
bool sharesPart(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // An empty list stands for the whole measurement and shares with anything. Measurements that
    // are not per region therefore may appear once in a phase, and a second one with other
    // channels is refused too, since channels are not compared.
    if (a.empty() || b.empty()) return true;
    for (const std::string& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

void readMeasurement(Reader& r, const toml::table& t, const Plan& plan, Phase& phase) {
    r.onlyKeys(t, {"name", "units", "low", "high", "marginal_low", "marginal_high", "expect", "channels", "regions"},
               "a measurement");
    PlannedMeasurement m;
    m.line = static_cast<int>(t.source().begin.line);
    std::optional<std::string> name = r.text(t, "name");
    // Without a name there is no catalogue entry, and the units, limits and parts are all checked
    // with its help, so reading ends here; an unknown name ends it below for the same reason.
    if (!name) return r.error(t.source(), "a measurement needs a name");
    m.entry = findMeasurement(*name);
    if (!m.entry) return r.error(t.get("name")->source(), "unknown measurement '" + *name + "'");
    // A measurement in the wrong kind of phase is still read to its end, so that its other errors
    // show in the same pass.
    if (m.entry->phase != phase.kind)
        r.error(t.get("name")->source(), *name + " belongs in a " + std::string(phaseKindName(m.entry->phase)) +
                                             " phase, not in a " + std::string(phaseKindName(phase.kind)) + " one");
    std::optional<std::string> units = r.text(t, "units");
    if (!units)
        r.error(t.source(), *name + " needs units (" + unitList(*m.entry) + ")");
    else if (!(m.unit = findUnit(*m.entry, *units)))
        r.error(t.get("units")->source(), "unit '" + *units + "' does not fit " + *name + " (" +
                                              unitList(*m.entry) + ")");
    readLimits(r, t, m);
    readParts(r, t, plan, m);
    // Compared before the new measurement is added, so it does not meet itself. Two regions
    // measured in separate entries pass, as sharesPart finds nothing in common.
    for (const PlannedMeasurement& other : phase.measurements)
        if (other.entry == m.entry && sharesPart(other.regions, m.regions))
            r.error(t.source(), *name + " appears twice in phase " + phase.name);
    phase.measurements.push_back(std::move(m));
}

std::optional<FailRule> parseRule(std::string_view s) {
    if (s == "continue") return FailRule::Continue;
    if (s == "stop") return FailRule::Stop;
    if (s == "repeat") return FailRule::Repeat;
    return std::nullopt;
}

void readRule(Reader& r, const toml::table& t, Phase& phase) {
    // Without on_fail the phase keeps the rule that Phase starts with.
    if (std::optional<std::string> s = r.text(t, "on_fail")) {
        std::optional<FailRule> rule = parseRule(*s);
        if (!rule) r.error(t.get("on_fail")->source(), "on_fail must be continue, stop or repeat");
        phase.onFail = rule.value_or(FailRule::Stop);
    }
    if (auto n = r.integer(t, "repeat", 1, 10)) phase.repeats = static_cast<int>(*n);
    if (std::optional<std::string> s = r.text(t, "then")) {
        std::optional<FailRule> rule = parseRule(*s);
        // What follows the last repeat must be an end, so `repeat`, which parseRule accepts, is
        // refused here.
        if (!rule || *rule == FailRule::Repeat) r.error(t.get("then")->source(), "then must be continue or stop");
        else phase.afterRepeats = *rule;
    }
    bool repeat = phase.onFail == FailRule::Repeat;
    // Asks whether the key exists too: a repeat out of range was reported by integer() and must
    // not also be called missing.
    if (repeat && phase.repeats == 0 && !t.contains("repeat"))
        r.error(t.source(), "phase " + phase.name + ": on_fail = \"repeat\" needs repeat = N");
    // Without on_fail = "repeat" these keys would have no effect, so they are refused and not
    // silently passed over.
    if (!repeat && (t.contains("repeat") || t.contains("then")))
        r.error(t.source(), "phase " + phase.name + ": repeat and then go with on_fail = \"repeat\"");
}

void readWrites(Reader& r, const toml::table& t, Phase& phase) {
    const toml::node* n = t.get("writes");
    if (!n) return;
    const toml::array* a = n->as_array();
    if (!a) return r.error(n->source(), "writes must be an array of [address, value] pairs");
    for (const toml::node& e : *a) {
        const toml::array* pair = e.as_array();
        if (!pair || pair->size() != 2) {
            r.error(e.source(), "writes must be an array of [address, value] pairs");
            continue;
        }
        // Address and value are both read before either is tested, so a pair with two bad numbers
        // gets two errors. An address has 16 bits, a value 8.
        auto address = r.integerNode(*pair->get(0), "a register address", 0, 0xFFFF);
        auto value = r.integerNode(*pair->get(1), "a register value", 0, 0xFF);
        // Kept in the order of the array.
        if (address && value)
            phase.writes.push_back({static_cast<unsigned>(*address), static_cast<unsigned>(*value)});
    }
}

// Reads the light, lens and register settings of a conditions phase. plan.sensor must be filled by
// now: settings that go to a register are refused when the [sensor] table does not give that
// register.
void readConditions(Reader& r, const toml::table& t, const Plan& plan, Phase& phase) {
    Conditions& c = phase.conditions;
    // The ranges a light source (and the simulated board) can give.
    c.irradiance = r.numberWithin(t, "light", 0, 1e6, "W/m2").value_or(0);
    // Absent, the wavelength stays as Conditions starts with it.
    c.wavelengthNm = r.numberWithin(t, "wavelength_nm", 200, 2000, "nm").value_or(c.wavelengthNm);
    c.cap = r.boolean(t, "cap").value_or(false);
    c.scene = r.text(t, "scene").value_or(c.scene);
    if (c.scene != "flat" && c.scene != "slanted_edge")
        r.error(t.get("scene")->source(), "scene must be flat or slanted_edge");
    // Capped conditions may still say light = 0; a light above 0 contradicts the cap.
    if (c.cap && c.irradiance > 0) r.error(t.get("light")->source(), "a capped lens sees no light: no light with cap");
    if (auto v = r.integer(t, "exposure_lines", 1, 0xFFFF)) c.exposureLines = static_cast<unsigned>(*v);
    if (auto v = r.integer(t, "gain_code", 0, 0xFF)) c.gainCode = static_cast<unsigned>(*v);
    c.frames = static_cast<int>(r.integer(t, "frames", 1, 64).value_or(1));
    c.settleFrames = static_cast<int>(r.integer(t, "settle_frames", 0, 16).value_or(0));
    c.dnPerElectron = r.number(t, "dn_per_electron");
    // Left out it stays empty, which is allowed here; checkDefects and checkFlatField ask for it
    // where a hot threshold is given in electrons.
    if (c.dnPerElectron && !(*c.dnPerElectron > 0 && *c.dnPerElectron <= 1e3))
        r.error(t.get("dn_per_electron")->source(), "dn_per_electron must be above 0 and at most 1000 (DN/e-)");
    // An exposure without registers to write it to could not be set on the sensor, so the plan is
    // refused at that key.
    if (c.exposureLines && plan.sensor.exposure.empty())
        r.error(t.get("exposure_lines")->source(), "exposure_lines needs [sensor] exposure_registers");
    if (c.gainCode && !plan.sensor.gain)
        r.error(t.get("gain_code")->source(), "gain_code needs [sensor] gain_register");
}

void readSweep(Reader& r, const toml::table& t, const Plan& plan, Phase& phase) {
    FocusSweep& s = phase.sweep;
    // Keys left out keep the sweep's own defaults, and the test of from against to below is made
    // on the result, so a given `from` can also clash with the default `to`.
    s.from = static_cast<unsigned>(r.integer(t, "from", 0, 0xFFFF).value_or(s.from));
    s.to = static_cast<unsigned>(r.integer(t, "to", 0, 0xFFFF).value_or(s.to));
    s.step = static_cast<unsigned>(r.integer(t, "step", 1, 0xFFFF).value_or(s.step));
    s.fineStep = static_cast<unsigned>(r.integer(t, "fine_step", 1, 0xFFFF).value_or(s.fineStep));
    s.frames = static_cast<int>(r.integer(t, "frames", 1, 16).value_or(1));
    const std::string search = r.text(t, "search").value_or("sweep");
    if (search == "sweep") s.search = FocusSearch::Sweep;
    else if (search == "coarse_fine") s.search = FocusSearch::CoarseFine;
    else if (search == "auto") s.search = FocusSearch::Auto;
    else r.error(t.get("search")->source(), "search must be \"sweep\", \"coarse_fine\" or \"auto\"");
    if (t.contains("region") && t.contains("regions"))
        r.error(t.source(), "focus sweep: give region or regions, not both");
    // `region` and `regions` fill the same list, so the rest of the tool sees one form. Giving
    // both is refused just above.
    if (std::optional<std::string> one = r.text(t, "region")) s.regions.push_back(*one);
    for (auto& [name, where] : r.strings(t, "regions")) s.regions.push_back(name);
    // Equal ends are allowed and make a sweep of one position.
    if (s.from > s.to) r.error(t.source(), "focus sweep: from is above to");
    if (s.regions.empty()) r.error(t.source(), "focus sweep needs region, the name of a [region] table");
    // Each unknown name gets its own error, at the line of the phase.
    for (const std::string& name : s.regions)
        if (!plan.region(name))
            r.error(t.source(), "focus sweep needs region, the name of a [region] table: no region '" + name + "'");
    if (plan.sensor.focus.empty()) r.error(t.source(), "a focus phase needs [sensor] focus_registers");
}

// The keys each kind of phase takes besides the common ones.
std::vector<std::string_view> kindKeys(PhaseKind kind) {
    // A key that is read for a kind must also stand here, or readKindKeys refuses it as unknown.
    // Kinds without keys of their own get an empty list from the default.
    switch (kind) {
        case PhaseKind::Identity: return {"writes"};
        case PhaseKind::Conditions:
            return {"writes", "light", "wavelength_nm", "cap", "scene", "exposure_lines", "gain_code", "frames",
                    "settle_frames", "dn_per_electron"};
        case PhaseKind::Image: return {"defects"};
        case PhaseKind::Focus: return {"from", "to", "step", "search", "fine_step", "region", "regions", "frames"};
        case PhaseKind::Calibrate:
            return {"defects", "grid", "gain_format", "smoothing", "max_gain", "wb_window", "max_defects"};
        case PhaseKind::Verify: return {"grid"};
        default: return {};
    }
}

// Checks the keys against the common ones and those of this kind, so a key that is valid
// elsewhere, such as `light` in a focus phase, is refused and does not pass without effect.
void readKindKeys(Reader& r, const toml::table& t, PhaseKind kind, const std::string& context) {
    std::vector<std::string_view> allowed = {"name", "kind", "on_fail", "repeat", "then", "measure"};
    for (std::string_view k : kindKeys(kind)) allowed.push_back(k);
    for (auto&& [key, node] : t) {
        (void)node;
        if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
            r.error(key.source(), "unknown key '" + std::string(key.str()) + "' in " + context);
    }
}

void readMeasurements(Reader& r, const toml::table& t, const Plan& plan, Phase& phase) {
    const toml::node* n = t.get("measure");
    // A phase may do without measurements, so an absent key is no error.
    if (!n) return;
    const toml::array* a = n->as_array();
    if (!a) return r.error(n->source(), "measure must be an array of tables ([[phase.measure]])");
    for (const toml::node& e : *a) {
        if (const toml::table* m = e.as_table()) readMeasurement(r, *m, plan, phase);
        else r.error(e.source(), "measure must be an array of tables ([[phase.measure]])");
    }
}

// The [phase.defects] table: the hot threshold in one of three units, the
// dead fraction, the stuck margins and the window.
void readDefectThresholds(Reader& r, const toml::table& t, Phase& phase) {
    const toml::table* d = r.table(t, "defects");
    if (!d) return;
    // Doubles as the mark that the table was given: it is 0 otherwise, and checkDefects tests it
    // to find thresholds that nothing uses.
    phase.defectsLine = static_cast<int>(d->source().begin.line);
    r.onlyKeys(*d, {"hot_above_dn", "hot_above_e", "hot_above_e_per_s", "dead_below_fraction", "stuck_within_dn",
                    "stuck_away_dn", "window"},
               "[phase.defects]");
    DefectThresholds& th = phase.defects;
    using U = DefectThresholds::HotUnit;
    // Counts the hot thresholds given. Should there be several, the last in the loop's order is
    // the one stored, but the plan is then refused.
    int hotKeys = 0;
    for (auto [key, unit] : {std::pair{"hot_above_dn", U::Dn}, std::pair{"hot_above_e", U::Electrons},
                             std::pair{"hot_above_e_per_s", U::ElectronsPerSecond}}) {
        std::optional<double> v = r.number(*d, key);
        if (!v) continue;
        ++hotKeys;
        if (!(*v > 0 && *v <= 1e9)) r.error(d->get(key)->source(), std::string(key) + " must be above 0 and at most 1e9");
        // The number and its unit are set together, as the number has no meaning without it; the
        // checks of electrons look at the unit.
        th.hotAbove = *v;
        th.hotUnit = unit;
    }
    if (hotKeys > 1) r.error(d->source(), "give one of hot_above_dn, hot_above_e and hot_above_e_per_s");
    if (std::optional<double> v = r.number(*d, "dead_below_fraction")) {
        if (!(*v > 0 && *v < 1)) r.error(d->get("dead_below_fraction")->source(), "dead_below_fraction must lie between 0 and 1");
        th.deadBelowFraction = *v;
    }
    if (std::optional<double> v = r.number(*d, "stuck_within_dn")) {
        // Zero is allowed here, for a pixel may have to read exactly the same, but not for
        // stuck_away_dn below, which must be a real distance.
        if (!(*v >= 0 && *v <= 1e6)) r.error(d->get("stuck_within_dn")->source(), "stuck_within_dn must be 0 to 1e6");
        th.stuckWithinDn = *v;
    }
    if (std::optional<double> v = r.number(*d, "stuck_away_dn")) {
        if (!(*v > 0 && *v <= 1e6)) r.error(d->get("stuck_away_dn")->source(), "stuck_away_dn must be above 0, at most 1e6");
        th.stuckAwayDn = *v;
    }
    if (auto v = r.integer(*d, "window", 3, 31)) {
        // With the range this leaves 3, 5, 7 and so on to 31: an odd width has a middle.
        if (*v % 2 == 0) r.error(d->get("window")->source(), "window must be odd");
        th.window = static_cast<int>(*v);
    }
}

// `grid = [columns, rows]`: the shading grid's nodes, corners included.
void readGrid(Reader& r, const toml::table& t, CalibrateSettings& c) {
    const toml::node* n = t.get("grid");
    if (!n) return;
    const toml::array* a = n->as_array();
    if (!a || a->size() != 2) return r.error(n->source(), "grid must be [columns, rows]");
    // At least 2 along each side, because the corners are nodes themselves.
    std::optional<std::int64_t> columns = r.integerNode(*a->get(0), "grid columns", 2, 65);
    std::optional<std::int64_t> rows = r.integerNode(*a->get(1), "grid rows", 2, 65);
    // Both or neither: one good number beside a bad one does not make a grid of half default, half
    // given.
    if (columns && rows) c.columns = static_cast<int>(*columns), c.rows = static_cast<int>(*rows);
    // Set for any pair, even with a number out of range, so that checkCalibration does not ask for
    // a grid the plan already tries to give. It also keeps a verify phase from taking over the
    // calibrate phase's grid.
    c.gridGiven = true;
}

void readCalibrate(Reader& r, const toml::table& t, Phase& phase) {
    CalibrateSettings& c = phase.calibrate;
    c.line = phase.line;
    readGrid(r, t, c);
    if (std::optional<std::string> f = r.text(t, "gain_format")) {
        // Gains are numbers, so ascii is refused although it is an encoding of the layout. Without
        // the key the format stays empty and checkCalibration takes it from the shading fields.
        c.gainFormat = parseOtpEncoding(*f);
        if (!c.gainFormat || c.gainFormat->kind == OtpEncoding::Ascii)
            r.error(t.get("gain_format")->source(), "gain_format must be a number encoding of [otp] (u4.12, u8.8, ...)");
    }
    c.smoothing = static_cast<int>(r.integer(t, "smoothing", 0, 8).value_or(c.smoothing));
    c.maxGain = r.numberWithin(t, "max_gain", 1, 16, "(a gain)").value_or(c.maxGain);
    c.wbWindow = r.numberWithin(t, "wb_window", 0.01, 1, "of the frame's height").value_or(c.wbWindow);
    // The flag tells checkCalibration that the length was chosen: it then holds the defect_xy
    // field against it, and does not derive the length from the field.
    if (auto v = r.integer(t, "max_defects", 0, 4096)) c.maxDefects = static_cast<int>(*v), c.maxDefectsGiven = true;
}

// Reads one [[phase]] table and adds it to the plan. The kind is settled first because it decides
// which keys are allowed and which readers run; without a known kind the phase is dropped after
// its error.
void readPhase(Reader& r, const toml::table& t, Plan& plan) {
    Phase phase;
    phase.line = static_cast<int>(t.source().begin.line);
    phase.name = r.text(t, "name").value_or("");
    if (phase.name.empty()) r.error(t.source(), "a phase needs a name");
    std::optional<std::string> kind = r.text(t, "kind");
    std::optional<PhaseKind> k = kind ? parsePhaseKind(*kind) : std::nullopt;
    if (!kind) return r.error(t.source(), "phase " + phase.name + " needs a kind");
    if (!k)
        return r.error(t.get("kind")->source(),
                       "unknown phase kind '" + *kind +
                           "' (power, identity, conditions, image, focus, calibrate, verify or program)");
    phase.kind = *k;
    // Looks at the phases added so far, so the later of two phases with one name is reported.
    for (const Phase& other : plan.phases)
        if (other.name == phase.name) r.error(t.source(), "phase name " + phase.name + " appears twice");
    readKindKeys(r, t, phase.kind, "phase " + phase.name);
    readRule(r, t, phase);
    // Called for every kind, but readKindKeys has refused the key outside identity and conditions
    // phases, so writes elsewhere do not reach a finished plan.
    readWrites(r, t, phase);
    if (phase.kind == PhaseKind::Conditions) readConditions(r, t, plan, phase);
    if (phase.kind == PhaseKind::Focus) readSweep(r, t, plan, phase);
    if (phase.kind == PhaseKind::Image || phase.kind == PhaseKind::Calibrate) readDefectThresholds(r, t, phase);
    if (phase.kind == PhaseKind::Calibrate) readCalibrate(r, t, phase);
    // A verify phase uses the calibrate settings for its grid alone.
    if (phase.kind == PhaseKind::Verify) readGrid(r, t, phase.calibrate);
    readMeasurements(r, t, plan, phase);
    // Added even when some of its keys were wrong, so the checks of order that follow still see a
    // conditions or focus phase in its place.
    plan.phases.push_back(std::move(phase));
}

// Defect classes a phase's frames can show: hot pixels in dark frames;
// dead, stuck and their clusters only beside lit frames taken at the dark
// frames' exposure and gain (so that a hot pixel reads higher lit than
// dark, never the same); a hot threshold in electrons needs the module's
// gain in the dark frames' conditions.
void checkDefects(Reader& r, const Phase& p, const Phase& conditions, const Phase* dark) {
    const Conditions& c = conditions.conditions;
    bool any = false;
    for (const PlannedMeasurement& m : p.measurements) {
        if (m.entry->group != "defects") continue;
        any = true;
        const std::string name(m.entry->name);
        // A null `dark` means that no image phase has run under capped conditions up to here.
        if (!dark) {
            r.errorAt(m.line, name + " is judged against dark frames: measure with the lens capped before");
            continue;
        }
        // Hot pixels show in the dark frames alone, so the tests for lit frames below do not
        // apply.
        if (name == "defects_hot") continue;
        if (c.cap) {
            r.errorAt(m.line, name + " needs lit frames (no response to light, the same value lit and dark), but the "
                                     "lens is capped in phase " + conditions.name);
            continue;
        }
        const Conditions& d = dark->conditions;
        // Settings left out in both phases count as equal. Dark frames at exposure_lines = 1000
        // against lit ones at 500 are refused for dead and stuck pixels, whose readings are
        // compared.
        if (d.exposureLines != c.exposureLines || d.gainCode != c.gainCode)
            r.errorAt(m.line, name + " compares lit and dark frames: phase " + dark->name +
                                  " must take them at the exposure_lines and gain_code of phase " + conditions.name);
    }
    // Thresholds that no measurement uses are refused, since they suggest a forgotten
    // [[phase.measure]] table.
    if (p.defectsLine && !any) r.errorAt(p.defectsLine, "phase " + p.name + " has [phase.defects] but measures no defects");
    // A threshold in DN is compared as it stands; one in electrons has to be converted by the gain
    // of the dark frames.
    if (any && dark && p.defects.hotUnit != DefectThresholds::HotUnit::Dn && !dark->conditions.dnPerElectron)
        r.errorAt(p.defectsLine, "a hot threshold in electrons needs dn_per_electron, the module's gain, in phase " +
                                     dark->name + " (the dark frames')");
}

// Calibration is measured on a lit flat field, over the black level of the
// last frames taken with the lens capped; its defect map compares the two
// as the image phases' defects do.
void checkFlatField(Reader& r, const Phase& p, const Phase* conditions, const Phase* dark) {
    // Shared by calibrate and verify phases. The tests go from the most basic to the finer ones
    // and mostly return at the first failure, for the later ones read through the conditions and
    // dark pointers tested before.
    const std::string what = std::string(phaseKindName(p.kind)) + " phase " + p.name;
    if (!conditions) return r.errorAt(p.line, what + " comes before any conditions phase");
    const Conditions& c = conditions->conditions;
    if (c.cap || c.scene != "flat")
        return r.errorAt(p.line, what + " needs a lit flat field, but phase " + conditions->name +
                                     (c.cap ? " caps the lens" : " shows " + c.scene));
    if (!dark) return r.errorAt(p.line, what + " needs dark frames for the black level: measure with the lens capped before");
    // Just for calibrate: a verify phase makes no defect map, so its dark frames may have another
    // exposure or gain.
    if (p.kind == PhaseKind::Calibrate &&
        (dark->conditions.exposureLines != c.exposureLines || dark->conditions.gainCode != c.gainCode))
        r.errorAt(p.line, what + " compares lit and dark frames for its defect map: phase " + dark->name +
                              " must take them at the exposure_lines and gain_code of phase " + conditions->name);
    if (p.kind == PhaseKind::Calibrate && p.defects.hotUnit != DefectThresholds::HotUnit::Dn &&
        !dark->conditions.dnPerElectron)
        r.errorAt(p.defectsLine ? p.defectsLine : p.line,
                  "a hot threshold in electrons needs dn_per_electron, the module's gain, in phase " + dark->name);
}

// What must come before what: image phases need conditions, the dark
// measurements a capped lens and the lit ones light, defects dark frames.
void checkOrder(Reader& r, const Plan& plan) {
    const Phase* conditions = nullptr;
    const Phase* dark = nullptr;  // the conditions of the last frames taken with the lens capped
    for (const Phase& p : plan.phases) {
        if (p.kind == PhaseKind::Conditions) conditions = &p;
        // Not tied to any conditions: the chip's id is read from registers, so just the [sensor]
        // table matters.
        if (p.kind == PhaseKind::Identity)
            for (const PlannedMeasurement& m : p.measurements)
                if (m.entry->name == "chip_id" && plan.sensor.chipId.empty())
                    r.errorAt(m.line, "chip_id needs [sensor] chip_id_registers");
        if (p.kind == PhaseKind::Calibrate || p.kind == PhaseKind::Verify) {
            checkFlatField(r, p, conditions, dark);
            continue;
        }
        if (p.kind != PhaseKind::Image && p.kind != PhaseKind::Focus) continue;
        if (!conditions) {
            r.errorAt(p.line, "phase " + p.name + " comes before any conditions phase");
            continue;
        }
        const Conditions& c = conditions->conditions;
        // Capped conditions alone give no dark frames; an image phase has to take them. Set before
        // checkDefects, so defects_hot may be measured in the capped phase itself. In the order
        // capped conditions, image, lit conditions, image, the last phase is compared with the
        // first pair's dark frames.
        if (p.kind == PhaseKind::Image && c.cap) dark = conditions;
        if (p.kind == PhaseKind::Image) checkDefects(r, p, *conditions, dark);
        for (const PlannedMeasurement& m : p.measurements) {
            bool isDark = m.entry->group == "dark";
            // The groups that need light. They are refused under a cap in image phases; dark
            // measurements are held to a cap in focus phases as well.
            bool lit = m.entry->group == "levels" || m.entry->group == "shading" || m.entry->group == "blemishes" ||
                       m.entry->group == "sharpness";
            if ((isDark && !c.cap) || (lit && p.kind == PhaseKind::Image && c.cap))
                r.errorAt(m.line, std::string(m.entry->name) + (isDark ? " needs capped conditions (cap = true), but phase "
                                                             : " needs light, but the lens is capped in phase ") +
                            conditions->name);
        }
    }
}

// A program phase writes the [otp] layout's image, once: a refused memory
// stays refused, so the phase is never run again by a rule.
void checkProgramPhases(Reader& r, const Plan& plan) {
    // Runs after the [otp] section has been read, as it asks whether the plan has a layout.
    for (const Phase& p : plan.phases) {
        if (p.kind != PhaseKind::Program) continue;
        if (!plan.otp) r.errorAt(p.line, "phase " + p.name + " programs the one-time memory: the plan needs an [otp] layout");
        if (p.onFail == FailRule::Repeat)
            r.errorAt(p.line, "phase " + p.name + ": a program phase is not repeated (on_fail = \"repeat\")");
    }
}

void readPhases(Reader& r, const toml::table& root, Plan& plan) {
    const toml::node* n = root.get("phase");
    // A plain [phase] table is no array, so it ends in the same error as a plan without phases.
    const toml::array* a = n ? n->as_array() : nullptr;
    if (!a || a->empty()) return r.error(n ? n->source() : root.source(), "the plan has no [[phase]] tables");
    for (const toml::node& e : *a) {
        if (const toml::table* t = e.as_table()) readPhase(r, *t, plan);
        else r.error(e.source(), "phase must be an array of tables ([[phase]])");
    }
    // Waits for the whole list: adding a phase may move the others in memory, and checkOrder keeps
    // pointers to them.
    checkOrder(r, plan);
}

// [golden]: the golden modules' serials and the reference file made of them.
void readGolden(Reader& r, const toml::table& root, Plan& plan) {
    const toml::table* g = r.table(root, "golden");
    if (!g) return;
    r.onlyKeys(*g, {"serials", "reference"}, "[golden]");
    GoldenModules golden;
    golden.line = static_cast<int>(g->source().begin.line);
    for (auto& [serial, where] : r.strings(*g, "serials")) {
        if (serial.empty() || serial.size() > 64) r.error(where, "a golden serial must be 1 to 64 bytes");
        // Compared with the serials before it, so the second of two equal ones is reported, at its
        // own line in the array.
        if (std::find(golden.serials.begin(), golden.serials.end(), serial) != golden.serials.end())
            r.error(where, "golden serial " + serial + " appears twice");
        golden.serials.push_back(serial);
    }
    if (golden.serials.empty()) r.error(g->source(), "[golden] needs serials, the golden modules' serials");
    const std::string reference = r.text(*g, "reference").value_or("");
    if (reference.empty()) r.error(g->source(), "[golden] needs reference, the file zorvcap golden writes");
    else golden.reference = resolveBeside(r.path(), reference);
    // Stored even if a serial or the reference was wrong, so that checkCalibration does not add
    // errors that the [golden] table is missing.
    plan.golden = std::move(golden);
}

}  // namespace

// Null when no region has the name, which callers use as the test for an unknown one. The pointer
// leads into the plan's own list and holds as long as that list is left alone.
const Region* Plan::region(std::string_view wanted) const {
    for (const Region& g : regions)
        if (g.name == wanted) return &g;
    return nullptr;
}

// what() shows the first error alone; the full list is in errors_. The base class is initialised
// before the member, so the first message is copied before the list is moved away.
PlanError::PlanError(std::vector<std::string> errors)
    : std::runtime_error(errors.empty() ? "plan refused" : errors.front()), errors_(std::move(errors)) {}

namespace {

// One UTF-8 sequence at text[i] as a TOML escape ("\u00E9"); its length in
// n. Empty when it is no valid sequence.
std::string escapeUtf8(std::string_view text, std::size_t i, std::size_t& n) {
    // Past the end of the text this gives 0, which is no continuation byte, so a sequence cut off
    // by the end is refused without reading beyond it.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(k < text.size() ? text[k] : 0); };
    const unsigned lead = b(i);
    // Bytes from 0x80 to 0xBF cannot begin a sequence, and 0xC0 and 0xC1 could only begin one that
    // is longer than needed, so they all give 0.
    n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || lead > 0xF4) return {};
    std::uint32_t cp = lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {};
        cp = cp << 6 | (b(i + k) & 0x3Fu);
    }
    // The smallest code point that needs n bytes, by n. E0 80 80 has the right form but decodes to
    // 0, below 0x800, and is refused as too long a spelling.
    static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    // The longest escape, \U and eight digits, takes 10 characters and the closing zero.
    char out[12];
    std::snprintf(out, sizeof out, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
    return out;
}

// The plan text in ASCII only, for toml++ 3.3 meets some characters beyond
// it with undefined behaviour: in "..." strings they become \u escapes,
// comments lose them, anywhere else they are refused (TOML has them
// nowhere else). Lines stay where they were.
std::string asciiOnly(std::string_view text, const std::string& path) {
    // Follows just enough of TOML to know which kind of string or comment a character is in.
    // Errors of syntax are left to the parser, which sees the text with its line numbers
    // unchanged.
    enum State { Bare, Basic, Literal, MultiBasic, MultiLiteral, Comment } state = Bare;
    std::string out;
    int line = 1;
    const auto refuse = [&](const char* what) { throw PlanError({path + ":" + std::to_string(line) + ": " + what}); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Three equal characters from here on; nearer to the end than that the piece is shorter
        // and does not match.
        const bool triple = text.compare(i, 3, std::string(3, c)) == 0;
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t n = 0;
            std::string escaped = escapeUtf8(text, i, n);
            if (escaped.empty()) refuse("not TOML: not UTF-8 text");
            if (state == Bare) refuse("not TOML: a character beyond ASCII outside a string or comment");
            if (state == Literal || state == MultiLiteral)
                refuse("characters beyond ASCII go in \"...\" strings, not in '...' ones");
            if (state != Comment) out += escaped;
            // Steps over the rest of the sequence; the loop adds the last one.
            i += n - 1;
            continue;
        }
        out += c;
        if (c == '\n') {
            ++line;
            // A string of one line or a comment ends with its line. A string left open therefore
            // does not swallow the lines after it, and the parser reports it.
            if (state != MultiBasic && state != MultiLiteral) state = Bare;
            continue;
        }
        switch (state) {
            case Bare:
                if (c == '#') state = Comment;
                else if (c == '"' || c == '\'') {
                    state = c == '"' ? (triple ? MultiBasic : Basic) : (triple ? MultiLiteral : Literal);
                    // Takes the other two quotes of the opening with it, or they would be read as
                    // the end of the string just begun.
                    if (triple) out += text.substr(i + 1, 2), i += 2;
                }
                break;
            case Basic:
            case Literal:
            case MultiBasic:
            case MultiLiteral: {
                const bool basic = state == Basic || state == MultiBasic;
                const bool multi = state == MultiBasic || state == MultiLiteral;
                const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
                if (c == '\\' && basic && next >= 0x80) refuse("not TOML: no escape takes a character beyond ASCII");
                if (c == '\\' && basic && next != 0 && next != '\n')
                    out += text[++i];
                else if (c == (basic ? '"' : '\'') && (!multi || triple))
                    state = Bare;
                if (multi && state == Bare) {
                    // Up to two more quotes belong to the string: """a""""" ends in a"".
                    std::size_t end = i + 2;
                    while (end + 1 < text.size() && text[end + 1] == c && end < i + 4) ++end;
                    // Copies the quotes after the first, which is in `out` already. For five
                    // quotes `end` goes from i + 2 to i + 4, so four are copied; the last three
                    // close the string.
                    out += text.substr(i + 1, end - i), i = end;
                }
                break;
            }
            case Comment: break;
        }
    }
    return out;
}

}  // namespace

Plan parsePlan(std::string_view text, const std::string& path) {
    // The byte order mark some Windows editors write is no part of the plan.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The nesting check and the parser both work on this text, not on the original, and as no line
    // is moved their line numbers fit the file.
    const std::string ascii = asciiOnly(text, path);
    // Checked before the parser is given the text, so a document nested too deeply does not reach
    // it.
    if (std::optional<TomlTooDeep> deep = tomlTooDeep(ascii))
        throw PlanError({path + ":" + std::to_string(deep->line) + ": " + deep->what});
    toml::table root;
    try {
        root = toml::parse(ascii, path);
    } catch (const toml::parse_error& e) {
        // A text that does not parse leaves no tables to check, so this error is thrown alone.
        throw PlanError({path + ":" + std::to_string(e.source().begin.line) + ": not TOML: " +
                         std::string(e.description())});
    }
    Reader r(path);
    Plan plan;
    plan.path = path;
    r.onlyKeys(root, {"plan", "sensor", "region", "phase", "otp", "golden"}, "the plan");
    readHeader(r, root, plan);
    readSensor(r, root, plan);
    readRegions(r, root, plan);
    readPhases(r, root, plan);
    // Writes into the shared list. With an error in the section the layout stays empty, and the
    // plan is refused at the end.
    if (const toml::node* otp = root.get("otp")) plan.otp = readOtpSection(*otp, path, r.errors());
    checkProgramPhases(r, plan);
    readGolden(r, root, plan);
    // Also changes the plan, filling in gain formats, defect map lengths and verify grids, so it
    // must come before the plan is returned and after the phases, the layout and the golden
    // modules are read.
    checkCalibration(plan, r.errors());
    // The one way out for errors found after parsing: a plan that is returned has had none
    // recorded.
    if (!r.errors().empty()) throw PlanError(std::move(r.errors()));
    return plan;
}

}  // namespace zorvcap::moduletest
