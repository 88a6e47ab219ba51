/*
 * Computes the transform from tables built once in the constructor. A length with small factors is
 * split recursively, one entry of factors_ per level, and merged by butterflies inside the output
 * array; any other length becomes a convolution carried out by a second Fft of power-of-two
 * length. The same templates serve single complex values and four-lane values, which is why the
 * lane operators mirror those of std::complex. A transform changes only its output and local
 * buffers.
 */
#include "emva/fft.h"

#include <cmath>

namespace zorv::measure::emva {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
// Prime factors up to this go through the generic butterfly; a larger one
// makes the whole transform a convolution.
constexpr std::size_t kLargestRadix = 31;

// Fours come out first, so one radix-4 pass replaces two of radix 2 and at most one 2 remains. The
// primes follow in rising order: 360 gives 4, 2, 3, 3, 5. The constructor relies on a large prime
// being last.
std::vector<std::size_t> factorize(std::size_t n) {
    std::vector<std::size_t> f;
    while (n % 4 == 0) {
        f.push_back(4);
        n /= 4;
    }
    for (std::size_t p = 2; p * p <= n; ++p)
        while (n % p == 0) {
            f.push_back(p);
            n /= p;
        }
    if (n > 1) f.push_back(n);
    return f;
}

std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p *= 2;
    return p;
}

// (a + bi)(-i) = b - ai, so a swap and a sign replace a multiplication.
Complex timesMinusI(Complex z) { return {z.imag(), -z.real()}; }

// The lanes' arithmetic: each lane as Complex's, in the same order of
// operations, so each lane's numbers are those of a single transform.
using Lanes = FftLanes;
constexpr std::size_t kLanes = FftLanes::kCount;

Lanes operator+(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) {
        r.re[l] = a.re[l] + b.re[l];
        r.im[l] = a.im[l] + b.im[l];
    }
    return r;
}

Lanes operator-(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) {
        r.re[l] = a.re[l] - b.re[l];
        r.im[l] = a.im[l] - b.im[l];
    }
    return r;
}

Lanes& operator+=(Lanes& a, const Lanes& b) { return a = a + b; }

// The complex product (a + bi)(c + di) written out, with the same factor for every lane.
Lanes operator*(const Lanes& a, Complex w) {
    Lanes r;
    const double c = w.real(), d = w.imag();
    for (std::size_t l = 0; l < kLanes; ++l) {
        r.re[l] = a.re[l] * c - a.im[l] * d;
        r.im[l] = a.re[l] * d + a.im[l] * c;
    }
    return r;
}

Lanes operator*(const Lanes& a, double c) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) {
        r.re[l] = a.re[l] * c;
        r.im[l] = a.im[l] * c;
    }
    return r;
}

Lanes operator*(double c, const Lanes& a) { return a * c; }

Lanes timesMinusI(const Lanes& z) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) {
        r.re[l] = z.im[l];
        r.im[l] = -z.re[l];
    }
    return r;
}

}  // namespace

Fft::Fft(std::size_t n) : n_(n) {
    // Each entry is computed from its own angle rather than by repeated multiplication, so
    // rounding errors do not build up along the table.
    twiddles_.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        twiddles_[k] = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
    factors_ = factorize(n);
    // A prime above the limit can only be the last factor. Length 1 has no factors, so the size
    // test must come before back().
    if (n < 2 || factors_.back() <= kLargestRadix) return;
    // Bluestein: x_k = conj(w_k) sum_j (x_j conj(w_j)) w_{k-j}, w_j = exp(i pi j^2 / n).
    const std::size_t m = nextPowerOfTwo(2 * n - 1);
    // The lags k-j run from -(n-1) to n-1, so 2n-1 places keep the circular convolution from
    // wrapping onto itself. For n = 37 that is 73, padded to 128. A power of two has only factors
    // 4 and 2, so the inner Fft never needs padding itself.
    padded_ = std::make_unique<Fft>(m);
    chirp_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t jj = (j * j) % (2 * n);  // keeps the angle exact for large j
        chirp_[j] = std::polar(1.0, kPi * static_cast<double>(jj) / static_cast<double>(n));
    }
    std::vector<Complex> b(m, Complex(0, 0));
    b[0] = chirp_[0];
    // Lag -j sits at index m-j, as indices are circular, and has the same value because j enters
    // squared. The gap between stays zero.
    for (std::size_t j = 1; j < n; ++j) b[j] = b[m - j] = chirp_[j];
    chirpTransform_.resize(m);
    padded_->transform(b.data(), chirpTransform_.data());
}

Fft::~Fft() = default;

void Fft::transform(const Complex* in, Complex* out) const { run(in, out); }

void Fft::transform(const Lanes* in, Lanes* out) const { run(in, out); }

// The padded branch must come before work(), whose general butterfly has room for no more than
// kLargestRadix values.
template <typename T>
void Fft::run(const T* in, T* out) const {
    if (n_ <= 1) {
        if (n_ == 1) out[0] = in[0];
        return;
    }
    if (padded_) {
        bluestein(in, out);
        return;
    }
    work(out, in, 1, 0);
}

// A long prime factor is rare: each lane on its own.
void Fft::bluestein(const Lanes* in, Lanes* out) const {
    std::vector<Complex> a(n_), fa(n_);
    for (std::size_t l = 0; l < kLanes; ++l) {
        for (std::size_t j = 0; j < n_; ++j) a[j] = {in[j].re[l], in[j].im[l]};
        bluestein(a.data(), fa.data());
        for (std::size_t k = 0; k < n_; ++k) {
            out[k].re[l] = fa[k].real();
            out[k].im[l] = fa[k].imag();
        }
    }
}

void Fft::bluestein(const Complex* in, Complex* out) const {
    const std::size_t m = padded_->size();
    std::vector<Complex> a(m, Complex(0, 0)), fa(m);
    // The rest of a stays zero, the padding that the convolution needs.
    for (std::size_t j = 0; j < n_; ++j) a[j] = in[j] * std::conj(chirp_[j]);
    padded_->transform(a.data(), fa.data());
    // The inverse transform as a forward one of the conjugate.
    for (std::size_t k = 0; k < m; ++k) fa[k] = std::conj(fa[k] * chirpTransform_[k]);
    // a is no longer needed as input and serves as the output, since a transform must not overlap
    // its input.
    padded_->transform(fa.data(), a.data());
    // Neither forward pass scales, so the inverse needs the factor 1/m.
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < n_; ++k) out[k] = std::conj(a[k]) * scale * std::conj(chirp_[k]);
}

// Decimation in time: the p interleaved subsequences first, then one
// butterfly of radix p over their results.
template <typename T>
void Fft::work(T* out, const T* in, std::size_t stride, std::size_t level) const {
    const std::size_t p = factors_[level];
    // stride is the product of the factors already used, so n_ / stride is the length handled
    // here, made of p parts of m values. For n = 12 with factors 4 and 3, the top level has p = 4,
    // m = 3; the next has stride 4, p = 3, m = 1 and first gathers in[0], in[4], in[8].
    const std::size_t m = n_ / stride / p;
    // m reaches 1 exactly at the last factor, so level never runs past factors_.
    if (m == 1) {
        for (std::size_t j = 0; j < p; ++j) out[j] = in[j * stride];
    } else {
        for (std::size_t j = 0; j < p; ++j) work(out + j * m, in + j * stride, stride * p, level + 1);
    }
    butterfly(out, stride, p, m);
}

// Merges p results of m values each, in place: for each k the p inputs are read before the same p
// places are written. The table for n_ also serves shorter lengths by stepping through it in
// strides; j * k * stride stays below n_ because j < p and k < m.
template <typename T>
void Fft::butterfly(T* out, std::size_t stride, std::size_t p, std::size_t m) const {
    const Complex* w = twiddles_.data();
    if (p == 2) {
        for (std::size_t k = 0; k < m; ++k) {
            const T a = out[k], b = out[k + m] * w[k * stride];
            out[k] = a + b;
            out[k + m] = a - b;
        }
    } else if (p == 4) {
        for (std::size_t k = 0; k < m; ++k) {
            const T t0 = out[k], t1 = out[k + m] * w[k * stride], t2 = out[k + 2 * m] * w[2 * k * stride],
                          t3 = out[k + 3 * m] * w[3 * k * stride];
            // The fourth root of unity is -i, so this butterfly needs no multiplications beyond
            // the twiddles.
            const T s02 = t0 + t2, d02 = t0 - t2, s13 = t1 + t3, d13 = timesMinusI(t1 - t3);
            out[k] = s02 + s13;
            out[k + m] = d02 + d13;
            out[k + 2 * m] = s02 - s13;
            out[k + 3 * m] = d02 - d13;
        }
    } else if (p == 3) {
        // The cube roots of unity are -1/2 with imaginary parts of plus and minus h, about 0.866;
        // c and d below hold the shared real-factor and imaginary-factor parts.
        const double h = std::sin(2.0 * kPi / 3.0);
        for (std::size_t k = 0; k < m; ++k) {
            const T t0 = out[k], t1 = out[k + m] * w[k * stride], t2 = out[k + 2 * m] * w[2 * k * stride];
            const T s = t1 + t2, d = timesMinusI(t1 - t2) * h, c = t0 - s * 0.5;
            out[k] = t0 + s;
            out[k + m] = c + d;
            out[k + 2 * m] = c - d;
        }
    } else if (p == 5) {
        radix5(out, stride, m);
    } else {
        T t[kLargestRadix];
        const std::size_t step = n_ / p;  // the p-th roots of unity in the table
        for (std::size_t k = 0; k < m; ++k) {
            for (std::size_t j = 0; j < p; ++j) t[j] = out[k + j * m] * w[j * k * stride];
            for (std::size_t q = 0; q < p; ++q) {
                T sum = t[0];
                std::size_t root = 0;
                for (std::size_t j = 1; j < p; ++j) {
                    // root is j * q modulo p. Both terms are below p, so one subtraction is
                    // enough: p = 7, q = 5 gives 5, 3, 1, 6, 4, 2.
                    root += q;
                    if (root >= p) root -= p;
                    sum += t[j] * w[root * step];
                }
                out[k + q * m] = sum;
            }
        }
    }
}

// Inputs j and 5-j meet conjugate roots, so their sums need only cosines and their differences
// only sines. That leaves real factors in place of complex ones, and outputs 1 and 4, like 2 and
// 3, differ just in a sign.
template <typename T>
void Fft::radix5(T* out, std::size_t stride, std::size_t m) const {
    const Complex* w = twiddles_.data();
    const double c1 = std::cos(2 * kPi / 5), c2 = std::cos(4 * kPi / 5);
    const double s1 = std::sin(2 * kPi / 5), s2 = std::sin(4 * kPi / 5);
    for (std::size_t k = 0; k < m; ++k) {
        const T t0 = out[k], t1 = out[k + m] * w[k * stride], t2 = out[k + 2 * m] * w[2 * k * stride],
                      t3 = out[k + 3 * m] * w[3 * k * stride], t4 = out[k + 4 * m] * w[4 * k * stride];
        const T a1 = t1 + t4, b1 = t1 - t4, a2 = t2 + t3, b2 = t2 - t3;
        const T m1 = t0 + c1 * a1 + c2 * a2, m2 = t0 + c2 * a1 + c1 * a2;
        // For output 2, the second pair has the angle 8 pi / 5, whose sine is -s1; hence the minus
        // in n2.
        const T n1 = timesMinusI(s1 * b1 + s2 * b2), n2 = timesMinusI(s2 * b1 - s1 * b2);
        out[k] = t0 + a1 + a2;
        out[k + m] = m1 + n1;
        out[k + 4 * m] = m1 - n1;
        out[k + 2 * m] = m2 + n2;
        out[k + 3 * m] = m2 - n2;
    }
}

}  // namespace zorv::measure::emva
