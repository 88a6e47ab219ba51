// What the lens does to the light: radial shading per channel around its
// own centre near an offset optical centre, particle shadows, and the chart's image blurred by
// a Gaussian PSF whose width grows toward the corners and with defocus.
#ifndef ZORV_SIM_PHYSICS_OPTICS_H
#define ZORV_SIM_PHYSICS_OPTICS_H

#include "sim/physics/module.h"

namespace zorvsim::physics {

// Distance from the optical centre to the farthest corner of the array.
double cornerRadius(const Module& m);
// The same from one channel's shading centre.
double cornerRadius(const Module& m, int channel);
// Relative illumination 1 - falloff(ch) * (r / cornerRadius(ch))^2, r the
// distance to the channel's centre.
double shading(const Module& m, double x, double y, int channel);
// Product of (1 - depth) over the blemish discs that cover (x, y).
double blemishFactor(const Module& m, double x, double y);
// PSF sigma in pixels at (x, y) with the focus register at `focus`:
// sqrt(c^2 + (k^2 - c^2) (r / cornerRadius)^2 + (sigma_per_code (focus - best))^2).
double psfSigma(const Module& m, double x, double y, int focus);
// The chart's relative radiance: squares of square_px turned by angle_deg
// about the chart centre (the array's, shifted), light (1) and dark (dark_fraction), blurred by a
// Gaussian of `sigma` pixels and sampled at the point (x, y).
class Chart {
public:
    explicit Chart(const Module& m);
    double value(double x, double y, double sigma) const;
    // The signed distances from (x, y) to the nearest edge across each of the
    // two square waves, signed so that the wave there is 2 Phi(e / sigma) - 1.
    void edges(double x, double y, double& eu, double& ev) const;
    double darkFraction() const { return dark_; }

private:
    double cos_, sin_, centerX_, centerY_, square_, dark_;
};

}  // namespace zorvsim::physics

#endif
