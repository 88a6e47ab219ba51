/*
 * Makes a repeatable noise field from three seeded draws: one value per pixel, one per row and one
 * per column. fixedPattern centres the pixel part, scales each part to unit spread and then mixes
 * them by the given weights. Centring must come before scaling, because removing means shrinks the
 * spread, whereas scaling leaves zero means at zero.
 */
#include "sim/physics/patterns.h"

#include <cmath>

#include "sim/physics/random.h"

namespace zorvsim::physics {

namespace {

std::vector<double> draw(std::uint64_t key, std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // One hash supplies both variates, from bits 0-15 and 16-31; the factor 1/sqrt(2) brings
        // the variance of their sum back to 1.
        std::uint64_t h = mix64(key + i);
        // Two table variates summed: finer steps than one alone.
        v[i] = (normal16(h) + normal16(h >> 16)) * 0.70710678118654752;
    }
    return v;
}

void toUnit(std::vector<double>& v) {
    double mean = 0, squares = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double& x : v) {
        x -= mean;
        squares += x * x;
    }
    double sd = std::sqrt(squares / static_cast<double>(v.size()));
    // Equal values, such as a single one, have no spread and stay at zero instead of becoming NaN.
    if (sd > 0)
        for (double& x : v) x /= sd;
}

// Removes every row's and every column's mean.
void doubleCentre(std::vector<double>& v, std::size_t w, std::size_t h) {
    for (std::size_t y = 0; y < h; ++y) {
        double mean = 0;
        for (std::size_t x = 0; x < w; ++x) mean += v[y * w + x];
        mean /= static_cast<double>(w);
        for (std::size_t x = 0; x < w; ++x) v[y * w + x] -= mean;
    }
    // Columns come second without disturbing the rows: once every row sums to zero, so do the
    // column means subtracted from it.
    std::vector<double> cols(w, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) cols[x] += v[y * w + x];
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) v[y * w + x] -= cols[x] / static_cast<double>(h);
}

}  // namespace

std::vector<float> fixedPattern(std::uint32_t seed, std::uint64_t stream, int width, int height,
                                double pixel, double row, double col) {
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Uses three consecutive streams, so patterns meant to be independent need stream numbers at
    // least 3 apart.
    std::vector<double> p = draw(streamKey(seed, stream), w * h);
    std::vector<double> r = draw(streamKey(seed, stream + 1), h);
    std::vector<double> c = draw(streamKey(seed, stream + 2), w);
    doubleCentre(p, w, h);
    toUnit(p);
    toUnit(r);
    toUnit(c);
    std::vector<float> out(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            out[y * w + x] = static_cast<float>(pixel * p[y * w + x] + row * r[y] + col * c[x]);
    return out;
}

}  // namespace zorvsim::physics
