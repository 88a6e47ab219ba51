// An unsigned 128-bit integer for the exact sums of squares of a stack: a
// sum of squared 16-bit pixel sums over a frame passes 64 bits.
#ifndef ZORV_MEASURE_EMVA_WIDE_H
#define ZORV_MEASURE_EMVA_WIDE_H

#include <cstdint>

namespace zorv::measure::emva {

struct Wide {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    void add(std::uint64_t v) {
        lo += v;
        hi += lo < v ? 1 : 0;
    }
    void add(const Wide& w) {
        lo += w.lo;
        hi += w.hi + (lo < w.lo ? 1 : 0);
    }
    // The full product of two 64-bit numbers.
    static Wide product(std::uint64_t a, std::uint64_t b) {
        const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        Wide w;
        w.lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
        w.hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return w;
    }
    // This times m; the result must fit 128 bits.
    Wide times(std::uint64_t m) const {
        Wide w = product(lo, m);
        w.hi += hi * m;
        return w;
    }
    bool less(const Wide& w) const { return hi < w.hi || (hi == w.hi && lo < w.lo); }
    double toDouble() const { return static_cast<double>(hi) * 18446744073709551616.0 + static_cast<double>(lo); }
};

// a - b, exact before the one rounding to double.
inline double difference(const Wide& a, const Wide& b) {
    const bool negative = a.less(b);
    const Wide& big = negative ? b : a;
    const Wide& small = negative ? a : b;
    Wide d;
    d.lo = big.lo - small.lo;
    d.hi = big.hi - small.hi - (big.lo < small.lo ? 1 : 0);
    return negative ? -d.toDouble() : d.toDouble();
}

}  // namespace zorv::measure::emva

#endif
