#include "results/render.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/text.h"

namespace zorvcap::results {

namespace {

// Sizes are in SVG units. The margin leaves room for labels to the left of and below the plot.
constexpr double kWidth = 560, kHeight = 220, kMargin = 36;

std::string num(double v) {
    char text[32];
    // Six significant digits: 0.123456789 prints as 0.123457 and 1234567 as 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The dash is markup, so this result must go into the page unescaped; passing it to label would
// show the entity's letters.
std::string num(const std::optional<double>& v) { return v ? num(*v) : "&ndash;"; }

// Maps a value range onto a pixel range.
struct Axis {
    // from may be larger than to, which turns the axis over. The vertical axes need that because
    // SVG's y grows downwards.
    double lo, hi, from, to;
    // With lo 0, hi 10, from 184 and to 10, the value 5 lands on 97. An empty range would divide
    // by zero, so it maps to the middle. Values outside the range aren't clamped.
    double operator()(double v) const { return hi > lo ? from + (v - lo) / (hi - lo) * (to - from) : (from + to) / 2; }
};

std::string line(double x1, double y1, double x2, double y2, const char* style) {
    std::ostringstream s;
    s << "<line x1='" << x1 << "' y1='" << y1 << "' x2='" << x2 << "' y2='" << y2 << "' class='" << style
      << "'/>";
    return s.str();
}

std::string label(double x, double y, const std::string& text, const char* anchor = "middle") {
    std::ostringstream s;
    // The text is escaped here, so callers pass it plain.
    s << "<text x='" << x << "' y='" << y << "' text-anchor='" << anchor << "'>" << markupEscaped(text) << "</text>";
    return s.str();
}

std::string histogramSvg(const Histogram& h) {
    // The histogram must have at least one bin, since the result of max_element is dereferenced.
    // The floor of 1 keeps the vertical axis from collapsing when no bin has a count.
    long long top = std::max<long long>(1, *std::max_element(h.counts.begin(), h.counts.end()));
    double end = h.start + h.width * static_cast<double>(h.counts.size());
    // The plot spans 36 to 552 across and 184 up to 10. With a tallest count of 4, a count of 2
    // gives y 97 and a bar 87 high.
    Axis x{h.start, end, kMargin, kWidth - 8}, y{0, static_cast<double>(top), kHeight - kMargin, 10};
    std::ostringstream s;
    s << "<svg width='" << kWidth << "' height='" << kHeight << "' role='img'>";
    for (size_t i = 0; i < h.counts.size(); ++i) {
        // Edges are computed from the bin number rather than by adding widths up, so rounding
        // errors don't accumulate across the bins.
        double x0 = x(h.start + h.width * static_cast<double>(i));
        double x1 = x(h.start + h.width * static_cast<double>(i + 1));
        double y0 = y(static_cast<double>(h.counts[i]));
        // One unit is taken off as a gap between bars. Very narrow bins stop at width 0, as SVG
        // doesn't allow a negative width.
        s << "<rect class='bar' x='" << x0 << "' y='" << y0 << "' width='" << std::max(0.0, x1 - x0 - 1)
          << "' height='" << (kHeight - kMargin - y0) << "'/>";
    }
    s << line(kMargin, kHeight - kMargin, kWidth - 8, kHeight - kMargin, "axis");
    // Limit names inside the plot, beside their lines, so none is cut off.
    for (const auto& [limit, name, anchor, nudge] :
         {std::tuple{h.low, "low", "start", 3.0}, std::tuple{h.high, "high", "end", -3.0}})
        if (limit)
            s << line(x(*limit), 10, x(*limit), kHeight - kMargin, "limit")
              << label(x(*limit) + nudge, 22, name + (" " + num(*limit)), anchor);
    // The corner labels give the range of the bins and the count at the top of the scale, which is
    // 1 when the bins are empty.
    s << label(kMargin, kHeight - 4, num(h.start), "start") << label(kWidth - 8, kHeight - 4, num(end), "end")
      << label(kMargin - 4, 16, std::to_string(top), "end") << "</svg>";
    return s.str();
}

// Seconds since 1970 of a time in the records' format (days from the civil
// date), or nothing for text that is not one.
std::optional<double> secondsOf(const std::string& t) {
    int y, mo, d, h, mi;
    double sec;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &y, &mo, &d, &h, &mi, &sec) != 6) return std::nullopt;
    y -= mo <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400, doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return static_cast<double>(days * 86400 + h * 3600 + mi * 60) + sec;
}

// Where each point goes along x: its run's start time when every point has
// one and they span some time, else its place in the series.
std::vector<double> timeline(const ControlChart& c) {
    std::vector<double> at;
    if (c.times.size() == c.points.size())
        for (const std::string& t : c.times)
            if (auto s = secondsOf(t)) at.push_back(*s);
    if (at.size() != c.points.size() || at.empty() || !(at.back() > at.front())) {
        at.clear();
        for (size_t i = 0; i < c.points.size(); ++i) at.push_back(static_cast<double>(i));
    }
    return at;
}

// "2026-12-01 08:30" of a record time.
std::string tick(const std::string& t) {
    std::string shown = t.substr(0, 16);
    if (shown.size() > 10) shown[10] = ' ';
    return shown;
}

std::string chartSvg(const ControlChart& c) {
    if (c.kind == ChartKind::None) return "";  // codes are not charted
    double lo = c.lcl, hi = c.ucl;
    for (double p : c.points) lo = std::min(lo, p), hi = std::max(hi, p);
    if (!(hi > lo)) hi = lo + 1;
    double pad = (hi - lo) * 0.05;
    constexpr double left = kMargin + 60;  // room for the limit labels
    std::vector<double> at = timeline(c);
    bool timed = !at.empty() && c.times.size() == c.points.size() && at.back() > at.front() &&
                 at.back() != static_cast<double>(at.size() - 1);
    double first = at.empty() ? 0 : at.front(), last = at.empty() ? 1 : std::max(at.back(), at.front() + 1);
    Axis x{first, last, left, kWidth - 12}, y{lo - pad, hi + pad, kHeight - 30, 10};
    std::ostringstream s;
    s << "<svg width='" << kWidth << "' height='" << kHeight << "' role='img'>";
    for (const auto& [v, style, name] : {std::tuple{c.ucl, "limit", "UCL"}, std::tuple{c.centre, "centre", "CL"},
                                         std::tuple{c.lcl, "limit", "LCL"}})
        if (c.hasLimits || std::string_view(style) == "centre")
            s << line(left, y(v), kWidth - 12, y(v), style) << label(left - 4, y(v) + 4, name + (" " + num(v)), "end");
    s << line(left, kHeight - 24, kWidth - 12, kHeight - 24, "axis");
    // The run start of the first, middle and last points, under them.
    if (timed)
        for (const auto& [i, anchor] : {std::pair{size_t{0}, "start"}, std::pair{at.size() / 2, "middle"},
                                        std::pair{at.size() - 1, "end"}})
            s << line(x(at[i]), kHeight - 24, x(at[i]), kHeight - 20, "axis")
              << label(x(at[i]), kHeight - 8, tick(c.times[i]), anchor);
    s << "<polyline class='series' points='";
    for (size_t i = 0; i < c.points.size(); ++i) s << x(at[i]) << "," << y(c.points[i]) << " ";
    s << "'/>";
    std::vector<bool> flagged(c.points.size(), false);
    for (const Violation& v : c.violations) flagged[v.index] = true;
    for (size_t i = 0; i < c.points.size(); ++i)
        if (flagged[i])
            s << "<circle class='flag' cx='" << x(at[i]) << "' cy='" << y(c.points[i]) << "' r='3.5'/>";
    s << "</svg>";
    return s.str();
}

// First-pass yield per period, left to right in time order.
std::string trendSvg(const std::vector<LineYieldRow>& rows) {
    constexpr double height = 120, left = kMargin + 10;
    double lo = 1;
    for (const LineYieldRow& r : rows) lo = std::min(lo, r.firstPassYield);
    lo = std::max(0.0, lo - 0.05);
    Axis x{0, std::max(1.0, static_cast<double>(rows.size()) - 1), left, kWidth - 12}, y{lo, 1, height - 22, 10};
    std::ostringstream s;
    s << "<svg class='trend' width='" << kWidth << "' height='" << height << "' role='img'>"
      << line(left, y(1), kWidth - 12, y(1), "axis") << label(left - 4, y(1) + 4, "100%", "end")
      << line(left, y(lo), kWidth - 12, y(lo), "axis") << label(left - 4, y(lo) + 4, num(100 * lo) + "%", "end")
      << "<polyline class='series' points='";
    for (size_t i = 0; i < rows.size(); ++i) s << x(static_cast<double>(i)) << "," << y(rows[i].firstPassYield) << " ";
    s << "'/>";
    for (size_t i = 0; i < rows.size(); ++i)
        s << "<circle class='point' cx='" << x(static_cast<double>(i)) << "' cy='" << y(rows[i].firstPassYield)
          << "' r='2'><title>" << markupEscaped(rows[i].key) << ": " << num(100 * rows[i].firstPassYield)
          << "%</title></circle>";
    s << label(left, height - 6, rows.front().key, "start") << label(kWidth - 12, height - 6, rows.back().key, "end")
      << "</svg>";
    return s.str();
}

void unitYieldTable(const char* key, const std::vector<LineYieldRow>& rows, std::ostream& out,
                    const char* none = "all") {
    out << "<table><tr><th>" << key << "</th><th>units</th><th>first pass</th><th>final</th><th>retests per unit</th></tr>";
    for (const LineYieldRow& y : rows)
        out << "<tr><td>" << (y.key.empty() ? std::string(none) : markupEscaped(y.key)) << "</td><td>" << y.serials
            << "</td><td>" << num(100 * y.firstPassYield) << "%</td><td>" << num(100 * y.finalYield) << "%</td><td>"
            << num(y.retestRate) << "</td></tr>";
    out << "</table>";
}

void unitYieldTables(const Report& r, std::ostream& out) {
    if (r.unitYield.empty()) return;
    out << "<h2>Yield by unit</h2><p>First pass: each serial's first run; final: its last.</p>";
    for (const auto& [name, rows] : {std::pair{"day", &r.unitYieldByDay}, std::pair{"hour", &r.unitYieldByHour}})
        if (rows->size() > 1)
            out << "<p>First-pass yield by " << name << "</p>" << trendSvg(*rows);
    unitYieldTable("line", r.unitYield, out);
    unitYieldTable("station", r.unitYieldByStation, out);
    unitYieldTable("slot", r.unitYieldBySlot, out, "none");
    unitYieldTable("day", r.unitYieldByDay, out);
    unitYieldTable("hour", r.unitYieldByHour, out);
}

void tables(const Report& r, std::ostream& out) {
    out << "<h2>Yield</h2><table><tr><th>day</th><th>plan</th><th>station</th><th>runs</th><th>pass</th>"
           "<th>fail</th><th>unmeasured</th><th>error</th><th>aborted</th><th>incomplete</th><th>yield</th></tr>";
    for (const YieldRow& y : r.yield)
        out << "<tr><td>" << markupEscaped(y.day) << "</td><td>" << markupEscaped(y.plan) << "</td><td>" << markupEscaped(y.station)
            << "</td><td>" << y.runs << "</td><td>" << y.passed << "</td><td>" << y.failed << "</td><td>" << y.unmeasured << "</td><td>" << y.errors
            << "</td><td>" << y.aborted << "</td><td>" << y.incomplete << "</td><td>"
            << (y.yield ? num(100 * *y.yield) + "%" : "&ndash;") << "</td></tr>";
    out << "</table>";
    unitYieldTables(r, out);
    out << "<h2>Failures by measurement</h2><table><tr><th>measurement</th><th>fail</th><th>marginal</th>"
           "<th>cumulative</th></tr>";
    for (const ParetoRow& p : r.pareto)
        out << "<tr><td>" << markupEscaped(p.measurement) << "</td><td>" << p.failures << "</td><td>" << p.marginals
            << "</td><td>" << num(100 * p.cumulative) << "%</td></tr>";
    out << "</table>";
    for (const auto* places : {&r.paretoByStation, &r.paretoBySlot})
    for (const StationPareto& station : *places) {
        out << "<h3>Failures at " << markupEscaped(station.station)
            << (station.slot ? " slot " + std::to_string(*station.slot) : "") << "</h3><table><tr><th>measurement</th>"
               "<th>fail</th><th>marginal</th><th>share</th><th>cumulative</th></tr>";
        for (const ParetoRow& p : station.rows)
            out << "<tr><td>" << markupEscaped(p.measurement) << "</td><td>" << p.failures << "</td><td>"
                << p.marginals << "</td><td>" << num(100 * p.share) << "%</td><td>" << num(100 * p.cumulative)
                << "%</td></tr>";
        out << "</table>";
    }
    if (!r.filter.serial.empty()) {
        out << "<h2>History of " << markupEscaped(r.filter.serial) << "</h2><table><tr><th>started</th><th>plan</th>"
               "<th>station</th><th>outcome</th><th>failed</th></tr>";
        for (const RunSummary& h : r.history)
            out << "<tr><td>" << markupEscaped(h.startedAt) << "</td><td>" << markupEscaped(h.planName) << "</td><td>"
                << markupEscaped(h.station) << "</td><td>" << outcomeName(h.outcome) << "</td><td>" << h.failedMeasurements
                << "</td></tr>";
        out << "</table>";
    }
}

void measurementSection(const Capability& c, const Histogram& h, const ControlChart& chart, std::ostream& out) {
    const char* kind = chart.kind == ChartKind::C       ? "c chart"
                       : chart.kind == ChartKind::None  ? "no chart (a code)"
                       : chart.kind == ChartKind::XbarR ? "X-bar/R chart"
                                                        : "individuals chart";
    out << "<section><h3>" << markupEscaped(c.measurement) << (c.units.empty() ? "" : " (" + markupEscaped(c.units) + ")")
        << " &middot; " << markupEscaped(c.plan) << " <small>" << markupEscaped(c.planHash.substr(0, 12))
        << "</small></h3><p>" << kind << (chart.hasLimits || chart.kind == ChartKind::None ? "" : ", no spread: no limits")
        << " &middot; n " << c.count << " &middot; mean " << num(c.mean) << " &middot; s " << num(c.stddev)
        << " &middot; limits " << num(c.low) << " .. " << num(c.high) << " &middot; Cp " << num(c.cp)
        << " &middot; Cpk " << num(c.cpk) << " &middot; " << chart.violations.size()
        << " rule violations</p><div class='pair'>" << histogramSvg(h) << chartSvg(chart) << "</div></section>";
}

}  // namespace

void renderHtml(const Report& report, std::ostream& out) {
    out << "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>zorvcap results</title><style>"
           "body{font:14px sans-serif;margin:20px;color:#222}table{border-collapse:collapse;margin-bottom:12px}"
           "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}th{background:#eee}"
           "svg{background:#fafafa;border:1px solid #ddd;margin-right:8px}svg text{font-size:10px;fill:#444}"
           ".bar{fill:#4a7ab8}.axis{stroke:#666}.limit{stroke:#c0392b;stroke-dasharray:4 3}"
           ".centre{stroke:#27ae60}.point{fill:#34495e}.series{fill:none;stroke:#34495e;stroke-width:1}.flag{fill:#e74c3c}"
           ".pair{display:flex;flex-wrap:wrap}</style></head><body><h1>Test results</h1><p>"
        << report.runs << " runs</p>";
    tables(report, out);
    out << "<h2>Measurements</h2><p>By risk: the lowest Cpk first.</p>";
    for (size_t i = 0; i < report.capability.size() && i < report.histograms.size() && i < report.charts.size(); ++i)
        measurementSection(report.capability[i], report.histograms[i], report.charts[i], out);
    if (!report.slotCharts.empty()) out << "<h2>Charts by station and slot</h2><div class='pair'>";
    for (const ControlChart& c : report.slotCharts)
        if (c.kind != ChartKind::None)
            out << "<figure><figcaption>" << markupEscaped(c.measurement) << " &middot; "
                << markupEscaped(c.station) << " slot " << c.slot.value_or(-1) << " &middot; "
                << c.violations.size() << " rule violations</figcaption>" << chartSvg(c) << "</figure>";
    if (!report.slotCharts.empty()) out << "</div>";
    out << "</body></html>\n";
}

}  // namespace zorvcap::results
