/*
 * Builds the lookup tables behind the random variates and draws small-mean Poisson counts from
 * them. Each table is a function-local static, built once on first use and valid until the program
 * ends. poissonSmall and poissonThresholds run the same sums in the same order, which is what
 * makes their counts agree, so a change to one must be made in the other.
 */
#include "sim/physics/random.h"

#include <cmath>
#include <vector>

#include "sim/physics/exact.h"

namespace zorvsim::physics {

namespace {

std::vector<float> buildNormalTable() {
    constexpr int kSize = 65536;
    std::vector<double> q(kSize);
    // Only the lower half is computed; mirroring it makes the table exactly symmetric, hence of
    // zero mean.
    for (int i = 0; i < kSize / 2; ++i) {
        q[i] = normalQuantile((i + 0.5) / kSize);
        q[kSize - 1 - i] = -q[i];
    }
    double sumSquares = 0;
    for (double v : q) sumSquares += v * v;
    double scale = 1 / std::sqrt(sumSquares / kSize);
    std::vector<float> table(kSize);
    for (int i = 0; i < kSize; ++i) table[i] = static_cast<float>(q[i] * scale);
    return table;
}

}  // namespace

const float* normalTable() {
    static const std::vector<float> table = buildNormalTable();
    return table.data();
}

const double* inverseIntegers() {
    static const std::vector<double> table = [] {
        std::vector<double> t(kPoissonMaxCount + 1, 0);
        for (int k = 1; k <= kPoissonMaxCount; ++k) t[k] = 1.0 / k;
        return t;
    }();
    return table.data();
}

const double* expNegSteps() {
    static const std::vector<double> table = [] {
        // The extra entry serves a mean of exactly 16, where j is 4096.
        std::vector<double> t(static_cast<std::size_t>(kPoissonExactBelow) * 256 + 1);
        for (std::size_t j = 0; j < t.size(); ++j) t[j] = expExact(-static_cast<double>(j) / 256);
        return t;
    }();
    return table.data();
}

double expNegSmall(double mean) {
    // The mean must lie in the documented range, as j indexes the table unchecked. For 0.01, j is
    // 2 and b is 0.0021875.
    int j = static_cast<int>(mean * 256.0);
    double b = mean - j * (1.0 / 256);  // exact, 0 <= b < 1/256
    // e^-b to 6 terms: the next is below 1e-17.
    double series = ((((-b * (1.0 / 120) + (1.0 / 24)) * b - (1.0 / 6)) * b + 0.5) * b - 1) * b + 1;
    return expNegSteps()[j] * series;
}

int poissonSmall(double mean, std::uint32_t bits) {
    const double* inverse = inverseIntegers();
    double u = uniformOf(bits);
    double p = expNegSmall(mean), cumulative = p;
    int k = 0;
    // With mean 1 and u = 0.5, the sum goes from 0.368 to 0.736, so the count is 1. The cap also
    // ends the walk if rounding keeps the sum below u.
    while (u > cumulative && k < kPoissonMaxCount) {
        ++k;
        p = p * mean * inverse[k];
        cumulative += p;
    }
    return k;
}

void poissonThresholds(double mean, PoissonThresholds& out) {
    const double* inverse = inverseIntegers();
    double p = expNegSmall(mean), cumulative = p;
    out.n = 0;
    for (int k = 0; k < kPoissonMaxCount; ++k) {
        // The least bits whose uniform exceeds the cumulative probability.
        double least = std::floor(cumulative * 4294967296.0 - 0.5) + 1;
        // For mean 0 the first threshold is already 2^32, so n stays 0 and every count is 0.
        if (least >= 4294967296.0) break;  // no bits reach it, nor any later one
        out.at[out.n++] = least <= 0 ? 0 : static_cast<std::uint32_t>(least);
        p = p * mean * inverse[k + 1];
        cumulative += p;
    }
}

}  // namespace zorvsim::physics
