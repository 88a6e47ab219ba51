#include "sim/physics/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/physics/defects.h"
#include "sim/physics/exact.h"
#include "sim/physics/optics.h"
#include "sim/physics/patterns.h"
#include "sim/physics/random.h"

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
};

namespace {

constexpr double kPlanckTimesC = 6.62607015e-34 * 299792458.0;  // J m
constexpr std::uint64_t kPrnuStream = 0x1000, kDsnuStream = 0x2000;
constexpr std::uint64_t kFrameStream = 0x100000000ull, kUniformStream = 0x200000000ull;

// e^-mean of the last small mean: neighbours in a dark frame share theirs.
struct ExpCache {
    double mean = -1, value = 0;
};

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
    return f;
}

// 32 noise bits of pixel i: bits 16..31 index the Poisson variate, 0..15
// the read noise. Pixels 2k and 2k + 1 share one hash.
inline std::uint32_t noiseBits(const Frame& f, std::size_t i) {
    std::uint64_t h = mix64(f.noiseKey + (i >> 1));
    return static_cast<std::uint32_t>((i & 1) ? h >> 32 : h);
}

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
[[gnu::always_inline]] inline unsigned sample(const Frame& f, ExpCache& cache, float mean, float offset,
                                               std::size_t i) {
    std::uint32_t bits = noiseBits(f, i);
    float readZ = f.normals[bits & 0xFFFFu];
    if (mean >= static_cast<float>(kPoissonExactBelow)) {
        float z = f.normals[bits >> 16];
        float e = mean + std::sqrt(mean) * z + (z * z - 1.0f) * (1.0f / 6.0f);
        return readOut(f, e + offset, readZ);
    }
    double count = 0;
    if (mean > 0) {
        if (mean != cache.mean) {
            cache.mean = mean;
            cache.value = expExact(-static_cast<double>(mean));
        }
        count = poissonInvert(mean, cache.value, mix64(f.uniformKey + i));
    }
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
// Four neighbours (i a multiple of 4) at a time: lane by lane the IEEE
// operations of sample() in its order, so the same bits. False, writing
// nothing, when any needs the small-mean path.
[[gnu::always_inline]] inline bool sampleFour(const Frame& f, const float* gain, const float* offset, std::size_t i,
                                               unsigned char* out) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 mean = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(gain + i), _mm_set1_ps(f.photons)), _mm_set1_ps(f.dark));
    if (_mm_movemask_ps(_mm_cmplt_ps(mean, _mm_set1_ps(static_cast<float>(kPoissonExactBelow)))) != 0) return false;
    std::uint64_t h0 = mix64(f.noiseKey + (i >> 1)), h1 = mix64(f.noiseKey + (i >> 1) + 1);
    std::uint32_t b[4] = {static_cast<std::uint32_t>(h0), static_cast<std::uint32_t>(h0 >> 32),
                          static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h1 >> 32)};
    const float* t = f.normals;
    __m128 z = _mm_setr_ps(t[b[0] >> 16], t[b[1] >> 16], t[b[2] >> 16], t[b[3] >> 16]);
    __m128 readZ = _mm_setr_ps(t[b[0] & 0xFFFFu], t[b[1] & 0xFFFFu], t[b[2] & 0xFFFFu], t[b[3] & 0xFFFFu]);
    __m128 skew = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(z, z), one), _mm_set1_ps(1.0f / 6.0f));
    __m128 e = _mm_add_ps(_mm_add_ps(mean, _mm_mul_ps(_mm_sqrt_ps(mean), z)), skew);
    e = _mm_min_ps(_mm_add_ps(e, _mm_loadu_ps(offset + i)), _mm_set1_ps(f.fullWell));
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
    return true;
}
#endif

}  // namespace

double photonsPerPixelPerSecond(const Module& m) {
    if (m.light.cap) return 0;
    double joulesPerPhoton = kPlanckTimesC / (m.light.wavelength_nm * 1e-9);
    return m.light.irradiance_w_per_m2 * m.pixel_area_um2 * 1e-12 / joulesPerPhoton;
}

double darkCurrentNow(const Module& m, double atReference) {
    return atReference * exp2Exact((m.temperature_c - m.dark_reference_c) / m.dark_doubling_c);
}

Model::Model(const Module& m) : m_(m), defects_(m.physics ? placeDefects(m) : std::vector<Defect>{}) {}

bool Model::active() const { return m_.physics && m_.scene != Scene::kPattern; }

double Model::psfSigma(double x, double y, int focus) const { return physics::psfSigma(m_, x, y, focus); }

void Model::makePatterns() {
    if (!prnu_.empty()) return;
    prnu_ = fixedPattern(m_.seed, kPrnuStream, m_.width, m_.height, m_.prnu_pixel_percent / 100,
                         m_.prnu_row_percent / 100, m_.prnu_col_percent / 100);
    dsnu_ = fixedPattern(m_.seed, kDsnuStream, m_.width, m_.height, m_.dsnu_pixel_e, m_.dsnu_row_e, m_.dsnu_col_e);
}

// Shading, blemishes, PRNU, quantum efficiency and the scene folded into
// one gain per pixel; DSNU into one offset. Built once per output size and
// (for the chart) focus position.
void Model::prepare(const Readout& r) {
    bool chart = m_.scene == Scene::kSlantedEdge;
    if (t_.width == r.width && t_.height == r.height && (!chart || t_.focus == r.focus_code)) return;
    normalTable();   // built once, at the first table
    makePatterns();
    std::size_t n = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    t_.gain.assign(n, 0);
    t_.offset.assign(n, 0);
    Chart scene(m_);
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x);
            bool inArray = x < m_.width && y < m_.height;
            std::size_t a = inArray ? static_cast<std::size_t>(y) * static_cast<std::size_t>(m_.width) + static_cast<std::size_t>(x) : 0;
            int ch = channelAt(x, y);
            double g = m_.qe[ch] * shading(m_, x, y, ch) * blemishFactor(m_, x, y);
            if (inArray) g *= 1 + prnu_[a];
            if (chart) g *= scene.value(x, y, psfSigma(x, y, r.focus_code));
            t_.gain[i] = static_cast<float>(g);
            t_.offset[i] = inArray ? dsnu_[a] : 0.0f;
        }
    }
    t_.width = r.width;
    t_.height = r.height;
    t_.focus = r.focus_code;
}

void Model::render(unsigned char* out, const Readout& r, unsigned counter) {
    prepare(r);
    const Frame f = frameOf(m_, r, counter);
    ExpCache cache;
    const std::size_t n = t_.gain.size();
    const float* gain = t_.gain.data();
    const float* offset = t_.offset.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 3 < n; i += 4) {
        if (sampleFour(f, gain, offset, i, out)) continue;
        for (std::size_t j = i; j < i + 4; ++j) put(out, j, sample(f, cache, gain[j] * f.photons + f.dark, offset[j], j));
    }
#endif
    for (; i < n; ++i) put(out, i, sample(f, cache, gain[i] * f.photons + f.dark, offset[i], i));
    renderDefects(out, f);
}

// Defect pixels drawn again with their own means, from the same noise.
void Model::renderDefects(unsigned char* out, const Frame& f) const {
    ExpCache cache;
    for (const Defect& d : defects_) {
        for (int y = d.y; y < d.y + d.height && y < t_.height; ++y) {
            for (int x = d.x; x < d.x + d.width && x < t_.width; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(t_.width) + static_cast<std::size_t>(x);
                unsigned v = static_cast<unsigned>(d.value_dn);
                if (d.kind == Defect::kHot)
                    v = sample(f, cache, t_.gain[i] * f.photons + f.hotDark, t_.offset[i], i);
                else if (d.kind != Defect::kStuck)
                    v = sample(f, cache, 0, t_.offset[i], i);
                put(out, i, v);
            }
        }
    }
}

}  // namespace zorvsim::physics
