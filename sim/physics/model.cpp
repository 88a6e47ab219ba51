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

namespace {

constexpr double kPlanckTimesC = 6.62607015e-34 * 299792458.0;  // J m
constexpr std::uint64_t kPrnuStream = 0x1000, kDsnuStream = 0x2000;
constexpr std::uint64_t kFrameStream = 0x100000000ull;

// The per-frame constants of the pixel formula.
struct Frame {
    double photons = 0;      // incident photons per pixel in the exposure
    double dark = 0;         // dark electrons per pixel in the exposure
    double hotDark = 0;      // the same for hot pixels
    double kg = 0;           // DN per electron at the analogue gain
    double black = 0, maxDn = 0, fullWell = 0, perFullWell = 0, readNoise = 0, nonlinearity = 0;
    const float* normals = normalTable();
};

// e^-mean of the last small mean: neighbours in a dark frame share theirs.
struct ExpCache {
    double mean = -1, value = 0;
};

Frame frameOf(const Module& m, const Readout& r) {
    Frame f;
    double t = r.exposureSeconds();
    f.photons = photonsPerPixelPerSecond(m) * t;
    f.dark = darkCurrentNow(m, m.dark_current_e_per_s) * t;
    f.hotDark = darkCurrentNow(m, m.hot_dark_current_e_per_s) * t;
    f.kg = m.k_dn_per_e * r.analog_gain;
    f.black = r.black_level_dn;
    f.maxDn = (1 << m.adc_bits) - 1;
    f.fullWell = m.full_well_e;
    f.perFullWell = 1 / m.full_well_e;
    f.readNoise = m.read_noise_e;
    f.nonlinearity = m.nonlinearity;
    return f;
}

// Electrons collected: Poisson counts of light and dark together (a sum of
// Poisson counts is one), then the fixed offset.
[[gnu::always_inline]] inline double electrons(const Frame& f, ExpCache& cache, double mean, std::uint64_t h) {
    if (mean >= kPoissonExactBelow) return poissonNormal(mean, std::sqrt(mean), f.normals[(h >> 16) & 0xFFFFu]);
    if (mean <= 0) return 0;
    if (mean != cache.mean) {
        cache.mean = mean;
        cache.value = expExact(-mean);
    }
    return poissonInvert(mean, cache.value, h);
}

// One sample: full-well clip, nonlinearity, read noise, gain, black level,
// rounding and the ADC's range.
[[gnu::always_inline]] inline unsigned sample(const Frame& f, ExpCache& cache, double mean, double offset,
                                               std::uint64_t h) {
    double e = electrons(f, cache, mean, h) + offset;
    if (e > f.fullWell) e = f.fullWell;
    if (f.nonlinearity > 0 && e > 0) {
        double s = e * f.perFullWell;
        e *= 1 - f.nonlinearity * s * s;
    }
    double v = f.kg * (e + f.readNoise * f.normals[h & 0xFFFFu]) + f.black + 0.5;
    if (v <= 0) return 0;
    if (v >= f.maxDn) return static_cast<unsigned>(f.maxDn);
    return static_cast<unsigned>(v);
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
// Two neighbours at a time: lane by lane the IEEE operations of sample(),
// in its order, so the same bits twice as fast. False, writing nothing,
// when either needs the small-mean path.
[[gnu::always_inline]] inline bool samplePair(const Frame& f, const float* gain, const float* offset,
                                               std::size_t i, std::uint64_t key, unsigned char* out) {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1);
    __m128d mean = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_setr_ps(gain[i], gain[i + 1], 0, 0)), _mm_set1_pd(f.photons)),
                              _mm_set1_pd(f.dark));
    if (_mm_movemask_pd(_mm_cmplt_pd(mean, _mm_set1_pd(kPoissonExactBelow))) != 0) return false;
    std::uint64_t h0 = mix64(key + i), h1 = mix64(key + i + 1);
    const float* t = f.normals;
    __m128d z1 = _mm_setr_pd(t[(h0 >> 16) & 0xFFFFu], t[(h1 >> 16) & 0xFFFFu]);
    __m128d z2 = _mm_setr_pd(t[h0 & 0xFFFFu], t[h1 & 0xFFFFu]);
    __m128d skew = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(z1, z1), one), _mm_set1_pd(1.0 / 6.0));
    __m128d e = _mm_add_pd(_mm_add_pd(mean, _mm_mul_pd(_mm_sqrt_pd(mean), z1)), skew);
    e = _mm_add_pd(e, _mm_cvtps_pd(_mm_setr_ps(offset[i], offset[i + 1], 0, 0)));
    e = _mm_min_pd(e, _mm_set1_pd(f.fullWell));
    if (f.nonlinearity > 0) {
        __m128d s = _mm_mul_pd(e, _mm_set1_pd(f.perFullWell));
        __m128d factor = _mm_sub_pd(one, _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(f.nonlinearity), s), s));
        __m128d positive = _mm_cmpgt_pd(e, zero);
        e = _mm_mul_pd(e, _mm_or_pd(_mm_and_pd(positive, factor), _mm_andnot_pd(positive, one)));
    }
    __m128d v = _mm_mul_pd(_mm_set1_pd(f.kg), _mm_add_pd(e, _mm_mul_pd(_mm_set1_pd(f.readNoise), z2)));
    v = _mm_add_pd(_mm_add_pd(v, _mm_set1_pd(f.black)), _mm_set1_pd(0.5));
    __m128i words = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, zero), _mm_set1_pd(f.maxDn)));
    put(out, i, static_cast<unsigned>(_mm_cvtsi128_si32(words)));
    put(out, i + 1, static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(words, 4))));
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
    const Frame f = frameOf(m_, r);
    ExpCache cache;
    const std::uint64_t key = streamKey(m_.seed, kFrameStream + counter);
    const std::size_t n = t_.gain.size();
    const float* gain = t_.gain.data();
    const float* offset = t_.offset.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 1 < n; i += 2) {
        if (samplePair(f, gain, offset, i, key, out)) continue;
        for (std::size_t j = i; j < i + 2; ++j)
            put(out, j, sample(f, cache, gain[j] * f.photons + f.dark, offset[j], mix64(key + j)));
    }
#endif
    for (; i < n; ++i) put(out, i, sample(f, cache, gain[i] * f.photons + f.dark, offset[i], mix64(key + i)));
    renderDefects(out, r, key);
}

// Defect pixels drawn again with their own means, from the same hash.
void Model::renderDefects(unsigned char* out, const Readout& r, std::uint64_t key) const {
    const Frame f = frameOf(m_, r);
    ExpCache cache;
    for (const Defect& d : defects_) {
        for (int y = d.y; y < d.y + d.height && y < r.height; ++y) {
            for (int x = d.x; x < d.x + d.width && x < r.width; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x);
                unsigned v = static_cast<unsigned>(d.value_dn);
                if (d.kind == Defect::kHot)
                    v = sample(f, cache, t_.gain[i] * f.photons + f.hotDark, t_.offset[i], mix64(key + i));
                else if (d.kind != Defect::kStuck)
                    v = sample(f, cache, 0, t_.offset[i], mix64(key + i));
                put(out, i, v);
            }
        }
    }
}

}  // namespace zorvsim::physics
