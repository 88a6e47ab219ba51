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

// Uniform in (0, 1) from 32 bits.
inline double uniformOf(std::uint32_t bits) { return (static_cast<double>(bits) + 0.5) * (1.0 / 4294967296.0); }

// Below this mean a Poisson count is drawn by exact inversion; above it by
// a normal approximation with its skew corrected.
constexpr double kPoissonExactBelow = 16;
// The inversion counts no further (a mean below 16 reaches it with odds
// far below those of one uniform value).
constexpr int kPoissonMaxCount = 200;

// e^-mean for 0 <= mean <= kPoissonExactBelow: a table of e^-(j/256) times
// a short series in the rest, from exact operations (no division).
double expNegSmall(double mean);
// 1/k for k = 0 ... kPoissonMaxCount (entry 0 unused).
const double* inverseIntegers();
// e^-(j/256) for j = 0 ... 256 kPoissonExactBelow.
const double* expNegSteps();

// A Poisson-distributed count of mean `mean` (0 to kPoissonExactBelow) by
// inversion of the uniform variate uniformOf(bits): the first k whose
// cumulative probability, summed as p_k = p_(k-1) mean (1/k) from
// expNegSmall(mean), reaches it.
int poissonSmall(double mean, std::uint32_t bits);

// The same counts for one mean by thresholds: poissonSmall(mean, bits) is
// the number of at[0 .. n) that bits reaches (at is ascending). For a
// frame whose pixels share a mean, the inversion without its arithmetic.
struct PoissonThresholds {
    std::uint32_t at[kPoissonMaxCount];
    int n = 0;
};
void poissonThresholds(double mean, PoissonThresholds& out);
// The same from a standard normal variate z, for large means.
inline double poissonNormal(double mean, double sqrtMean, double z) {
    // Cornish-Fisher: the Poisson skew 1/sqrt(mean) moves the quantile by (z^2 - 1)/6.
    return mean + sqrtMean * z + (z * z - 1) * (1.0 / 6.0);
}

}  // namespace zorvsim::physics

#endif
