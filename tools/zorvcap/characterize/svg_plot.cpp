/*
 * Turns a Plot into the text of one svg element, built by string concatenation from back to front:
 * title, grid with tick labels, frame, markers, series, legend. renderSvg first derives both value
 * ranges from the series, then fixes where they land in pixels; the helpers after that map values
 * through the two Axis objects. The same test for drawable values decides the ranges and which
 * points are drawn, so a skipped point never stretches an axis. No state is kept between calls.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text.h"

namespace zorvcap {

namespace {

// Margins in pixels around the plot area, holding the title, tick labels and axis labels. At the
// default 460 x 320 the area runs from 64 to 444 across and from 28 to 276 down.
constexpr int kLeft = 64, kRight = 16, kTop = 28, kBottom = 44;

std::string fmt(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// Zero is handled first because it would otherwise fall under the 1e-3 limit and be printed with
// an exponent.
std::string tickText(double v) {
    char b[32];
    const double a = std::abs(v);
    if (v == 0) return "0";
    if (a >= 1e5 || a < 1e-3) std::snprintf(b, sizeof b, "%.0e", v);
    else std::snprintf(b, sizeof b, "%g", v);
    return b;
}

bool drawable(double v, bool log) { return std::isfinite(v) && (!log || v > 0); }

// Maps values to pixels linearly, or by their logarithm. It needs lo and hi to differ, and lo
// above 0 when log is set; range() sets them so. pixels0 may exceed pixels1, as on the y axis.
struct Axis {
    double lo = 0, hi = 1;
    bool log = false;
    double pixels0 = 0, pixels1 = 1;  // where lo and hi land

    double at(double v) const {
        // On a log axis from 1 to 100 over pixels 64 to 444, the value 10 lies halfway and lands
        // at 254.
        const double a = log ? std::log10(v) : v, l = log ? std::log10(lo) : lo, h = log ? std::log10(hi) : hi;
        return pixels0 + (a - l) / (h - l) * (pixels1 - pixels0);
    }
};

// The range of the drawable values, widened when empty or a single value.
bool range(const Plot& p, bool xAxis, bool log, double& lo, double& hi) {
    // Starting with the bounds crossed leaves lo above hi when no point is drawable, which is how
    // the empty case is recognised below.
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (const PlotSeries& s : p.series)
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            const double v = xAxis ? s.x[i] : s.y[i];
            // Both coordinates must be drawable, whichever axis is measured, since polyline()
            // drops the whole point otherwise.
            if (!drawable(s.x[i], p.logX) || !drawable(s.y[i], p.logY)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo <= hi)) return false;
    // A single value would make at() divide by zero. On a linear axis 5 becomes 4 to 6, on a log
    // axis 10 becomes 5 to 20.
    if (lo == hi) {
        lo = log ? lo / 2 : lo - 1;
        hi = log ? hi * 2 : hi + 1;
    }
    // Linear ranges get 4% of room at each end, but data that is nowhere negative keeps its axis
    // from going below 0: 0 to 100 becomes 0 to 104.
    if (!log) {
        const double pad = 0.04 * (hi - lo);
        lo = lo >= 0 && lo - pad < 0 ? 0 : lo - pad;
        hi += pad;
    }
    return true;
}

// Undrawable points are skipped without breaking the line, so their neighbours are joined
// directly. The group is written even when nothing in it can be drawn.
std::string polyline(const PlotSeries& s, std::size_t index, const Plot& p, const Axis& x, const Axis& y) {
    std::string out = "<g data-series=\"" + std::to_string(index) + "\">";
    std::string path;
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        if (!drawable(s.x[i], p.logX) || !drawable(s.y[i], p.logY)) continue;
        const std::string px = fmt(x.at(s.x[i])), py = fmt(y.at(s.y[i]));
        if (s.points) out += "<circle cx=\"" + px + "\" cy=\"" + py + "\" r=\"2.2\" fill=\"" + s.colour + "\"/>";
        else path += (path.empty() ? "" : " ") + px + "," + py;
    }
    if (!path.empty())
        out += "<polyline fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"1.5\"" +
               (s.dashed ? " stroke-dasharray=\"5,3\"" : "") + " points=\"" + path + "\"/>";
    return out + "</g>";
}

std::string axisText(const Axis& a) {
    char b[128];
    // 17 significant digits let a reader recover the exact double limits.
    std::snprintf(b, sizeof b, "%.17g %.17g %d %g %g", a.lo, a.hi, a.log ? 1 : 0, a.pixels0, a.pixels1);
    return b;
}

std::string axes(const Plot& p, const Axis& x, const Axis& y) {
    std::string out;
    const std::string left = fmt(x.pixels0), right = fmt(x.pixels1), top = fmt(y.pixels1), bottom = fmt(y.pixels0);
    for (double t : ticks(x.lo, x.hi, x.log)) {
        const std::string at = fmt(x.at(t));
        out += "<line x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + top + "\" y2=\"" + bottom + "\" class=\"grid\"/>";
        out += "<text x=\"" + at + "\" y=\"" + fmt(y.pixels0 + 14) + "\" text-anchor=\"middle\">" + tickText(t) + "</text>";
    }
    for (double t : ticks(y.lo, y.hi, y.log)) {
        const std::string at = fmt(y.at(t));
        out += "<line x1=\"" + left + "\" x2=\"" + right + "\" y1=\"" + at + "\" y2=\"" + at + "\" class=\"grid\"/>";
        out += "<text x=\"" + fmt(x.pixels0 - 4) + "\" y=\"" + fmt(y.at(t) + 4) + "\" text-anchor=\"end\">" + tickText(t) + "</text>";
    }
    out += "<rect x=\"" + left + "\" y=\"" + top + "\" width=\"" + fmt(x.pixels1 - x.pixels0) + "\" height=\"" +
           fmt(y.pixels0 - y.pixels1) + "\" class=\"frame\"/>";
    out += "<text x=\"" + fmt((x.pixels0 + x.pixels1) / 2) + "\" y=\"" + fmt(p.height - 6.0) +
           "\" text-anchor=\"middle\">" + markupEscaped(p.xLabel) + "</text>";
    out += "<text transform=\"translate(14," + fmt((y.pixels0 + y.pixels1) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + markupEscaped(p.yLabel) + "</text>";
    return out;
}

// Rows go down from the top left corner of the plot area, 14 pixels apart; a series without a
// label takes no row.
std::string legend(const Plot& p, const Axis& x, const Axis& y) {
    std::string out;
    double row = y.pixels1 + 14;
    for (const PlotSeries& s : p.series) {
        if (s.label.empty()) continue;
        const double at = x.pixels0 + 8;
        out += s.points ? "<circle cx=\"" + fmt(at + 6) + "\" cy=\"" + fmt(row - 4) + "\" r=\"2.5\" fill=\"" + s.colour + "\"/>"
                        : "<line x1=\"" + fmt(at) + "\" x2=\"" + fmt(at + 12) + "\" y1=\"" + fmt(row - 4) + "\" y2=\"" +
                              fmt(row - 4) + "\" stroke=\"" + s.colour + "\" stroke-width=\"2\"/>";
        out += "<text x=\"" + fmt(at + 16) + "\" y=\"" + fmt(row) + "\">" + markupEscaped(s.label) + "</text>";
        row += 14;
    }
    return out;
}

}  // namespace

// A log axis needs lo above 0. An empty or reversed range, or a NaN limit, gives no ticks.
std::vector<double> ticks(double lo, double hi, bool log) {
    std::vector<double> out;
    if (!(hi > lo)) return out;
    if (log) {
        const int first = static_cast<int>(std::floor(std::log10(lo))), last = static_cast<int>(std::ceil(std::log10(hi)));
        // With 5 to 20 the decades 0 to 2 count as few, giving ticks 5, 10 and 20; 2 to 300 spans
        // three and gives only 10 and 100.
        const bool few = last - first <= 2;
        const int every = (last - first + 7) / 8;  // at most about 8 decades labelled
        for (int e = first; e <= last; e += every)
            for (double m : few ? std::vector<double>{1, 2, 5} : std::vector<double>{1}) {
                const double v = m * std::pow(10.0, e);
                // The decades were rounded outwards, so ticks beyond the range are dropped here;
                // the small tolerance keeps one that rounding pushed just past an end.
                if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) out.push_back(v);
            }
        return out;
    }
    // Aims at about six steps, rounded to a neat size. For 0 to 104 raw is 17.3 and power 10, so
    // the ratio 1.73 selects a step of 20.
    const double raw = (hi - lo) / 6, power = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw / power < 1.5 ? power : raw / power < 3.5 ? 2 * power : raw / power < 7.5 ? 5 * power : 10 * power;
    // Repeated addition can leave a tiny remainder where 0 is meant; it is replaced by 0 so that
    // the label reads "0".
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
    return out;
}

std::string renderSvg(const Plot& p) {
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\"" +
                      (p.id.empty() ? std::string() : " data-plot=\"" + markupEscaped(p.id) + "\"") + " width=\"" + std::to_string(p.width) +
                      "\" height=\"" + std::to_string(p.height) + "\" viewBox=\"0 0 " + std::to_string(p.width) + " " +
                      std::to_string(p.height) + "\">";
    out += "<text x=\"" + std::to_string(p.width / 2) + "\" y=\"16\" text-anchor=\"middle\" class=\"title\">" +
           markupEscaped(p.title) + "</text>";
    Axis x, y;
    x.log = p.logX;
    y.log = p.logY;
    // This exit comes before the axis attributes are added, so a plot without data carries no
    // data-x or data-y.
    if (!range(p, true, p.logX, x.lo, x.hi) || !range(p, false, p.logY, y.lo, y.hi))
        return out + "<text x=\"" + std::to_string(p.width / 2) + "\" y=\"" + std::to_string(p.height / 2) +
               "\" text-anchor=\"middle\">no data</text></svg>";
    x.pixels0 = kLeft;
    x.pixels1 = p.width - kRight;
    // SVG counts y downwards, so the low end of the axis gets the larger pixel value.
    y.pixels0 = p.height - kBottom;
    y.pixels1 = kTop;
    // The limits are known only now, so they are inserted before the first '>', the end of the
    // opening svg tag.
    out.insert(out.find('>'), " data-x=\"" + axisText(x) + "\" data-y=\"" + axisText(y) + "\"");
    out += axes(p, x, y);
    double labelAt = y.pixels0 - 4;  // each marker's label a line above the one before
    for (const PlotMarker& m : p.markers) {
        // Markers do not widen the range: one outside it is left out and uses up no label line.
        if (!drawable(m.x, p.logX) || m.x < x.lo || m.x > x.hi) continue;
        const std::string at = fmt(x.at(m.x));
        out += "<line x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + fmt(y.pixels1) + "\" y2=\"" + fmt(y.pixels0) +
               "\" class=\"marker\"/><text x=\"" + fmt(x.at(m.x) - 3) + "\" y=\"" + fmt(labelAt) +
               "\" text-anchor=\"end\" class=\"marker-label\">" + markupEscaped(m.label) + "</text>";
        labelAt -= 12;
    }
    for (std::size_t i = 0; i < p.series.size(); ++i) out += polyline(p.series[i], i, p, x, y);
    out += legend(p, x, y);
    return out + "</svg>";
}

}  // namespace zorvcap
