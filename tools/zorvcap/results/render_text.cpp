/*
 * Prints a Report as plain text tables on a stream. renderText calls one function per section in a
 * fixed order, and each section writes straight to the stream and keeps no state. Columns are made
 * by cell, which pads each value to a width, while most headings are literal strings spaced by
 * hand to the same widths. Changing a width therefore means changing the heading and the row
 * together.
 */
#include "results/render.h"

#include <cstdio>

#include "base/text.h"

namespace zorvcap::results {

namespace {

// Six significant digits, with an exponent for large or tiny values: 1234567 prints as
// 1.23457e+06. That form stays well inside the 32 bytes.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string number(const std::optional<double>& v) { return v ? number(*v) : "-"; }

std::string percent(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * v);
    return text;
}

// A left-aligned cell of `width` (longer text is kept whole). Names come
// from records, so their control bytes are shown escaped.
std::string cell(const std::string& text, size_t width) {
    // Escaped before it is measured, because an escape takes more room than the byte it stands
    // for.
    const std::string s = printable(text);
    // Text that fills the column still gets one space, so it cannot run into the next one: at
    // width 6, "12345" is padded to 6 characters and "123456" becomes 7.
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

void yieldSection(const Report& r, std::ostream& out) {
    // The literal heading repeats the widths of the rows below: "runs  " is 6 characters for the
    // cell of 6, "unmeasured  " is 12 for the cell of 12.
    out << "Yield by plan, station and day\n"
        << cell("day", 12) << cell("plan", 20) << cell("station", 14)
        << "runs  pass  fail  unmeasured  error  abort  incomplete  yield\n";
    for (const YieldRow& y : r.yield)
        out << cell(y.day, 12) << cell(y.plan, 20) << cell(y.station, 14) << cell(std::to_string(y.runs), 6)
            << cell(std::to_string(y.passed), 6) << cell(std::to_string(y.failed), 6)
            << cell(std::to_string(y.unmeasured), 12) << cell(std::to_string(y.errors), 7) << cell(std::to_string(y.aborted), 7)
            << cell(std::to_string(y.incomplete), 12) << (y.yield ? percent(*y.yield) : "-") << "\n";
}

void unitYieldRows(const char* key, const std::vector<LineYieldRow>& rows, std::ostream& out,
                   const char* none = "all") {
    // Rows with an empty key show the text in `none` instead of a blank first column. The two
    // yields are percentages, but the last column is a plain number of retests per unit.
    out << cell(key, 16) << "units  first pass  final   retests/unit\n";
    for (const LineYieldRow& y : rows)
        out << cell(y.key.empty() ? none : y.key, 16) << cell(std::to_string(y.serials), 7)
            << cell(percent(y.firstPassYield), 12) << cell(percent(y.finalYield), 8) << number(y.retestRate) << "\n";
}

void unitYieldSection(const Report& r, std::ostream& out) {
    // An empty line total drops the whole section, the other groupings included.
    if (r.unitYield.empty()) return;
    out << "\nYield by unit (first run and last run of each serial)\n";
    unitYieldRows("line", r.unitYield, out);
    out << "\n";
    unitYieldRows("station", r.unitYieldByStation, out);
    out << "\n";
    // An empty key here is a row without a slot, which the default "all" would present as a total.
    unitYieldRows("slot", r.unitYieldBySlot, out, "none");
    out << "\n";
    // The by-hour rows are not printed here; the JSON output has them.
    unitYieldRows("day", r.unitYieldByDay, out);
}

void paretoSection(const Report& r, std::ostream& out) {
    out << "\nFailures by measurement\n" << cell("measurement", 24) << "fail  marginal  share  cumulative\n";
    for (const ParetoRow& p : r.pareto)
        out << cell(p.measurement, 24) << cell(std::to_string(p.failures), 6) << cell(std::to_string(p.marginals), 10)
            << cell(percent(p.share), 7) << percent(p.cumulative) << "\n";
}

// Serves both the station list and the slot list: each place gets its own heading and table, and
// the slot number is added when there is one. An empty list prints nothing.
void stationParetoSection(const std::vector<StationPareto>& places, std::ostream& out) {
    for (const StationPareto& station : places) {
        out << "\nFailures at " << printable(station.station)
            << (station.slot ? " slot " + std::to_string(*station.slot) : "") << "\n" << cell("measurement", 24)
            << "fail  marginal  share  cumulative\n";
        for (const ParetoRow& p : station.rows)
            out << cell(p.measurement, 24) << cell(std::to_string(p.failures), 6)
                << cell(std::to_string(p.marginals), 10) << cell(percent(p.share), 7) << percent(p.cumulative) << "\n";
    }
}

void capabilitySection(const Report& r, std::ostream& out) {
    out << "\nCapability (per plan and limit set, lowest Cpk first)\n" << cell("measurement", 24) << cell("plan", 24)
        << cell("units", 8) << "n       mean        s           low         high        Cp      Cpk\n";
    // Rows are printed as they come, so the order promised in the heading must already be in the
    // report. Eight characters of the hash tell limit sets of one plan apart; with the space
    // between, a plan name of up to 14 characters still fits the 24. The "no spread" note needs at
    // least two values, since a single one cannot show any.
    for (const Capability& c : r.capability)
        out << cell(c.measurement, 24) << cell(c.plan + " " + c.planHash.substr(0, 8), 24) << cell(c.units, 8)
            << cell(std::to_string(c.count), 8) << cell(number(c.mean), 12) << cell(number(c.stddev), 12)
            << cell(number(c.low), 12) << cell(number(c.high), 12) << cell(number(c.cp), 8) << number(c.cpk)
            << (c.spread || c.count < 2 ? "" : "  (no spread)") << "\n";
}

void chartSection(const std::vector<ControlChart>& charts, const char* title, std::ostream& out) {
    if (charts.empty()) return;
    out << "\n" << title << "\n";
    for (const ControlChart& c : charts) {
        if (c.kind == ChartKind::None) continue;  // codes are not charted
        std::string kind = c.kind == ChartKind::C       ? "c"
                           : c.kind == ChartKind::XbarR ? "X-bar n=" + std::to_string(c.subgroupSize)
                                                        : "I";
        if (c.slot) out << cell(c.station + " slot " + std::to_string(*c.slot), 16);
        out << cell(c.measurement, 24) << cell(c.plan + " " + c.planHash.substr(0, 8), 24) << kind << "  points "
            << c.points.size() << "  centre " << number(c.centre);
        // The line ends here, so the limits and rule counts below are reached only by charts that
        // have limits.
        if (!c.hasLimits) {
            out << "  no spread: no limits, no rules\n";
            continue;
        }
        out << "  limits " << number(c.lcl) << " .. " << number(c.ucl);
        // The check comes first because front() and back() need a non-empty vector.
        if (!c.times.empty()) out << "  " << c.times.front() << " .. " << c.times.back();
        // Indexed by the rule number itself, so entry 0 stays unprinted and rules must lie within
        // 0 to 4. Violations of rules 1, 1 and 4 print as "rule 1: 2  rule 4: 1".
        int byRule[5] = {0, 0, 0, 0, 0};
        for (const Violation& v : c.violations) ++byRule[v.rule];
        for (int rule = 1; rule <= 4; ++rule)
            if (byRule[rule]) out << "  rule " << rule << ": " << byRule[rule];
        out << "\n";
    }
}

void historySection(const Report& r, std::ostream& out) {
    // Runs are listed for one serial; without that filter there is no heading either. With it, the
    // heading appears even when no run was found.
    if (r.filter.serial.empty()) return;
    out << "\nHistory of " << printable(r.filter.serial) << "\n";
    for (const RunSummary& h : r.history)
        out << cell(h.startedAt, 26) << cell(h.planName, 20) << cell(h.station, 14)
            << cell(std::string(outcomeName(h.outcome)), 12) << h.failedMeasurements << " failed  " << h.id << "\n";
}

}  // namespace

void renderText(const Report& report, std::ostream& out) {
    // The blank line comes from here because yieldSection, unlike the sections after it, does not
    // start with a newline.
    out << report.runs << " runs\n\n";
    yieldSection(report, out);
    unitYieldSection(report, out);
    paretoSection(report, out);
    stationParetoSection(report.paretoByStation, out);
    stationParetoSection(report.paretoBySlot, out);
    capabilitySection(report, out);
    chartSection(report.charts, "Control charts (Western Electric rules broken)", out);
    chartSection(report.slotCharts, "Control charts by station and slot", out);
    historySection(report, out);
}

}  // namespace zorvcap::results
