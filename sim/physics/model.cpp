#include "sim/physics/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/physics/defects.h"
#include "sim/physics/exact.h"
#include "sim/physics/optics.h"
#include "sim/physics/patterns.h"
#include "sim/physics/random.h"
#include "sim/physics/variation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvsim::physics {

// The per-frame constants of the pixel formula, in single precision: the
// samples are 16 bits, and four lanes of SSE fit a float each.
struct Frame {
    float photons = 0;      // incident photons per pixel in the exposure
    float dark = 0;         // dark electrons per pixel in the exposure
    float hotDark = 0;      // the same for hot pixels
    float kg = 0;           // DN per electron at the analogue gain
    float black = 0, maxDn = 0, fullWell = 0, perFullWell = 0, readNoise = 0, nonlinearity = 0;
    const float* normals = normalTable();
    std::uint64_t noiseKey = 0, uniformKey = 0;
    // The counts of the dark mean by thresholds: in a capped frame every
    // pixel but the hot ones has that mean.
    bool darkTable = false;
    PoissonThresholds darkCounts;
};

namespace {

constexpr double kPlanckTimesC = 6.62607015e-34 * 299792458.0;  // J m
constexpr std::uint64_t kPrnuStream = 0x1000, kDsnuStream = 0x2000;
constexpr std::uint64_t kFrameStream = 0x100000000ull, kUniformStream = 0x200000000ull;

Frame frameOf(const Module& m, const Readout& r, unsigned counter) {
    Frame f;
    double t = r.exposureSeconds();
    f.photons = static_cast<float>(photonsPerPixelPerSecond(m) * t);
    f.dark = static_cast<float>(darkCurrentNow(m, m.dark_current_e_per_s) * t);
    f.hotDark = static_cast<float>(darkCurrentNow(m, m.hot_dark_current_e_per_s) * t);
    f.kg = static_cast<float>(m.k_dn_per_e * r.analog_gain);
    f.black = static_cast<float>(r.black_level_dn);
    f.maxDn = static_cast<float>((1 << m.adc_bits) - 1);
    f.fullWell = static_cast<float>(m.full_well_e);
    f.perFullWell = static_cast<float>(1 / m.full_well_e);
    f.readNoise = static_cast<float>(m.read_noise_e);
    f.nonlinearity = static_cast<float>(m.nonlinearity);
    f.noiseKey = streamKey(m.seed, kFrameStream + counter);
    f.uniformKey = streamKey(m.seed, kUniformStream + counter);
    f.darkTable = f.dark < static_cast<float>(kPoissonExactBelow);
    if (f.darkTable) poissonThresholds(f.dark, f.darkCounts);
    return f;
}

// 32 bits of pixel i from a frame's key: pixels 2k and 2k + 1 share one hash.
inline std::uint32_t pixelBits(std::uint64_t key, std::size_t i) {
    std::uint64_t h = mix64(key + (i >> 1));
    return static_cast<std::uint32_t>((i & 1) ? h >> 32 : h);
}

// The noise bits of pixel i: bits 16..31 index the Poisson variate, 0..15
// the read noise.
inline std::uint32_t noiseBits(const Frame& f, std::size_t i) { return pixelBits(f.noiseKey, i); }
// The uniform bits of a small mean's inversion.
inline std::uint32_t uniformBits(const Frame& f, std::size_t i) { return pixelBits(f.uniformKey, i); }

// Full-well clip, nonlinearity, read noise, gain, black level, rounding
// and the ADC's range, from the charge e.
[[gnu::always_inline]] inline unsigned readOut(const Frame& f, float e, float readZ) {
    if (e > f.fullWell) e = f.fullWell;
    if (f.nonlinearity > 0 && e > 0) {
        float s = e * f.perFullWell;
        e *= 1.0f - f.nonlinearity * s * s;
    }
    float v = f.kg * (e + f.readNoise * readZ) + f.black + 0.5f;
    if (v <= 0) return 0;
    if (v >= f.maxDn) return static_cast<unsigned>(f.maxDn);
    return static_cast<unsigned>(v);
}

// One sample of mean `mean` (light and dark together: a sum of Poisson
// counts is one) plus the fixed offset.
[[gnu::always_inline]] inline unsigned sample(const Frame& f, float mean, float offset, std::size_t i) {
    std::uint32_t bits = noiseBits(f, i);
    float readZ = f.normals[bits & 0xFFFFu];
    if (mean >= static_cast<float>(kPoissonExactBelow)) {
        float z = f.normals[bits >> 16];
        float e = mean + std::sqrt(mean) * z + (z * z - 1.0f) * (1.0f / 6.0f);
        return readOut(f, e + offset, readZ);
    }
    int count = poissonSmall(mean, uniformBits(f, i));
    return readOut(f, static_cast<float>(count) + offset, readZ);
}

// A little-endian 16-bit word; on a little-endian machine one store.
void put(unsigned char* out, std::size_t i, unsigned v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint16_t word = static_cast<std::uint16_t>(v);
    std::memcpy(out + 2 * i, &word, 2);
#else
    out[2 * i] = static_cast<unsigned char>(v & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
#endif
}

#if defined(__SSE2__)
// The SSE versions below do, lane by lane, the IEEE operations of sample()
// and poissonSmall() in their order, so the same bits.

// expNegSmall() of two lanes.
[[gnu::always_inline]] inline __m128d expNegSmallTwo(__m128d m) {
    const __m128d one = _mm_set1_pd(1.0);
    __m128i j = _mm_cvttpd_epi32(_mm_mul_pd(m, _mm_set1_pd(256.0)));
    __m128d b = _mm_sub_pd(m, _mm_mul_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(1.0 / 256)));
    __m128d minusB = _mm_xor_pd(b, _mm_set1_pd(-0.0));
    __m128d series = _mm_add_pd(_mm_mul_pd(minusB, _mm_set1_pd(1.0 / 120)), _mm_set1_pd(1.0 / 24));
    series = _mm_sub_pd(_mm_mul_pd(series, b), _mm_set1_pd(1.0 / 6));
    series = _mm_add_pd(_mm_mul_pd(series, b), _mm_set1_pd(0.5));
    series = _mm_sub_pd(_mm_mul_pd(series, b), one);
    series = _mm_add_pd(_mm_mul_pd(series, b), one);
    const double* steps = expNegSteps();
    return _mm_mul_pd(_mm_set_pd(steps[_mm_cvtsi128_si32(_mm_shuffle_epi32(j, 1))], steps[_mm_cvtsi128_si32(j)]),
                      series);
}

// Pixels drawn together: the chains of products of their small means
// overlap, and their loop ends once for all.
constexpr int kQuads = 2;

// poissonSmall() of 2 kQuads pairs of lanes (m, u: means and uniforms);
// each count in the low 32 bits of its 64-bit lane.
[[gnu::always_inline]] inline void poissonSmallPairs(const __m128d* m, const __m128d* u, __m128i* count) {
    constexpr int kPairs = 2 * kQuads;
    __m128d p[kPairs], cumulative[kPairs];
    for (int j = 0; j < kPairs; ++j) {
        p[j] = cumulative[j] = expNegSmallTwo(m[j]);
        count[j] = _mm_setzero_si128();
    }
    const double* inverse = inverseIntegers();
    for (int k = 1; k <= kPoissonMaxCount; ++k) {
        __m128d below[kPairs], any = _mm_setzero_pd();
        for (int j = 0; j < kPairs; ++j) {
            below[j] = _mm_cmpgt_pd(u[j], cumulative[j]);
            any = _mm_or_pd(any, below[j]);
        }
        if (_mm_movemask_pd(any) == 0) break;
        const __m128d invK = _mm_set1_pd(inverse[k]);
        for (int j = 0; j < kPairs; ++j) {
            count[j] = _mm_sub_epi64(count[j], _mm_castpd_si128(below[j]));  // a true lane is -1
            p[j] = _mm_mul_pd(_mm_mul_pd(p[j], m[j]), invK);
            cumulative[j] = _mm_add_pd(cumulative[j], p[j]);
        }
    }
}

// Two uniformOf() from the 32-bit lanes 0 and 1 of `bits`.
[[gnu::always_inline]] inline __m128d uniformTwo(__m128i bits) {
    __m128i flipped = _mm_xor_si128(bits, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    __m128d v = _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
    return _mm_mul_pd(_mm_add_pd(v, _mm_set1_pd(0.5)), _mm_set1_pd(1.0 / 4294967296.0));
}

// Counts of lanes that share the dark mean: the thresholds each reaches.
[[gnu::always_inline]] inline void darkCounts(const Frame& f, const __m128i* bits, __m128* counts) {
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u)), one = _mm_set1_epi32(1);
    __m128i flipped[kQuads], count[kQuads];
    for (int q = 0; q < kQuads; ++q) {
        flipped[q] = _mm_xor_si128(bits[q], flip);
        count[q] = _mm_setzero_si128();
    }
    for (int k = 0; k < f.darkCounts.n; ++k) {
        const __m128i threshold = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(f.darkCounts.at[k])), flip);
        int reached = 0;
        for (int q = 0; q < kQuads; ++q) {
            __m128i below = _mm_cmplt_epi32(flipped[q], threshold);
            reached |= 0xFFFF & ~_mm_movemask_epi8(below);
            count[q] = _mm_add_epi32(count[q], _mm_andnot_si128(below, one));
        }
        if (reached == 0) break;
    }
    for (int q = 0; q < kQuads; ++q) counts[q] = _mm_cvtepi32_ps(count[q]);
}

// poissonSmall() of 4 kQuads lanes, counted as floats; `bits` their uniform
// bits. Apart, so that the loop of large means keeps its registers.
[[gnu::noinline]] void poissonSmallQuads(const Frame& f, const __m128* mean, const __m128i* bits,
                                                      __m128* counts) {
    int shared = f.darkTable ? 1 : 0;
    for (int q = 0; q < kQuads; ++q) shared &= _mm_movemask_ps(_mm_cmpeq_ps(mean[q], _mm_set1_ps(f.dark))) == 0xF;
    if (shared) return darkCounts(f, bits, counts);
    __m128d m[2 * kQuads], u[2 * kQuads];
    __m128i count[2 * kQuads];
    for (int q = 0; q < kQuads; ++q) {
        m[2 * q] = _mm_cvtps_pd(mean[q]);
        m[2 * q + 1] = _mm_cvtps_pd(_mm_movehl_ps(mean[q], mean[q]));
        u[2 * q] = uniformTwo(bits[q]);
        u[2 * q + 1] = uniformTwo(_mm_srli_si128(bits[q], 8));
    }
    poissonSmallPairs(m, u, count);
    for (int q = 0; q < kQuads; ++q) {
        // Lanes 0 and 2 of each: the low halves of the 64-bit counts.
        __m128 both = _mm_shuffle_ps(_mm_castsi128_ps(count[2 * q]), _mm_castsi128_ps(count[2 * q + 1]), _MM_SHUFFLE(2, 0, 2, 0));
        counts[q] = _mm_cvtepi32_ps(_mm_castps_si128(both));
    }
}

// Four 32-bit lanes of pixelBits(key, i .. i + 3), i even.
[[gnu::always_inline]] inline __m128i bitsFour(std::uint64_t key, std::size_t i) {
    std::uint64_t h0 = mix64(key + (i >> 1)), h1 = mix64(key + (i >> 1) + 1);
    return _mm_set_epi64x(static_cast<long long>(h1), static_cast<long long>(h0));
}

// readOut() of four charges, stored as four words.
[[gnu::always_inline]] inline void readOutFour(const Frame& f, __m128 e, __m128 readZ, std::size_t i, unsigned char* out) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    e = _mm_min_ps(e, _mm_set1_ps(f.fullWell));
    if (f.nonlinearity > 0) {
        __m128 s = _mm_mul_ps(e, _mm_set1_ps(f.perFullWell));
        __m128 factor = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(f.nonlinearity), s), s));
        __m128 positive = _mm_cmpgt_ps(e, zero);
        e = _mm_mul_ps(e, _mm_or_ps(_mm_and_ps(positive, factor), _mm_andnot_ps(positive, one)));
    }
    __m128 v = _mm_mul_ps(_mm_set1_ps(f.kg), _mm_add_ps(e, _mm_mul_ps(_mm_set1_ps(f.readNoise), readZ)));
    v = _mm_add_ps(_mm_add_ps(v, _mm_set1_ps(f.black)), _mm_set1_ps(0.5f));
    __m128i words = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), _mm_set1_ps(f.maxDn)));
    alignas(16) std::int32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), words);
    for (int k = 0; k < 4; ++k) put(out, i + static_cast<std::size_t>(k), static_cast<unsigned>(w[k]));
}

// Four neighbours of large means from pixel i, a multiple of 4.
[[gnu::always_inline]] inline void sampleLargeFour(const Frame& f, const float* gain, const float* offset, std::size_t i,
                                                    unsigned char* out) {
    __m128 mean = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(gain + i), _mm_set1_ps(f.photons)), _mm_set1_ps(f.dark));
    std::uint64_t h0 = mix64(f.noiseKey + (i >> 1)), h1 = mix64(f.noiseKey + (i >> 1) + 1);
    std::uint32_t b[4] = {static_cast<std::uint32_t>(h0), static_cast<std::uint32_t>(h0 >> 32),
                          static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h1 >> 32)};
    const float* t = f.normals;
    __m128 z = _mm_setr_ps(t[b[0] >> 16], t[b[1] >> 16], t[b[2] >> 16], t[b[3] >> 16]);
    __m128 readZ = _mm_setr_ps(t[b[0] & 0xFFFFu], t[b[1] & 0xFFFFu], t[b[2] & 0xFFFFu], t[b[3] & 0xFFFFu]);
    __m128 skew = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(z, z), _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f / 6.0f));
    __m128 e = _mm_add_ps(_mm_add_ps(mean, _mm_mul_ps(_mm_sqrt_ps(mean), z)), skew);
    readOutFour(f, _mm_add_ps(e, _mm_loadu_ps(offset + i)), readZ, i, out);
}

// 4 kQuads neighbours from pixel i, a multiple of 4, small means or large.
[[gnu::always_inline]] inline void sampleQuads(const Frame& f, const float* gain, const float* offset, std::size_t i,
                                                unsigned char* out) {
    const __m128 bound = _mm_set1_ps(static_cast<float>(kPoissonExactBelow));
    const float* t = f.normals;
    __m128 mean[kQuads], small[kQuads], readZ[kQuads], e[kQuads];
    int anySmall = 0;
    for (int q = 0; q < kQuads; ++q) {
        const std::size_t at = i + 4 * static_cast<std::size_t>(q);
        mean[q] = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(gain + at), _mm_set1_ps(f.photons)), _mm_set1_ps(f.dark));
        small[q] = _mm_cmplt_ps(mean[q], bound);
        const int lanes = _mm_movemask_ps(small[q]);
        anySmall |= lanes;
        alignas(16) std::uint32_t b[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(b), bitsFour(f.noiseKey, at));
        readZ[q] = _mm_setr_ps(t[b[0] & 0xFFFFu], t[b[1] & 0xFFFFu], t[b[2] & 0xFFFFu], t[b[3] & 0xFFFFu]);
        e[q] = _mm_setzero_ps();
        if (lanes == 0xF) continue;
        __m128 z = _mm_setr_ps(t[b[0] >> 16], t[b[1] >> 16], t[b[2] >> 16], t[b[3] >> 16]);
        __m128 skew = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(z, z), _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f / 6.0f));
        e[q] = _mm_add_ps(_mm_add_ps(mean[q], _mm_mul_ps(_mm_sqrt_ps(mean[q]), z)), skew);
    }
    if (anySmall) {
        // The large lanes' means count as 0 here: their counts are not used.
        __m128 smallMean[kQuads], counts[kQuads];
        __m128i bits[kQuads];
        for (int q = 0; q < kQuads; ++q) {
            smallMean[q] = _mm_and_ps(small[q], mean[q]);
            bits[q] = bitsFour(f.uniformKey, i + 4 * static_cast<std::size_t>(q));
        }
        poissonSmallQuads(f, smallMean, bits, counts);
        for (int q = 0; q < kQuads; ++q) e[q] = _mm_or_ps(_mm_and_ps(small[q], counts[q]), _mm_andnot_ps(small[q], e[q]));
    }
    for (int q = 0; q < kQuads; ++q) {
        const std::size_t at = i + 4 * static_cast<std::size_t>(q);
        readOutFour(f, _mm_add_ps(e[q], _mm_loadu_ps(offset + at)), readZ[q], at, out);
    }
}
#endif

}  // namespace

double photonsPerPixelPerSecond(const Module& m) {
    if (m.light.cap) return 0;
    double joulesPerPhoton = kPlanckTimesC / (m.light.wavelength_nm * 1e-9);
    return m.light.irradiance_w_per_m2 * m.pixel_area_um2 * 1e-12 / joulesPerPhoton;
}

namespace {
double nominalQe(const Module& m, int ch) {
    const auto& c = m.qe_curve;
    if (c.empty()) return m.qe[ch];
    const double w = m.light.wavelength_nm;
    if (w <= c.front().wavelength_nm) return c.front().qe[ch];
    if (w >= c.back().wavelength_nm) return c.back().qe[ch];
    std::size_t k = 1;
    while (c[k].wavelength_nm < w) ++k;
    const double f = (w - c[k - 1].wavelength_nm) / (c[k].wavelength_nm - c[k - 1].wavelength_nm);
    return c[k - 1].qe[ch] + f * (c[k].qe[ch] - c[k - 1].qe[ch]);
}

// The module as this unit: drawn again from the configuration each time, so
// a module read on top of this one does not vary twice.
Module withUnit(Module m) {
    m.unit = drawUnit(m);
    return m;
}
}  // namespace

double qeNow(const Module& m, int ch) {
    return std::min(1.0, nominalQe(m, ch) * m.unit.qe_factor[ch]);
}

double darkCurrentNow(const Module& m, double atReference) {
    return atReference * exp2Exact((m.temperature_c - m.dark_reference_c) / m.dark_doubling_c);
}

Model::Model(const Module& m) : m_(withUnit(m)), defects_(m_.physics ? placeDefects(m_) : std::vector<Defect>{}) {}

bool Model::active() const { return m_.physics && m_.scene != Scene::kPattern; }

double Model::psfSigma(double x, double y, int focus) const { return physics::psfSigma(m_, x, y, focus); }

void Model::makePatterns() {
    if (!prnu_.empty()) return;
    prnu_ = fixedPattern(m_.seed, kPrnuStream, m_.width, m_.height, m_.prnu_pixel_percent / 100,
                         m_.prnu_row_percent / 100, m_.prnu_col_percent / 100);
    dsnu_ = fixedPattern(m_.seed, kDsnuStream, m_.width, m_.height, m_.dsnu_pixel_e, m_.dsnu_row_e, m_.dsnu_col_e);
}

// Shading, blemishes, PRNU, quantum efficiency and the scene folded into
// one gain per pixel; DSNU into one offset. Built once per output size; a
// focus change redraws the chart's edges only.
void Model::prepare(const Readout& r) {
    // The gains hold the QE: a curve's changes with the wavelength.
    if (t_.width != r.width || t_.height != r.height ||
        (!m_.qe_curve.empty() && t_.wavelength_nm != m_.light.wavelength_nm))
        return buildTables(r);
    if (m_.scene == Scene::kSlantedEdge && t_.focus != r.focus_code) refocus(t_.focus, r.focus_code);
}

namespace {

// Far enough from an edge, in PSF sigmas, that the blurred wave is +-1 to
// within a float's precision (1 - Phi(6) = 1e-9).
constexpr float kEdgeReach = 6;
constexpr int kEdgeSteps = 1024;   // table entries per sigma
constexpr std::size_t kDistanceBuckets = 256;   // whole pixels to the nearest edge
constexpr int kBandRows = 16;

// Phi at j / kEdgeSteps for j up to kEdgeReach * kEdgeSteps, and one more:
// interpolated linearly, within 3e-8 of Phi.
const float* edgeTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<std::size_t>(kEdgeReach) * kEdgeSteps + 2);
        for (std::size_t j = 0; j < t.size(); ++j) t[j] = static_cast<float>(normalCdf(static_cast<double>(j) / kEdgeSteps));
        return t;
    }();
    return table.data();
}

// 2 Phi(x) - 1, exactly +-1 from kEdgeReach on.
inline float blurredWave(float x) {
    float a = std::fabs(x) * kEdgeSteps;
    if (!(a < kEdgeReach * kEdgeSteps)) return x < 0 ? -1.0f : 1.0f;
    const float* t = edgeTable();
    int j = static_cast<int>(a);
    float p = t[j] + (a - static_cast<float>(j)) * (t[j + 1] - t[j]);
    float w = 2 * p - 1;
    return x < 0 ? -w : w;
}

// The chart's gain at one pixel near an edge.
inline float chartGain(float lensGain, float eu, float ev, float spread, float defocus2, float dark) {
    float invSigma = 1.0f / std::sqrt(std::max(spread + defocus2, 1e-4f));
    float checker = 0.5f * (1 + blurredWave(eu * invSigma) * blurredWave(ev * invSigma));
    return lensGain * (dark + (1 - dark) * checker);
}

#if defined(__SSE2__)
// blurredWave() of four lanes, operation for operation.
[[gnu::always_inline]] inline __m128 blurredWaveFour(__m128 x) {
    const __m128 sign = _mm_set1_ps(-0.0f), one = _mm_set1_ps(1.0f);
    const __m128 reach = _mm_set1_ps(kEdgeReach * kEdgeSteps);
    __m128 a = _mm_mul_ps(_mm_andnot_ps(sign, x), _mm_set1_ps(static_cast<float>(kEdgeSteps)));
    __m128 inside = _mm_cmplt_ps(a, reach);
    a = _mm_and_ps(inside, a);   // lanes beyond the reach look up entry 0, unused
    __m128i j = _mm_cvttps_epi32(a);
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
    const float* t = edgeTable();
    __m128 low = _mm_setr_ps(t[at[0]], t[at[1]], t[at[2]], t[at[3]]);
    __m128 high = _mm_setr_ps(t[at[0] + 1], t[at[1] + 1], t[at[2] + 1], t[at[3] + 1]);
    __m128 p = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(a, _mm_cvtepi32_ps(j)), _mm_sub_ps(high, low)));
    __m128 w = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), p), one);
    w = _mm_or_ps(_mm_and_ps(inside, w), _mm_andnot_ps(inside, one));
    return _mm_or_ps(w, _mm_and_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), sign));
}
#endif

float leastOf(const std::vector<float>& v) { return v.empty() ? 0.0f : *std::min_element(v.begin(), v.end()); }

}  // namespace

void Model::drawEdges(std::size_t from, std::size_t to, float defocus2) {
    const Tables::Edges& e = t_.edges;
    const float dark = static_cast<float>(m_.chart.dark_fraction);
    float* gain = t_.gain.data();
    std::size_t k = from;
#if defined(__SSE2__)
    const __m128 d2 = _mm_set1_ps(defocus2), least = _mm_set1_ps(1e-4f), one = _mm_set1_ps(1.0f);
    const __m128 darkFour = _mm_set1_ps(dark), lightFour = _mm_set1_ps(1 - dark), half = _mm_set1_ps(0.5f);
    for (; k + 4 <= to; k += 4) {
        __m128 invSigma = _mm_div_ps(one, _mm_sqrt_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(&e.spread[k]), d2), least)));
        __m128 wu = blurredWaveFour(_mm_mul_ps(_mm_loadu_ps(&e.edgeU[k]), invSigma));
        __m128 wv = blurredWaveFour(_mm_mul_ps(_mm_loadu_ps(&e.edgeV[k]), invSigma));
        __m128 checker = _mm_mul_ps(half, _mm_add_ps(one, _mm_mul_ps(wu, wv)));
        __m128 g = _mm_mul_ps(_mm_loadu_ps(&e.lensGain[k]), _mm_add_ps(darkFour, _mm_mul_ps(lightFour, checker)));
        alignas(16) float out[4];
        _mm_store_ps(out, g);
        for (int q = 0; q < 4; ++q) gain[e.index[k + static_cast<std::size_t>(q)]] = out[q];
    }
#endif
    for (; k < to; ++k) gain[e.index[k]] = chartGain(e.lensGain[k], e.edgeU[k], e.edgeV[k], e.spread[k], defocus2, dark);
}

void Model::buildTables(const Readout& r) {
    const bool chart = m_.scene == Scene::kSlantedEdge;
    normalTable();   // built once, at the first table
    makePatterns();
    std::size_t n = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    t_ = Tables{};
    t_.wavelength_nm = m_.light.wavelength_nm;
    double qe[4];
    for (int c = 0; c < 4; ++c) qe[c] = qeNow(m_, c);
    t_.gain.assign(n, 0);
    t_.offset.assign(n, 0);
    std::vector<std::uint8_t> bucket(chart ? n : 0);
    struct Pixel {
        float lensGain, edgeU, edgeV, spread;
    };
    std::vector<Pixel> pixels(chart ? n : 0);
    Chart scene(m_);
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x);
            bool inArray = x < m_.width && y < m_.height;
            std::size_t a = inArray ? static_cast<std::size_t>(y) * static_cast<std::size_t>(m_.width) + static_cast<std::size_t>(x) : 0;
            int ch = channelAt(x, y);
            double g = qe[ch] * shading(m_, x, y, ch) * blemishFactor(m_, x, y);
            if (inArray) g *= 1 + prnu_[a];
            t_.gain[i] = static_cast<float>(g);
            t_.offset[i] = inArray ? dsnu_[a] : 0.0f;
            if (!chart) continue;
            double eu, ev;
            scene.edges(x, y, eu, ev);
            double s = psfSigma(x, y, m_.bestFocus());
            pixels[i] = {static_cast<float>(g), static_cast<float>(eu), static_cast<float>(ev), static_cast<float>(s * s)};
            double closest = std::min(std::fabs(eu), std::fabs(ev));
            bucket[i] = static_cast<std::uint8_t>(std::min<double>(closest, kDistanceBuckets - 1));
        }
    }
    if (chart) {
        // A counting sort per band of rows: each bucket's pixels in index order.
        const std::size_t bands = (static_cast<std::size_t>(r.height) + kBandRows - 1) / kBandRows;
        const std::size_t perBand = static_cast<std::size_t>(kBandRows) * static_cast<std::size_t>(r.width);
        std::vector<std::size_t> count(bands * kDistanceBuckets, 0);
        for (std::size_t i = 0; i < n; ++i) ++count[i / perBand * kDistanceBuckets + bucket[i]];
        t_.nearEnd.assign(bands * kDistanceBuckets, 0);
        std::vector<std::size_t> next(bands * kDistanceBuckets, 0);
        std::size_t end = 0;
        for (std::size_t k = 0; k < count.size(); ++k) {
            next[k] = end;
            t_.nearEnd[k] = end += count[k];
        }
        Tables::Edges& e = t_.edges;
        for (auto* v : {&e.lensGain, &e.edgeU, &e.edgeV, &e.spread}) v->resize(n);
        e.index.resize(n);
        float leastLens = pixels.empty() ? 0.0f : pixels[0].lensGain;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t k = next[i / perBand * kDistanceBuckets + bucket[i]]++;
            e.index[k] = static_cast<std::uint32_t>(i);
            e.lensGain[k] = pixels[i].lensGain;
            e.edgeU[k] = pixels[i].edgeU;
            e.edgeV[k] = pixels[i].edgeV;
            e.spread[k] = pixels[i].spread;
            t_.widestSpread = std::max(t_.widestSpread, pixels[i].spread);
            leastLens = std::min(leastLens, pixels[i].lensGain);
        }
        float defocus = static_cast<float>(m_.psf.sigma_per_code * (r.focus_code - m_.bestFocus()));
        drawEdges(0, n, defocus * defocus);
        // A bound that holds at every focus (the chart is never below its
        // dark fraction); a low bound only takes the general path.
        t_.leastGain = leastLens * static_cast<float>(m_.chart.dark_fraction) * (1 - 1e-6f);
    } else {
        t_.leastGain = leastOf(t_.gain);
    }
    t_.width = r.width;
    t_.height = r.height;
    t_.focus = r.focus_code;
}

// Only pixels within kEdgeReach sigmas of an edge, at the old focus or the
// new, change: farther out both waves are +-1 whatever the PSF.
void Model::refocus(int from, int to) {
    auto defocus = [&](int code) { return static_cast<float>(m_.psf.sigma_per_code * (code - m_.bestFocus())); };
    float d = defocus(to), widest = std::max(std::fabs(defocus(from)), std::fabs(d));
    float reach = kEdgeReach * std::sqrt(t_.widestSpread + widest * widest);
    std::size_t buckets = std::min<std::size_t>(kDistanceBuckets, static_cast<std::size_t>(reach) + 1);
    for (std::size_t band = 0, start = 0; band * kDistanceBuckets < t_.nearEnd.size(); ++band) {
        drawEdges(start, t_.nearEnd[band * kDistanceBuckets + buckets - 1], d * d);
        start = t_.nearEnd[band * kDistanceBuckets + kDistanceBuckets - 1];
    }
    t_.focus = to;
}

void Model::render(unsigned char* out, const Readout& r, unsigned counter) {
    prepare(r);
    const Frame f = frameOf(m_, r, counter);
    const std::size_t n = t_.gain.size();
    const float* gain = t_.gain.data();
    const float* offset = t_.offset.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Means grow with the gain: the least one says whether any is small.
    if (t_.leastGain * f.photons + f.dark >= static_cast<float>(kPoissonExactBelow))
        for (; i + 3 < n; i += 4) sampleLargeFour(f, gain, offset, i, out);
    else
        for (; i + 4 * kQuads <= n; i += 4 * kQuads) sampleQuads(f, gain, offset, i, out);
#endif
    for (; i < n; ++i) put(out, i, sample(f, gain[i] * f.photons + f.dark, offset[i], i));
    renderDefects(out, f);
}

// Defect pixels drawn again with their own means, from the same noise.
void Model::renderDefects(unsigned char* out, const Frame& f) const {
    for (const Defect& d : defects_) {
        for (int y = d.y; y < d.y + d.height && y < t_.height; ++y) {
            for (int x = d.x; x < d.x + d.width && x < t_.width; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(t_.width) + static_cast<std::size_t>(x);
                unsigned v = static_cast<unsigned>(d.value_dn);
                if (d.kind == Defect::kHot)
                    v = sample(f, t_.gain[i] * f.photons + f.hotDark, t_.offset[i], i);
                else if (d.kind != Defect::kStuck)
                    v = sample(f, 0, t_.offset[i], i);
                put(out, i, v);
            }
        }
    }
}

}  // namespace zorvsim::physics
