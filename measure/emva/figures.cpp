/*
 * Derives a channel's figures from its operating points, then adds the spatial ones from two
 * stacks. The order of steps matters: the net variance gives the saturation point, that gives the
 * fit range, and the fits give R and K, which the dark and sensitivity figures build on.
 * addSpatialFigures likewise needs a Figures whose K is already set. NaN marks an undefined figure
 * and carries through the arithmetic into those derived from it.
 */
#include "emva/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zorv::measure::emva {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kQuantization = 1.0 / 12.0;  // DN^2
constexpr double kDarkFloor = 0.24;           // DN^2: sigma_y.dark is never below 0.49 DN

std::vector<double> column(const std::vector<PointRow>& points, double (*get)(const PointRow&)) {
    std::vector<double> v(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) v[i] = get(points[i]);
    return v;
}

// The largest index with y <= limit, or 0 if none.
std::size_t lastAtMost(const std::vector<double>& y, double limit) {
    // The whole list is scanned, so a later dip counts: for 0, 5, 9, 8 and a limit of 8 the answer
    // is index 3, although index 2 lies above the limit.
    std::size_t found = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (y[i] <= limit) found = i;
    return found;
}

// Falls back to the last index if no value reaches the limit. The list must not be empty, which
// the 2-point minimum in temporalFigures ensures.
std::size_t firstAtLeast(const std::vector<double>& y, double limit) {
    for (std::size_t i = 0; i < y.size(); ++i)
        if (y[i] >= limit) return i;
    return y.size() - 1;
}

void linearity(const std::vector<double>& photons, const std::vector<double>& y, TemporalFit& fit, Figures& f) {
    const double ySat = y[fit.saturation];
    // The line is fitted between 5% and 95% of the net signal at saturation, for example from 50
    // to 950 DN when that signal is 1000 DN.
    fit.linearityMin = firstAtLeast(y, 0.05 * ySat);
    fit.linearityMax = lastAtMost(y, 0.95 * ySat);
    fit.linearity = fitRelative(photons, y, fit.linearityMin, fit.linearityMax);
    fit.linearityDeviation.resize(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double model = fit.linearity.slope * photons[i] + fit.linearity.intercept;
        // The deviation is relative to the fitted value, not the measured one, and is kept for
        // points outside the fit range too.
        fit.linearityDeviation[i] = 100.0 * (y[i] - model) / model;
    }
    f.le_min_percent = f.le_max_percent = kNaN;
    // Coarse steps can leave no point in range: net signals of 0 and 1000 give a minimum index of
    // 1 and a maximum of 0. The extremes then stay NaN, and minmax_element is spared a reversed
    // range.
    if (fit.linearityMin > fit.linearityMax) return;
    auto range = std::minmax_element(fit.linearityDeviation.begin() + static_cast<long>(fit.linearityMin),
                                     fit.linearityDeviation.begin() + static_cast<long>(fit.linearityMax) + 1);
    f.le_min_percent = *range.first;
    f.le_max_percent = *range.second;
}

void darkFigures(const std::vector<PointRow>& points, Figures& f) {
    const std::vector<double> t = column(points, [](const PointRow& p) { return p.exposureNs; });
    const std::vector<double> darkVar = column(points, [](const PointRow& p) { return p.darkVariance; });
    const std::size_t exposures = distinctCount(t);
    // With more than two exposures the dark variance is extrapolated to zero exposure. Otherwise
    // the first point stands in, the shortest exposure as the points are sorted.
    double s0 = exposures <= 2 ? darkVar[0] : fitLine(t, darkVar).intercept;
    // The floor also keeps the root below real: 0.24 - 1/12 is about 0.157, while a smaller
    // variance could fall under the quantization part.
    if (s0 < kDarkFloor) s0 = kDarkFloor;
    f.sigma_y_dark_dn = std::sqrt(s0);
    f.sigma_d_e = std::sqrt(s0 - kQuantization) / f.K;
    f.dark_current_mean_e_per_s = f.dark_current_var_e_per_s = kNaN;
    if (exposures < 3) return;
    const std::vector<double> darkMean = column(points, [](const PointRow& p) { return p.darkMean; });
    // Exposure is in ns, so 1e9 turns the slope into DN per second and K turns that into
    // electrons: 2e-9 DN/ns at K = 0.5 is 4 e/s.
    f.dark_current_mean_e_per_s = fitLine(t, darkMean).slope * 1e9 / f.K;
    const double slope = fitLine(t, darkVar).slope;
    // A variance is in DN^2 and so takes K squared. A falling variance has no meaning as a current
    // and leaves the NaN.
    if (slope >= 0) f.dark_current_var_e_per_s = slope * 1e9 / (f.K * f.K);
}

// Each value feeds the next. With K = 0.5, a dark noise of 1 DN and eta = 0.5, the threshold is
// 2.5 electrons or 5 photons. Saturation at 20000 photons then means 10000 electrons, an SNR of
// 100 (40 dB) and a dynamic range of 4000 (about 72 dB).
void sensitivity(Figures& f, double photonsAtSaturation) {
    f.mu_e_min = f.sigma_y_dark_dn / f.K + 0.5;
    f.mu_p_min = f.mu_e_min / f.eta;
    f.mu_p_sat = photonsAtSaturation;
    f.mu_e_sat = f.eta * f.mu_p_sat;
    f.snr_max = std::sqrt(f.mu_e_sat);
    f.snr_max_db = 20.0 * std::log10(f.snr_max);
    f.snr_max_bits = std::log2(f.snr_max);
    f.dr = f.mu_p_sat / f.mu_p_min;
    f.dr_db = 20.0 * std::log10(f.dr);
    f.dr_bits = std::log2(f.dr);
}

// A difference of two estimated variances can come out negative. A NaN argument fails the
// comparison and passes through sqrt as NaN.
double rootOrNaN(double v) { return v < 0 ? kNaN : std::sqrt(v); }

}  // namespace

double photonsPerPixel(double pixelAreaUm2, double irradianceWPerM2, double exposureS, double wavelengthNm) {
    constexpr double h = 6.62607015e-34, c = 2.99792458e8;
    // 1e-12 converts um^2 to m^2 and 1e-9 converts nm to m. For 1 um^2, 1 W/m^2, 1 s and 500 nm
    // the result is about 2.5 million photons.
    return pixelAreaUm2 * 1e-12 * irradianceWPerM2 * exposureS * wavelengthNm * 1e-9 / (h * c);
}

const std::vector<NamedFigure>& figureNames() {
// Name and member pointer come from one token, so they cannot drift apart.
#define ZORV_FIGURE(name) NamedFigure{#name, &Figures::name}
    // A new member of Figures must be added here as well: temporalFigures sets its NaNs through
    // this list, and the struct has no default values.
    static const std::vector<NamedFigure> names = {
        ZORV_FIGURE(K), ZORV_FIGURE(inverse_K), ZORV_FIGURE(R), ZORV_FIGURE(eta),
        ZORV_FIGURE(sigma_y_dark_dn), ZORV_FIGURE(sigma_d_e), ZORV_FIGURE(mu_p_min), ZORV_FIGURE(mu_e_min),
        ZORV_FIGURE(mu_p_sat), ZORV_FIGURE(mu_e_sat), ZORV_FIGURE(snr_max), ZORV_FIGURE(snr_max_db),
        ZORV_FIGURE(snr_max_bits), ZORV_FIGURE(dr), ZORV_FIGURE(dr_db), ZORV_FIGURE(dr_bits),
        ZORV_FIGURE(le_min_percent), ZORV_FIGURE(le_max_percent), ZORV_FIGURE(dark_current_mean_e_per_s),
        ZORV_FIGURE(dark_current_var_e_per_s), ZORV_FIGURE(dsnu_e), ZORV_FIGURE(dsnu_dn), ZORV_FIGURE(dsnu_row_e),
        ZORV_FIGURE(dsnu_col_e), ZORV_FIGURE(dsnu_pixel_e), ZORV_FIGURE(prnu_percent),
        ZORV_FIGURE(prnu_row_percent), ZORV_FIGURE(prnu_col_percent), ZORV_FIGURE(prnu_pixel_percent),
        ZORV_FIGURE(defects),
    };
#undef ZORV_FIGURE
    return names;
}

void sortPoints(std::vector<PointRow>& points) {
    std::stable_sort(points.begin(), points.end(), [](const PointRow& a, const PointRow& b) {
        return a.exposureNs < b.exposureNs || (a.exposureNs == b.exposureNs && a.photons < b.photons);
    });
}

Figures temporalFigures(const std::vector<PointRow>& points, TemporalFit& fit, long saturation) {
    if (points.size() < 2) throw std::invalid_argument("the characterization needs at least 2 operating points");
    // The signed comparison lets a negative index through, which asks for the search instead.
    if (saturation >= static_cast<long>(points.size()))
        throw std::invalid_argument("the forced saturation index is beyond the points");
    Figures f;
    for (const NamedFigure& n : figureNames()) f.*n.member = kNaN;
    const std::vector<double> photons = column(points, [](const PointRow& p) { return p.photons; });
    const std::vector<double> y = column(points, [](const PointRow& p) { return p.mean - p.darkMean; });
    // Subtracting the dark variance leaves the part that grows with the signal, so the fit for K
    // can go through the origin.
    const std::vector<double> v = column(points, [](const PointRow& p) { return p.variance - p.darkVariance; });
    fit.saturation = saturation >= 0 ? static_cast<std::size_t>(saturation) : firstMaximum(v);
    // The fits stop at 70% of the saturation signal, ahead of the region where the response bends.
    fit.sensitivityMax = lastAtMost(y, 0.7 * y[fit.saturation]);
    f.R = fitThroughOrigin(photons, y, 0, fit.sensitivityMax);
    f.K = fitThroughOrigin(y, v, 0, fit.sensitivityMax);
    f.inverse_K = 1.0 / f.K;
    // R is in DN per photon and K in DN per electron, so their ratio is electrons per photon: 0.25
    // / 0.5 = 0.5.
    f.eta = f.R / f.K;
    darkFigures(points, f);
    sensitivity(f, photons[fit.saturation]);
    linearity(photons, y, fit, f);
    return f;
}

void addSpatialFigures(Figures& f, const SpatialStats& bright, const SpatialStats& dark) {
    f.dsnu_dn = rootOrNaN(dark.variance);
    f.dsnu_e = f.dsnu_dn / f.K;
    f.dsnu_row_e = rootOrNaN(dark.rowVariance) / f.K;
    f.dsnu_col_e = rootOrNaN(dark.columnVariance) / f.K;
    f.dsnu_pixel_e = rootOrNaN(dark.pixelVariance) / f.K;
    // The bright stack contains the dark signal and its nonuniformity, so both are subtracted.
    // Variances of 5 and 1 DN^2 at a net mean of 200 DN give 100 * 2 / 200 = 1%.
    const double net = bright.mean - dark.mean;
    f.prnu_percent = 100.0 * rootOrNaN(bright.variance - dark.variance) / net;
    f.prnu_row_percent = 100.0 * rootOrNaN(bright.rowVariance - dark.rowVariance) / net;
    f.prnu_col_percent = 100.0 * rootOrNaN(bright.columnVariance - dark.columnVariance) / net;
    f.prnu_pixel_percent = 100.0 * rootOrNaN(bright.pixelVariance - dark.pixelVariance) / net;
}

}  // namespace zorv::measure::emva
