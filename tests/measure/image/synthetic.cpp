/*
 * Renders test frames from closed-form scenes, so a measurement can be compared with values known
 * in advance. Each public scene function passes render a lambda giving the signal above black at a
 * pixel; render picks the channel, adds black and noise, and rounds to DN. The lambdas draw on the
 * shading, blemish and coverage helpers, which keep no state, so equal scenes give equal frames.
 * expectedMtf50 renders nothing: it solves numerically for the blur's half-contrast frequency.
 */
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace synthetic {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clamping before the cast keeps noise below zero at 0 and bright values at 65535 instead of
// wrapping round.
std::uint16_t toDn(double v) { return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L)); }

// Overlapping discs multiply: two of depth 0.2 leave 0.64 of the signal.
double blemishFactor(const std::vector<Disc>& discs, double x, double y) {
    double f = 1;
    for (const Disc& d : discs)
        if (std::hypot(x - d.x, y - d.y) <= d.diameter / 2) f *= 1 - d.depth;
    return f;
}

double phi(double u) { return std::exp(-u * u / 2) / std::sqrt(2 * kPi); }
double Phi(double u) { return 0.5 * std::erfc(-u / std::sqrt(2.0)); }
// An antiderivative of Phi: the derivative of phi(u) is -u phi(u), which cancels the extra product
// term.
double PhiIntegral(double u) { return u * Phi(u) + phi(u); }

// Phi(distance / sigma) averaged over the pixel centred at (x, y): exactly
// across, by eight rows of the pixel along.
double edgeCoverage(const EdgeScene& s, double x, double y) {
    const double a = s.angleDeg * kPi / 180, c = std::cos(a), sn = std::sin(a);
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
        const double yy = y - 0.5 + (k + 0.5) / 8;
        const double q = s.x0 * c + (yy - s.y0) * sn;  // distance = x c - q
        const double u1 = ((x - 0.5) * c - q) / s.sigma, u2 = ((x + 0.5) * c - q) / s.sigma;
        // Substituting u for x brings out sigma / c, so sigma must be above 0 and the angle well
        // short of 90 degrees.
        sum += s.sigma / c * (PhiIntegral(u2) - PhiIntegral(u1));
    }
    return sum / 8;
}

// How much of the pixel at (x, y) the nearest square covers, blurred: in the
// square's own axes a blurred square is the product of two blurred spans.
double squareCoverage(const ChartScene& s, double x, double y) {
    // Only the nearest square counts, so the gaps between squares must be wide against sigma. The
    // indices have no bounds: the grid runs on past the frame.
    const double i = std::round((x - s.originX) / s.pitchPx), j = std::round((y - s.originY) / s.pitchPx);
    const double cx = s.originX + i * s.pitchPx, cy = s.originY + j * s.pitchPx;
    const double a = s.angleDeg * kPi / 180, c = std::cos(a), sn = std::sin(a), h = s.squarePx / 2;
    auto span = [&](double t) { return Phi((t + h) / s.sigma) - Phi((t - h) / s.sigma); };
    const double u0 = (x - cx) * c + (y - cy) * sn, v0 = -(x - cx) * sn + (y - cy) * c;
    // Five sigma plus a pixel's half-diagonal (0.71, taken as 1): beyond it the blurred tail is
    // under 1e-6. With squarePx 60 and sigma 1, coverage is 0 past 36 px and 1 within 24 px.
    const double reach = h + 5 * s.sigma + 1;
    if (std::abs(u0) > reach || std::abs(v0) > reach) return 0;
    if (std::abs(u0) < h - 5 * s.sigma - 1 && std::abs(v0) < h - 5 * s.sigma - 1) return 1;
    double sum = 0;
    for (int k = 0; k < 16; ++k) {
        const double dx = (k % 4 + 0.5) / 4 - 0.5, dy = (k / 4 + 0.5) / 4 - 0.5;
        sum += span(u0 + dx * c + dy * sn) * span(v0 - dx * sn + dy * c);
    }
    return sum / 16;
}

}  // namespace

double shadingAt(const FlatScene& s, int channel, double x, double y) {
    const double dx = std::max(s.centreX, s.width - 1 - s.centreX);
    const double dy = std::max(s.centreY, s.height - 1 - s.centreY);
    const double ex = x - s.centreX - s.shiftX[channel], ey = y - s.centreY - s.shiftY[channel];
    const double rho2 = (ex * ex + ey * ey) / (dx * dx + dy * dy);
    const double f = s.falloff[channel];
    if (s.shape == Shape::Quadratic) return 1 - f * rho2;
    // Chosen so that (1 + k)^-2 = 1 - f: a falloff of 0.36 gives k = 0.25 and 1 / 1.25^2 = 0.64.
    // The falloff must stay below 1.
    const double k = 1 / std::sqrt(1 - f) - 1;
    return 1 / ((1 + k * rho2) * (1 + k * rho2));
}

namespace {

// black + level(x, y, channel) + Gaussian noise of noiseDn, rounded to DN.
template <typename Level>
Frame render(int width, int height, Cfa cfa, double black, double noiseDn, unsigned seed, Level level) {
    Frame out{width, height, std::vector<std::uint16_t>((width * height))};
    std::mt19937 rng(seed);
    // The distribution needs a positive deviation, so 1 stands in when noise is off and nothing is
    // drawn.
    std::normal_distribution<double> noise(0, noiseDn > 0 ? noiseDn : 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.at(x, y) =
                toDn(black + level(x, y, zorv::measure::channelAt(cfa, x, y)) + (noiseDn > 0 ? noise(rng) : 0));
    return out;
}

}  // namespace

Frame flatField(const FlatScene& s) {
    return render(s.width, s.height, s.cfa, s.black, s.noiseDn, s.seed, [&](int x, int y, int ch) {
        return s.signal * s.gain[ch] * shadingAt(s, ch, x, y) * blemishFactor(s.blemishes, x, y);
    });
}

Frame slantedEdge(const EdgeScene& s) {
    EdgeScene turned = s;  // a horizontal edge is a vertical one with x and y swapped
    if (!s.vertical) std::swap(turned.x0, turned.y0);
    return render(s.width, s.height, s.cfa, s.black, s.noiseDn, s.seed, [&](int x, int y, int ch) {
        const double e = s.vertical ? edgeCoverage(turned, x, y) : edgeCoverage(turned, y, x);
        return (s.dark + (s.light - s.dark) * (s.darkFirst ? e : 1 - e)) * s.gain[ch];
    });
}

Frame slantedChart(const ChartScene& s) {
    return render(s.width, s.height, s.cfa, s.black, s.noiseDn, s.seed, [&](int x, int y, int ch) {
        return (s.light - (s.light - s.dark) * squareCoverage(s, x, y)) * s.gain[ch];
    });
}

double expectedMtf50(double sigma, double angleDeg, bool withPixel) {
    const double a = angleDeg * kPi / 180;
    auto sinc = [](double x) { return std::abs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x); };
    auto mtf = [&](double f) {
        const double lens = std::exp(-2 * kPi * kPi * sigma * sigma * f * f);
        return withPixel ? lens * sinc(f * std::cos(a)) * sinc(f * std::sin(a)) : lens;
    };
    // Bisection relies on the curve falling from 1 at zero frequency; if it is still above 0.5 at
    // 1 cycle per pixel, the result is 1.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (mtf(mid) > 0.5 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace synthetic
