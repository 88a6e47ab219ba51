/*
 * Turns a series of numbers into a control chart: plotted points, centre line, limits, and the
 * points that break a run rule. The two range-based builders set points, ranges, rangeCentre and
 * sigma, then call finish, which derives the rest from them. cChart skips finish because its sigma
 * comes from the centre itself and it has no ranges. All three builders end in westernElectric,
 * while withoutLimits later undoes the limits on a chart already built.
 */
#include "results/control_chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace zorvcap::results {

namespace {

double mean(const std::vector<double>& v) {
    // Empty input yields 0 instead of 0/0, so a chart without points or ranges holds zeros and not
    // NaN.
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// How many of points[i-window+1 .. i] lie beyond `limit` on side `sign` (+1 above, -1 below).
int countBeyond(const std::vector<double>& p, std::size_t i, std::size_t window, double centre, double limit,
                int sign) {
    int count = 0;
    // The index is unsigned, so callers must ensure i + 1 >= window or the start wraps round. The
    // comparison is strict: a point exactly on the limit does not count.
    for (std::size_t k = i + 1 - window; k <= i; ++k) count += sign * (p[k] - centre) > limit;
    return count;
}

bool ruleOfWindow(const std::vector<double>& p, std::size_t i, std::size_t window, int needed, double centre,
                  double limit) {
    if (i + 1 < window) return false;
    // Point i must itself lie beyond the limit. With two of three needed at 2 sigma, deviations of
    // 2.5, 2.5 and 0 sigma do not flag the third point, though its window holds two hits.
    for (int sign : {1, -1})
        if (sign * (p[i] - centre) > limit && countBeyond(p, i, window, centre, limit, sign) >= needed) return true;
    return false;
}

// D3 and D4 by subgroup size (a moving range is a subgroup of 2).
constexpr double kD3[] = {0, 0, 0, 0, 0, 0, 0, 0.076, 0.136, 0.184, 0.223};
constexpr double kD4[] = {0, 0, 3.267, 2.574, 2.282, 2.114, 2.004, 1.924, 1.864, 1.816, 1.777};

// Needs points, rangeCentre and sigma already set, and a rangeSize from 2 to 10, as it indexes the
// tables directly.
void finish(ControlChart& chart, int rangeSize) {
    chart.rangeLcl = kD3[rangeSize] * chart.rangeCentre;
    chart.rangeUcl = kD4[rangeSize] * chart.rangeCentre;
    chart.centre = mean(chart.points);
    chart.lcl = chart.centre - 3 * chart.sigma;
    chart.ucl = chart.centre + 3 * chart.sigma;
    chart.violations = westernElectric(chart.points, chart.centre, chart.sigma);
}

}  // namespace

const char* chartKindName(ChartKind kind) {
    switch (kind) {
        case ChartKind::Individuals: return "individuals";
        case ChartKind::XbarR: return "xbar_r";
        case ChartKind::C: return "c";
        case ChartKind::None: break;
    }
    return "none";
}

// The threshold scales with the centre: around 1000 a deviation must reach 1e-6, so rounding noise
// does not pass as spread. The separate test against 0 matters when the centre is 0 and the
// threshold vanishes.
bool hasSpread(double stddev, double centre) { return stddev > 0 && stddev >= 1e-9 * std::fabs(centre); }

bool hasSpread(const std::vector<double>& values) {
    if (values.size() < 2) return false;
    double m = mean(values), squares = 0;
    for (double v : values) squares += (v - m) * (v - m);
    return hasSpread(std::sqrt(squares / static_cast<double>(values.size() - 1)), m);
}

ControlChart cChart(const std::vector<double>& counts) {
    ControlChart chart;
    chart.kind = ChartKind::C;
    chart.points = counts;
    chart.centre = mean(counts);
    // A count is taken as Poisson, whose variance equals its mean. A centre of 4 gives sigma 2, an
    // upper limit of 10 and a lower limit of -2, raised to 0.
    chart.sigma = std::sqrt(chart.centre);
    chart.lcl = std::max(0.0, chart.centre - 3 * chart.sigma);
    chart.ucl = chart.centre + 3 * chart.sigma;
    chart.violations = westernElectric(chart.points, chart.centre, chart.sigma);
    return chart;
}

void withoutLimits(ControlChart& chart) {
    chart.hasLimits = false;
    chart.sigma = 0;
    chart.lcl = chart.ucl = chart.centre;
    chart.rangeLcl = chart.rangeUcl = chart.rangeCentre;
    chart.violations.clear();
}

std::vector<Violation> westernElectric(const std::vector<double>& p, double centre, double sigma) {
    std::vector<Violation> out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (std::fabs(p[i] - centre) > 3 * sigma) out.push_back({i, 1});
        if (ruleOfWindow(p, i, 3, 2, centre, 2 * sigma)) out.push_back({i, 2});
        if (ruleOfWindow(p, i, 5, 4, centre, sigma)) out.push_back({i, 3});
        // The guard keeps the window of eight from wrapping below index 0. With a limit of 0, a
        // point exactly on the centre breaks the run.
        if (i >= 7 && (countBeyond(p, i, 8, centre, 0, 1) == 8 || countBeyond(p, i, 8, centre, 0, -1) == 8))
            out.push_back({i, 4});
    }
    return out;
}

ControlChart individualsChart(const std::vector<double>& values) {
    ControlChart chart;
    chart.points = values;
    for (std::size_t i = 1; i < values.size(); ++i) chart.ranges.push_back(std::fabs(values[i] - values[i - 1]));
    chart.rangeCentre = mean(chart.ranges);
    // Values 10, 12, 11 have moving ranges 2 and 1, so sigma is 1.5 / 1.128 = 1.33 and finish sets
    // limits of about 7.01 and 14.99.
    chart.sigma = chart.rangeCentre / 1.128;
    finish(chart, 2);
    return chart;
}

ControlChart xbarRChart(const std::vector<double>& values, int n) {
    static const double d2[] = {0, 0, 1.128, 1.693, 2.059, 2.326, 2.534, 2.704, 2.847, 2.970, 3.078};
    if (n < 2 || n > 10) throw std::invalid_argument("subgroup size must be 2 to 10");
    ControlChart chart;
    chart.kind = ChartKind::XbarR;
    chart.subgroupSize = n;
    std::size_t size = static_cast<std::size_t>(n);
    // Only full subgroups are charted: 11 values with n = 5 give two points, and the last value is
    // dropped.
    for (std::size_t start = 0; start + size <= values.size(); start += size) {
        auto first = values.begin() + static_cast<std::ptrdiff_t>(start), last = first + n;
        chart.points.push_back(std::accumulate(first, last, 0.0) / n);
        auto [lo, hi] = std::minmax_element(first, last);
        chart.ranges.push_back(*hi - *lo);
    }
    chart.rangeCentre = mean(chart.ranges);
    // Dividing by d2 estimates the sigma of single values; the square root of n turns it into the
    // sigma of a subgroup mean, which is what is plotted.
    chart.sigma = chart.rangeCentre / (d2[n] * std::sqrt(static_cast<double>(n)));
    finish(chart, n);
    return chart;
}

}  // namespace zorvcap::results
