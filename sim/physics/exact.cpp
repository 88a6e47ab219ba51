#include "sim/physics/exact.h"

#include <cmath>

namespace zorvsim::physics {

namespace {
// ln 2 split so that n * kLn2Hi is exact for the n that occur.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvSqrt2Pi = 0.39894228040143267794;
}  // namespace

double expExact(double x) {
    if (x < -700) return 0;
    if (x > 710) x = 710;   // beyond DBL_MAX: ldexp gives infinity
    double n = std::floor(x / kLn2 + 0.5);
    double r = (x - n * kLn2Hi) - n * kLn2Lo;  // |r| <= 0.35
    double sum = 1, term = 1;
    for (int k = 1; k <= 17; ++k) {
        term = term * r / k;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(n));
}

double normalPdf(double x) { return kInvSqrt2Pi * expExact(-0.5 * x * x); }

// 1/2 + pdf(x) (x + x^3/3 + x^5/(3*5) + ...): all terms of one sign, so no
// cancellation; beyond 8.5 the tail is below 1e-17.
double normalCdf(double x) {
    if (x > 8.5) return 1;
    if (x < -8.5) return 0;
    double term = x, sum = x, x2 = x * x;
    for (int k = 3; std::fabs(term) > 1e-17 * std::fabs(sum); k += 2) {
        term = term * x2 / k;
        sum += term;
    }
    return 0.5 + normalPdf(x) * sum;
}

double normalQuantile(double p) {
    if (p > 0.5) return -normalQuantile(1 - p);
    // Below the median the distribution function is convex: Newton steps
    // from 0 approach the root from above without overshooting.
    double x = 0;
    for (int i = 0; i < 200; ++i) {
        double step = (normalCdf(x) - p) / normalPdf(x);
        x -= step;
        if (std::fabs(step) < 1e-14 * (1 + std::fabs(x))) break;
    }
    return x;
}

double sinSmall(double x) {
    double sum = x, term = x, x2 = x * x;
    for (int k = 2; k <= 30; k += 2) {
        term = -term * x2 / (k * (k + 1));
        sum += term;
    }
    return sum;
}

double cosSmall(double x) {
    double sum = 1, term = 1, x2 = x * x;
    for (int k = 1; k <= 30; k += 2) {
        term = -term * x2 / (k * (k + 1));
        sum += term;
    }
    return sum;
}

}  // namespace zorvsim::physics
