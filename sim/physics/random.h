// The simulator's own random numbers: a counter-based hash per pixel and
// frame (no generator state, any pixel in any order), a normal variate by
// table, and Poisson counts. The standard library's distributions differ
// between C++ libraries; these give the same bits everywhere.
#ifndef ZORV_SIM_PHYSICS_RANDOM_H
#define ZORV_SIM_PHYSICS_RANDOM_H

#include <cstdint>

namespace zorvsim::physics {

// A 64-bit mix of x: consecutive inputs give independent-looking outputs.
inline std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A key for one stream of numbers (e.g. one frame, one fixed pattern).
inline std::uint64_t streamKey(std::uint64_t seed, std::uint64_t stream) {
    return mix64(mix64(seed) ^ (stream * 0xD6E8FEB86659FD93ull));
}

// Standard normal variates by a 16-bit index: quantiles at the middles of
// 65536 equal-probability slices, scaled to zero mean and unit variance.
const float* normalTable();
inline double normal16(std::uint64_t bits) { return normalTable()[bits & 0xFFFFu]; }

// Uniform in (0, 1) from the high 32 bits.
inline double uniform32(std::uint64_t bits) {
    return (static_cast<double>(bits >> 32) + 0.5) * (1.0 / 4294967296.0);
}

// Below this mean a Poisson count is drawn by exact inversion; above it by
// a normal approximation with its skew corrected.
constexpr double kPoissonExactBelow = 16;

// A Poisson-distributed count of mean `mean` by inversion of the uniform
// variate in the high 32 bits of `bits`; `expNegMean` is e^-mean.
double poissonInvert(double mean, double expNegMean, std::uint64_t bits);
// The same from a standard normal variate z, for large means.
inline double poissonNormal(double mean, double sqrtMean, double z) {
    // Cornish-Fisher: the Poisson skew 1/sqrt(mean) moves the quantile by (z^2 - 1)/6.
    return mean + sqrtMean * z + (z * z - 1) * (1.0 / 6.0);
}

}  // namespace zorvsim::physics

#endif
