// Control charts of one measurement's values in time order, and the
// Western Electric rules that flag a process drifting or jumping.
#ifndef ZORVCAP_RESULTS_CONTROL_CHART_H
#define ZORVCAP_RESULTS_CONTROL_CHART_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zorvcap::results {

// A rule broken at `index`, the last point of the rule's window:
// 1 one point beyond 3 sigma; 2 two of three beyond 2 sigma on the same side;
// 3 four of five beyond 1 sigma on the same side; 4 eight in a row on the
// same side of the centre line. For rules 2 and 3 the point at `index` is
// itself one of those beyond.
struct Violation {
    std::size_t index = 0;
    int rule = 0;
};

// Individuals or X-bar/R for variables, a c chart for counts per unit
// (defects, blemishes), none for codes (a chip id).
enum class ChartKind { Individuals, XbarR, C, None };

// "individuals", "xbar_r", "c", "none".
const char* chartKindName(ChartKind kind);

struct ControlChart {
    std::string measurement;
    std::string units;
    std::string plan, planHash;   // the plan and limit set the values are of
    std::string station;          // in a chart by slot: the station and slot the values are of
    std::optional<int> slot;
    ChartKind kind = ChartKind::Individuals;
    // False for values without spread: no limits drawn, no rules tested.
    bool hasLimits = true;
    int subgroupSize = 1;         // 1: individuals chart; n > 1: X-bar chart of subgroups of n
    std::vector<double> points;   // the values, or the subgroup means
    // Each point's run start (a subgroup's first run), records' format; empty
    // for a chart made from bare values.
    std::vector<std::string> times;
    double centre = 0;            // mean of the points
    double sigma = 0;             // of a point: moving range / 1.128, or R-bar / (d2 sqrt n)
    double lcl = 0, ucl = 0;      // centre -/+ 3 sigma
    // The range chart beside it: moving ranges (the first point has none),
    // or each subgroup's range; centre line and limits D3 and D4 times it.
    std::vector<double> ranges;
    double rangeCentre = 0;       // average moving range, or R-bar
    double rangeLcl = 0, rangeUcl = 0;
    std::vector<Violation> violations;  // ordered by index, then rule
};

// Individuals chart: centre the mean, sigma the average moving range / 1.128.
ControlChart individualsChart(const std::vector<double>& values);
// X-bar/R chart of consecutive subgroups of `n` (2 to 10; a last short
// subgroup is left out): sigma of a mean R-bar / (d2 sqrt n).
ControlChart xbarRChart(const std::vector<double>& values, int n);
// c chart of counts per unit: centre c-bar, limits c-bar -/+ 3 sqrt(c-bar),
// the lower one no less than 0.
ControlChart cChart(const std::vector<double>& counts);
// Whether values vary enough for limits, rules and capability: a sample
// deviation above zero and not below 1e-9 of the mean's magnitude (what is
// below is rounding, not process spread).
bool hasSpread(const std::vector<double>& values);
bool hasSpread(double stddev, double mean);
// The chart's points kept, its limits and rules taken away.
void withoutLimits(ControlChart& chart);

// The rules 1-4 over `points` against `centre` and `sigma`.
std::vector<Violation> westernElectric(const std::vector<double>& points, double centre, double sigma);

}  // namespace zorvcap::results

#endif
