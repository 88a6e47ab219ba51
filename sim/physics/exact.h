// Functions of doubles built from IEEE-exact operations only (+ - * / sqrt,
// floor, ldexp), so that every C runtime gives the same bits: the frames the
// simulator makes must not depend on the platform's libm.
#ifndef ZORV_SIM_PHYSICS_EXACT_H
#define ZORV_SIM_PHYSICS_EXACT_H

namespace zorvsim::physics {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

// e^x, relative error below 1e-15; 0 below -700, infinity above 710.
double expExact(double x);
// 2^x.
inline double exp2Exact(double x) { return expExact(x * kLn2); }
// The standard normal density and distribution function.
double normalPdf(double x);
double normalCdf(double x);
// The standard normal quantile, by Newton steps on normalCdf; p in (0, 1).
double normalQuantile(double p);
// Sine and cosine for |x| <= pi / 2.
double sinSmall(double x);
double cosSmall(double x);

}  // namespace zorvsim::physics

#endif
