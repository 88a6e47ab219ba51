/*
 * Finds the code of best sharpness in two ways. focusPeak orders the samples by code and puts a
 * parabola through the best one and its two neighbours; focusPeakOverRegions averages the regions
 * and hands it the mean. throughFocusPeak drops unusable samples, takes focusPeak's result as both
 * starting point and fallback, and overwrites it only once its weighted fit, solved by solve3, has
 * passed every check.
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
    // Sorting indices keeps each code paired with its sharpness and leaves the caller's vectors
    // untouched.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return codes[a] < codes[b]; });
    std::size_t best = 0;
    // The strict comparison keeps the earlier of equal maxima, so a plateau starting at the first
    // code counts as an end.
    for (std::size_t i = 1; i < order.size(); ++i)
        if (sharpness[order[i]] > sharpness[order[best]]) best = i;
    peak.code = codes[order[best]];
    peak.sharpness = sharpness[order[best]];
    peak.atEnd = order.size() > 1 && (best == 0 || best + 1 == order.size());
    if (best == 0 || best + 1 == order.size()) return peak;
    const double x0 = codes[order[best - 1]], x1 = codes[order[best]], x2 = codes[order[best + 1]];
    const double y0 = sharpness[order[best - 1]], y1 = sharpness[order[best]], y2 = sharpness[order[best + 1]];
    // A repeated code would make one of the slopes below divide by zero.
    if (x0 == x1 || x1 == x2) return peak;
    // y = y1 + b (x - x1) + a (x - x1)^2 through the three points.
    const double d0 = (y0 - y1) / (x0 - x1), d2 = (y2 - y1) / (x2 - x1);
    // Codes 100, 110, 120 with sharpness 0.2, 0.4, 0.3 give d0 = 0.02, d2 = -0.01, a = -0.0015, b
    // = 0.005, so dx is about 1.67 and the peak 111.67.
    const double a = (d2 - d0) / (x2 - x0), b = d0 - a * (x0 - x1);
    // Written negated so that a NaN also falls back to the sample itself.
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

namespace {

// Solves the 3 x 3 system a x = b by Cramer's rule; false when singular.
bool solve3(const double a[3][3], const double b[3], double x[3]) {
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(a);
    if (!(std::fabs(d) > 1e-300)) return false;
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == k ? b[i] : a[i][j];
        x[k] = det(m) / d;
    }
    return true;
}

}  // namespace

FocusPeak throughFocusPeak(const std::vector<double>& codes, const std::vector<double>& mtf50, double keep) {
    std::vector<double> c, m;
    for (std::size_t i = 0; i < codes.size() && i < mtf50.size(); ++i)
        if (std::isfinite(mtf50[i]) && mtf50[i] > 0) c.push_back(codes[i]), m.push_back(mtf50[i]);
    if (codes.size() != mtf50.size() || c.empty()) {
        FocusPeak none;
        none.error = codes.size() != mtf50.size() ? "codes and sharpness differ in length or are empty"
                                                  : "no code of the sweep was measured";
        return none;
    }
    FocusPeak peak = focusPeak(c, m);
    // At an end the peak is not bracketed, so no fit is tried.
    if (!peak.error.empty() || peak.atEnd) return peak;
    const double best = *std::max_element(m.begin(), m.end());
    const double lo = *std::min_element(c.begin(), c.end()), hi = *std::max_element(c.begin(), c.end());
    // Centring and scaling keep u within 2 either way, so its fourth powers stay comparable with 1
    // in the sums.
    const double mid = peak.code, scale = std::max(1.0, (hi - lo) / 2);
    // Normal equations of y = p0 + p1 u + p2 u^2, u the code about the best, scaled.
    double a[3][3] = {}, b[3] = {};
    int used = 0;
    double usedLo = hi, usedHi = lo;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (m[i] < keep * best) continue;
        // Relative to the best, a sample at half its MTF50 weighs 1/16.
        const double u = (c[i] - mid) / scale, y = 1 / (m[i] * m[i]), w = std::pow(m[i] / best, 4);
        const double pw[5] = {1, u, u * u, u * u * u, u * u * u * u};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) a[r][k] += w * pw[r + k];
            b[r] += w * pw[r] * y;
        }
        ++used;
        usedLo = std::min(usedLo, c[i]), usedHi = std::max(usedHi, c[i]);
    }
    double p[3];
    // Three samples can still share codes; solve3 then finds the system singular.
    if (used < 3 || !solve3(a, b, p) || !(p[2] > 0)) return peak;
    // Clamped to the codes that entered the fit, so the vertex is never extrapolated.
    const double u = std::clamp(-p[1] / (2 * p[2]), (usedLo - mid) / scale, (usedHi - mid) / scale);
    const double y = p[0] + p[1] * u + p[2] * u * u;
    if (!(y > 0)) return peak;
    peak.code = mid + u * scale;
    peak.sharpness = 1 / std::sqrt(y);
    // The fitted y doubles where p2 u^2 equals its vertex value: y = 4, p2 = 1, scale = 50 give u
    // = 2, or 100 codes.
    peak.defocusCodes = std::sqrt(y / p[2]) * scale;
    return peak;
}

}  // namespace zorv::measure::image
