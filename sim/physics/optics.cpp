#include "sim/physics/optics.h"

#include <algorithm>
#include <cmath>

#include "sim/physics/exact.h"

namespace zorvsim::physics {

namespace {
double farthestCorner(const Module& m, double cx, double cy) {
    double dx = std::max(cx, (m.width - 1) - cx), dy = std::max(cy, (m.height - 1) - cy);
    return std::max(1.0, std::sqrt(dx * dx + dy * dy));
}

// (r / R)^2 about the centre (cx, cy).
double radius2(const Module& m, double cx, double cy, double x, double y) {
    double dx = x - cx, dy = y - cy, r = farthestCorner(m, cx, cy);
    return (dx * dx + dy * dy) / (r * r);
}

// The distance along u from the nearest edge of a square wave of period
// 2 * square, signed by the wave just above that edge: the blurred wave is
// 2 Phi(e / sigma) - 1 there (+-1 far from its edges), Phi being odd about 0.
double signedEdgeDistance(double u, double square) {
    double k = std::floor(u / square + 0.5);  // nearest edge at k * square
    double d = u - k * square;
    return (static_cast<long long>(k) % 2 == 0) ? d : -d;
}

double blurredSquareWave(double u, double square, double sigma) {
    return 2 * normalCdf(signedEdgeDistance(u, square) / sigma) - 1;
}
}  // namespace

double cornerRadius(const Module& m) { return farthestCorner(m, m.centerX(), m.centerY()); }

double cornerRadius(const Module& m, int channel) {
    return farthestCorner(m, m.channelCenterX(channel), m.channelCenterY(channel));
}

double shading(const Module& m, double x, double y, int channel) {
    return std::max(0.0, 1 - m.falloff(channel) * radius2(m, m.channelCenterX(channel), m.channelCenterY(channel), x, y));
}

double blemishFactor(const Module& m, double x, double y) {
    double f = 1;
    for (const Blemish& b : m.blemishes) {
        double dx = x - b.x, dy = y - b.y, r = b.diameter_px / 2;
        if (dx * dx + dy * dy <= r * r) f *= 1 - b.depth;
    }
    return f;
}

double psfSigma(const Module& m, double x, double y, int focus) {
    double c = m.psf.sigma_center_px, k = m.psf.sigma_corner_px;
    double defocus = m.psf.sigma_per_code * (focus - m.bestFocus());
    double v = c * c + (k * k - c * c) * radius2(m, m.centerX(), m.centerY(), x, y) + defocus * defocus;
    return std::sqrt(std::max(v, 1e-4));
}

Chart::Chart(const Module& m)
    : cos_(cosSmall(m.chart.angle_deg * kPi / 180)), sin_(sinSmall(m.chart.angle_deg * kPi / 180)),
      centerX_(m.width / 2.0 + m.chart.shift_x_px), centerY_(m.height / 2.0 + m.chart.shift_y_px),
      square_(m.chart.square_px),
      dark_(m.chart.dark_fraction) {}

void Chart::edges(double x, double y, double& eu, double& ev) const {
    double dx = x - centerX_, dy = y - centerY_;
    eu = signedEdgeDistance(dx * cos_ + dy * sin_, square_);
    ev = signedEdgeDistance(-dx * sin_ + dy * cos_, square_);
}

double Chart::value(double x, double y, double sigma) const {
    double dx = x - centerX_, dy = y - centerY_;
    double u = dx * cos_ + dy * sin_, v = -dx * sin_ + dy * cos_;
    // The checker is the product of two square waves; a Gaussian blurs each factor on its own.
    double checker = 0.5 * (1 + blurredSquareWave(u, square_, sigma) * blurredSquareWave(v, square_, sigma));
    return dark_ + (1 - dark_) * checker;
}

}  // namespace zorvsim::physics
