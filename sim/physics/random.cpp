#include "sim/physics/random.h"

#include <cmath>
#include <vector>

#include "sim/physics/exact.h"

namespace zorvsim::physics {

namespace {

std::vector<float> buildNormalTable() {
    constexpr int kSize = 65536;
    std::vector<double> q(kSize);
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

double poissonInvert(double mean, double expNegMean, std::uint64_t bits) {
    double u = uniform32(bits);
    double p = expNegMean, cumulative = p;
    int k = 0;
    while (u > cumulative && k < 200) {
        ++k;
        p = p * mean / k;
        cumulative += p;
    }
    return k;
}

}  // namespace zorvsim::physics
