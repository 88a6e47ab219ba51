// What a simulated camera module is made of: the silicon behind the lens,
// the lens, the light in front of it and the faults it carries. Every field
// is a key of the simulator configuration's "module" object, named with its
// unit (sim/README.md).
#ifndef ZORV_SIM_PHYSICS_MODULE_H
#define ZORV_SIM_PHYSICS_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zorvsim::physics {

enum Channel { kR = 0, kGr = 1, kGb = 2, kB = 3 };
extern const char* const kChannelNames[4];

// Bayer RGGB: even rows R G, odd rows G B.
inline int channelAt(int x, int y) { return (y & 1) * 2 + (x & 1); }

enum class Scene { kPattern, kFlat, kSlantedEdge };

struct Light {
    double irradiance_w_per_m2 = 0.02;
    double wavelength_nm = 525;
    bool cap = false;
};

struct DefectCounts {
    int hot = 0, dead = 0, stuck = 0, cluster = 0;
};

// A defect at its place: a hot pixel collects hot_dark_current_e_per_s, a
// dead one answers no light and no dark current, a stuck one always reads
// value_dn; a cluster is a width x height block of dead pixels.
struct Defect {
    enum Kind { kHot, kDead, kStuck, kCluster } kind = kHot;
    int x = 0, y = 0, width = 1, height = 1;
    int value_dn = 0;  // stuck pixels
};

struct Blemish {
    double x = 0, y = 0, diameter_px = 12, depth = 0.15;
};

// How far one unit may stray from the nominal module, each figure a bound
// on a uniform draw from the seed (0: none).
struct Variation {
    double colour_percent = 0;      // R and B quantum efficiency, each on its own
    double center_px = 0;           // the optical centre, x and y
    double channel_center_px = 0;   // each channel's shading centre beyond that, x and y
    double falloff_percent = 0;     // each channel's corner fall-off
    int focus_codes = 0;            // the best focus code
    double defect_percent = 0;      // each defect count
    bool any() const;
};

// What the variation drew for one unit; the defaults are the nominal module.
struct Unit {
    double qe_factor[4] = {1, 1, 1, 1};
    double center_dx = 0, center_dy = 0;
    double channel_dx[4] = {0, 0, 0, 0}, channel_dy[4] = {0, 0, 0, 0};
    double falloff_factor[4] = {1, 1, 1, 1};
    int focus_shift = 0;
    DefectCounts defect_shift;
};

struct Module {
    bool physics = false;
    std::uint32_t seed = 1;
    std::string serial;  // empty: made from the seed
    int width = 1920, height = 1080;
    int adc_bits = 10;
    double pixel_area_um2 = 2.25;
    double qe[4] = {0.45, 0.60, 0.60, 0.40};
    // Quantum efficiency per channel against wavelength, ascending; empty:
    // `qe` at every wavelength. Interpolated linearly, the ends held beyond.
    struct QePoint {
        double wavelength_nm = 0;
        double qe[4] = {0, 0, 0, 0};
    };
    std::vector<QePoint> qe_curve;
    double k_dn_per_e = 0.25;
    double read_noise_e = 2.5;
    double full_well_e = 9000;
    int black_level_dn = 64;
    double dark_current_e_per_s = 20;
    double temperature_c = 40;
    double dark_reference_c = 40;
    double dark_doubling_c = 6;
    double dsnu_pixel_e = 1.5, dsnu_row_e = 0.3, dsnu_col_e = 0.3;
    double prnu_pixel_percent = 0.6, prnu_row_percent = 0.1, prnu_col_percent = 0.1;
    double nonlinearity = 0;  // fraction lost at full well, growing with (signal / full well)^2
    DefectCounts defect_counts;
    double hot_dark_current_e_per_s = 2000;
    struct Shading {
        double center_x = -1, center_y = -1;   // < 0: the array's centre
        // Each channel's own centre (its microlenses sit a little off the
        // lens's axis); < 0: the optical centre.
        double channel_center_x[4] = {-1, -1, -1, -1}, channel_center_y[4] = {-1, -1, -1, -1};
        double corner_falloff[4] = {0, 0, 0, 0};
    } shading;
    std::vector<Blemish> blemishes;
    Scene scene = Scene::kPattern;
    struct Chart {
        double square_px = 64, angle_deg = 5, dark_fraction = 0.2;
        double shift_x_px = 0, shift_y_px = 0;  // of the chart's centre from the array's
    } chart;
    struct Psf {
        double sigma_center_px = 1.0, sigma_corner_px = 1.6;
        int focus_best_code = 512;
        double sigma_per_code = 0.004;
    } psf;
    int focus_code = -1;   // reset value of the focus register; < 0: focus_best_code
    Light light;
    bool frame_stamp = true;   // reset value of the stamp register
    Variation variation;
    Unit unit;   // drawn by the model from seed and variation (variation.h)

    // The optical centre: that of the lens's shading and sharpness.
    double centerX() const { return (shading.center_x >= 0 ? shading.center_x : (width - 1) / 2.0) + unit.center_dx; }
    double centerY() const { return (shading.center_y >= 0 ? shading.center_y : (height - 1) / 2.0) + unit.center_dy; }
    double channelCenterX(int ch) const;
    double channelCenterY(int ch) const;
    double falloff(int ch) const;
    int bestFocus() const;
    DefectCounts defectCounts() const;
    // The lens parks where the nominal module is sharpest, not this unit.
    int resetFocus() const { return focus_code >= 0 ? focus_code : psf.focus_best_code; }
    std::string serialText() const;
};

// Reads a "module" object on top of `base`; throws ConfigError (config_read.h)
// naming the key (prefixed by `where`) when a key is unknown or a value out
// of its range.
Module parseModule(const nlohmann::json& j, const std::string& where, const Module& base);

}  // namespace zorvsim::physics

#endif
