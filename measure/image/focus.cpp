/*
 * Picks the sharpest point of a sweep and refines it with a parabola through its two neighbours.
 * Sorting goes through an index list, so codes and sharpness stay paired and the inputs unchanged.
 * focusPeakOverRegions averages the regions first and leaves both the fit and the error reports to
 * focusPeak.
 */
#include "focus.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zorv::measure::image {

FocusPeak focusPeak(const std::vector<double>& codes, const std::vector<double>& sharpness) {
    FocusPeak peak;
    if (codes.size() != sharpness.size() || codes.empty()) {
        peak.error = "codes and sharpness differ in length or are empty";
        return peak;
    }
    std::vector<std::size_t> order(codes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return codes[a] < codes[b]; });
    std::size_t best = 0;
    // On a tie the first in code order stays.
    for (std::size_t i = 1; i < order.size(); ++i)
        if (sharpness[order[i]] > sharpness[order[best]]) best = i;
    peak.code = codes[order[best]];
    peak.sharpness = sharpness[order[best]];
    // A sweep of one point is returned as it is, without being marked as an end.
    peak.atEnd = order.size() > 1 && (best == 0 || best + 1 == order.size());
    if (best == 0 || best + 1 == order.size()) return peak;
    const double x0 = codes[order[best - 1]], x1 = codes[order[best]], x2 = codes[order[best + 1]];
    const double y0 = sharpness[order[best - 1]], y1 = sharpness[order[best]], y2 = sharpness[order[best + 1]];
    // Equal neighbouring codes would make a slope divide by zero.
    if (x0 == x1 || x1 == x2) return peak;
    // y = y1 + b (x - x1) + a (x - x1)^2 through the three points.
    const double d0 = (y0 - y1) / (x0 - x1), d2 = (y2 - y1) / (x2 - x1);
    // Codes 10, 20, 30 with sharpness 0.2, 0.5, 0.4 give slopes 0.03 and -0.01, so a = -0.002 and
    // b = 0.01; the vertex lies 2.5 beyond 20, at 22.5, with value 0.5125.
    const double a = (d2 - d0) / (x2 - x0), b = d0 - a * (x0 - x1);
    // Also stops a flat top, where a is 0, from dividing by zero.
    if (!(a < 0)) return peak;
    const double dx = std::clamp(-b / (2 * a), x0 - x1, x2 - x1);
    peak.code = x1 + dx;
    peak.sharpness = y1 + b * dx + a * dx * dx;
    return peak;
}

FocusPeak focusPeakOverRegions(const std::vector<double>& codes, const std::vector<std::vector<double>>& byRegion) {
    if (byRegion.empty()) return focusPeak(codes, {});  // refused as empty
    std::vector<double> mean(codes.size(), 0.0);
    for (const std::vector<double>& region : byRegion) {
        if (region.size() != codes.size()) return focusPeak(codes, region);  // refused as mismatched
        for (std::size_t i = 0; i < region.size(); ++i) mean[i] += region[i] / static_cast<double>(byRegion.size());
    }
    return focusPeak(codes, mean);
}

}  // namespace zorv::measure::image
