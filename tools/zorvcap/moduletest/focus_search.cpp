#include "moduletest/focus_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "image/focus.h"

namespace zorvcap::moduletest {
namespace {

using Point = results::FocusCurve::Point;

// Plan text inside the picture: markup and control bytes kept out.
std::string xmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (static_cast<unsigned char>(c) < 0x20) out += '?';
        else out += c;
    }
    return out;
}

class Search {
public:
    Search(const FocusSweep& s, const SharpnessAt& at) : sweep_(s), at_(at) {}

    // The first region's MTF50 at `code`, measured once.
    double lead(unsigned code) {
        for (const Point& p : points_)
            if (p.code == code) return p.mtf50[0];
        points_.push_back({static_cast<double>(code), at_(code)});
        return points_.back().mtf50[0];
    }

    // Every `step` from `from`, and `to`; the best code's neighbours in it.
    std::pair<unsigned, unsigned> sweep(unsigned from, unsigned to, unsigned step) {
        unsigned best = from;
        double sharpest = -std::numeric_limits<double>::infinity();
        for (unsigned code = from;; code = to - code < step ? to : code + step) {
            const double m = lead(code);
            if (m > sharpest) sharpest = m, best = code;
            if (code == to) break;
        }
        return {best < from + step ? from : best - step, to - best < step ? to : best + step};
    }

    // The peak fitted to every point so far, then a code either side of it
    // at the same distance: s0 / k codes out, where the defocus blur is as
    // large as the lens's own and the curve's slope tells the peak best, or
    // less where an end of [from, to] is nearer. A code at the peak itself
    // tells only its height. The two codes see the same blur, so whatever
    // errs with the blur alone (a fixed pattern's effect on the edge, a
    // bias of the measurement) is the same on both and moves the peak none.
    // Near an end the coarse codes all lie on the long side, no such pair,
    // and the pair is short: a second pair about the peak fitted again.
    // Where a code was tried, the next untried one towards the peak.
    void bracket(unsigned from, unsigned to) {
        for (int round = 0; round < 2; ++round) {
            std::vector<double> codes, mtf50;
            for (const Point& p : points_) codes.push_back(p.code), mtf50.push_back(p.mtf50[0]);
            const zorv::measure::image::FocusPeak peak = zorv::measure::image::throughFocusPeak(codes, mtf50);
            if (!peak.error.empty() || peak.atEnd || !(peak.defocusCodes > 0)) return;
            const double half = std::min({peak.defocusCodes, peak.code - from, to - peak.code});
            for (double side : {-1.0, 1.0})
                if (const auto code = untriedTowards(static_cast<unsigned>(std::lround(peak.code + side * half)), peak.code))
                    lead(*code);
            if (half >= peak.defocusCodes) return;
        }
    }

    std::vector<Point> points_;

private:
    bool tried(unsigned code) const {
        return std::any_of(points_.begin(), points_.end(), [&](const Point& p) { return p.code == code; });
    }

    // `code`, or the nearest untried code from it towards `peak`; none when
    // every code up to the peak was tried.
    std::optional<unsigned> untriedTowards(unsigned code, double peak) const {
        const int step = peak >= code ? 1 : -1;
        for (int c = static_cast<int>(code); step > 0 ? c <= peak : c >= peak; c += step)
            if (!tried(static_cast<unsigned>(c))) return static_cast<unsigned>(c);
        return std::nullopt;
    }

    const FocusSweep& sweep_;
    const SharpnessAt& at_;
};

}  // namespace

std::vector<Point> searchFocus(const FocusSweep& s, const SharpnessAt& sharpnessAt) {
    Search search(s, sharpnessAt);
    const auto [lo, hi] = search.sweep(s.from, s.to, s.step);
    if (s.search == FocusSearch::CoarseFine && hi > lo) search.sweep(lo, hi, s.fineStep);
    if (s.search == FocusSearch::Auto && hi > lo) search.bracket(s.from, s.to);
    return search.points_;
}

std::string focusCurveSvg(const results::FocusCurve& curve) {
    constexpr double W = 640, H = 400, left = 60, right = 20, top = 20, bottom = 50;
    double c0 = std::numeric_limits<double>::infinity(), c1 = -c0, m1 = 0;
    for (const Point& p : curve.points) {
        c0 = std::min(c0, p.code), c1 = std::max(c1, p.code);
        for (double v : p.mtf50)
            if (std::isfinite(v)) m1 = std::max(m1, v);
    }
    if (curve.points.empty()) c0 = 0, c1 = 1;
    if (c1 <= c0) c1 = c0 + 1;
    m1 = m1 > 0 ? m1 * 1.1 : 1;
    auto px = [&](double c) { return left + (c - c0) / (c1 - c0) * (W - left - right); };
    auto py = [&](double m) { return H - bottom - m / m1 * (H - top - bottom); };
    static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"400\" font-family=\"sans-serif\" "
                      "font-size=\"12\">\n<rect width=\"640\" height=\"400\" fill=\"white\"/>\n";
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<path d=\"M%g %g V%g H%g\" stroke=\"black\" fill=\"none\"/>\n"
                  "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">focus code</text>\n"
                  "<text x=\"14\" y=\"%g\" transform=\"rotate(-90 14 %g)\" text-anchor=\"middle\">MTF50 (cy/px)</text>\n",
                  left, top, H - bottom, W - right, (W + left) / 2, H - 12, H / 2, H / 2);
    svg += buf;
    for (int i = 0; i <= 4; ++i) {
        const double c = c0 + (c1 - c0) * i / 4, m = m1 * i / 4;
        std::snprintf(buf, sizeof buf,
                      "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%.0f</text>\n"
                      "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%.3f</text>\n",
                      px(c), H - bottom + 16, c, left - 4, py(m) + 4, m);
        svg += buf;
    }
    std::vector<std::size_t> order(curve.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return curve.points[a].code < curve.points[b].code; });
    for (std::size_t r = 0; r < curve.regions.size(); ++r) {
        const char* colour = colours[r % 6];
        std::string d;
        for (std::size_t i : order) {
            const Point& p = curve.points[i];
            if (r >= p.mtf50.size() || !std::isfinite(p.mtf50[r])) continue;
            std::snprintf(buf, sizeof buf, "%s%.1f %.1f", d.empty() ? "M" : " L", px(p.code), py(p.mtf50[r]));
            d += buf;
            std::snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n", px(p.code),
                          py(p.mtf50[r]), colour);
            svg += buf;
        }
        svg += "<path d=\"" + d + "\" stroke=\"" + colour + "\" fill=\"none\"/>\n";
        if (r < curve.peakCodes.size() && std::isfinite(curve.peakCodes[r])) {
            std::snprintf(buf, sizeof buf, "<path d=\"M%.1f %g V%g\" stroke=\"%s\" stroke-dasharray=\"4 3\"/>\n",
                          px(curve.peakCodes[r]), top, H - bottom, colour);
            svg += buf;
        }
        std::snprintf(buf, sizeof buf, "<text x=\"%g\" y=\"%g\" fill=\"%s\">", W - right - 150, top + 14 + 14.0 * static_cast<double>(r),
                      colour);
        svg += buf + xmlText(curve.regions[r]) + "</text>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace zorvcap::moduletest
