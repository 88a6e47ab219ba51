// The EMVA 1288 (Release 4.0, Linear) figures of one channel, from the table
// of operating points and the two spatial stacks.
#ifndef ZORV_MEASURE_EMVA_FIGURES_H
#define ZORV_MEASURE_EMVA_FIGURES_H

#include <cstddef>
#include <vector>

#include "emva/fit.h"
#include "emva/reduce.h"

namespace zorv::measure::emva {

// One operating point: exposure in ns, photons per pixel, and the temporal
// mean and variance of its bright and dark pairs (DN, DN^2).
struct PointRow {
    double exposureNs = 0;
    double photons = 0;
    double mean = 0;
    double variance = 0;
    double darkMean = 0;
    double darkVariance = 0;
};

// Photons per pixel of a monochromatic light: A E t lambda / (h c), with the
// pixel area in um^2, the irradiance in W/m^2, t in s and lambda in nm.
double photonsPerPixel(double pixelAreaUm2, double irradianceWPerM2, double exposureS, double wavelengthNm);

// Every figure of a channel, under the names the results carry (see
// figureNames). NaN where a figure is undefined.
struct Figures {
    double K, inverse_K, R, eta;
    double sigma_y_dark_dn, sigma_d_e;
    double mu_p_min, mu_e_min, mu_p_sat, mu_e_sat;
    double snr_max, snr_max_db, snr_max_bits;
    double dr, dr_db, dr_bits;
    double le_min_percent, le_max_percent;
    double dark_current_mean_e_per_s, dark_current_var_e_per_s;
    double dsnu_e, dsnu_dn, dsnu_row_e, dsnu_col_e, dsnu_pixel_e;
    double prnu_percent, prnu_row_percent, prnu_col_percent, prnu_pixel_percent;
    double defects;  // defect pixels found, listed or not
};

struct NamedFigure {
    const char* name;
    double Figures::*member;
};
// The figures in report order, each with its result name.
const std::vector<NamedFigure>& figureNames();

// What the temporal fits found beside the figures.
struct TemporalFit {
    std::size_t saturation = 0;      // i_sat
    std::size_t sensitivityMax = 0;  // i70: the photon transfer and responsivity fits run 0..i70
    std::size_t linearityMin = 0;    // i5
    std::size_t linearityMax = 0;    // i95
    Line linearity;                  // Y = slope * photons + intercept, relative residuals
    std::vector<double> linearityDeviation;  // LE_i in %, every point
};

// The temporal figures (K to dark current) of points sorted by exposure,
// then photons. saturation: a forced i_sat, or negative for the global
// maximum of the net variance. Throws std::invalid_argument for fewer than
// 2 points or a forced index out of range. The spatial figures and defects
// are left NaN.
Figures temporalFigures(const std::vector<PointRow>& points, TemporalFit& fit, long saturation = -1);

// DSNU1288 and PRNU1288 with their parts, from the bright and dark stacks and K.
void addSpatialFigures(Figures& figures, const SpatialStats& bright, const SpatialStats& dark);

// The operating points in the order the fits take them.
void sortPoints(std::vector<PointRow>& points);

}  // namespace zorv::measure::emva

#endif
