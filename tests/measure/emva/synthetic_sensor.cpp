/*
 * Simulates raw frames whose noise and fixed-pattern figures are known in advance, so that
 * measured values can be held against them. The constructor builds offset and gain patterns for
 * each colour channel, normalised so that their spreads equal the requested ones instead of merely
 * approaching them, and lays them over the mosaic. A frame then turns photons into electrons, adds
 * noise, clips and rounds to digital numbers. Patterns and noise draw from one seeded generator,
 * so repeating a frame needs the same seed and the same calls before it.
 */
#include "synthetic_sensor.h"

#include <algorithm>
#include <cmath>

namespace zorv::measure::emva::testing {

namespace {

using Vector = std::vector<double>;

double dot(const Vector& a, const Vector& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// v with its mean and its projections on `against` removed, scaled to a
// population variance of `variance`.
void shape(Vector& v, const std::vector<const Vector*>& against, double variance) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double& x : v) x -= mean;
    // One pass is enough because the earlier vectors are orthogonal to each other: each went
    // through this function against those before it.
    for (const Vector* a : against) {
        const double f = dot(v, *a) / dot(*a, *a);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= f * (*a)[i];
    }
    const double scale = variance > 0 ? std::sqrt(variance * static_cast<double>(v.size()) / dot(v, v)) : 0.0;
    for (double& x : v) x *= scale;
}

// Each pattern of a channel plane: rows, columns, and a pixel part that
// looks like independent pixels whose row and column means spread exactly
// as much as independent pixels' would on average.
struct PlanePattern {
    Vector rows, columns, pixelRows, pixelColumns, pixels;
};

class PatternMaker {
public:
    PatternMaker(int width, int height, std::mt19937_64& random) : n_(width), m_(height), random_(random) {}

    // Called twice on one maker, for offsets and then gains, so the two are orthogonal and their
    // squared spreads add without cross terms.
    PlanePattern make(double pixel, double row, double column) {
        PlanePattern p;
        p.rows = fresh(m_);
        shape(p.rows, pointers(rows_), row * row);
        // Stored only after shaping, or the pattern would be projected on itself and vanish.
        rows_.push_back(p.rows);
        p.columns = fresh(n_);
        shape(p.columns, pointers(columns_), column * column);
        columns_.push_back(p.columns);
        p.pixelRows = fresh(m_);
        // The mean of n_ independent pixels has the variance pixel² / n_. With pixel 4 on a 128 x
        // 96 plane, rows get 16 / 128 = 0.125, columns 16 / 96 = 0.167 and the pixel part the
        // remaining 15.708.
        shape(p.pixelRows, pointers(rows_), pixel * pixel / n_);
        rows_.push_back(p.pixelRows);
        p.pixelColumns = fresh(n_);
        shape(p.pixelColumns, pointers(columns_), pixel * pixel / m_);
        columns_.push_back(p.pixelColumns);
        p.pixels = doubleCentred();
        shape(p.pixels, pointers(pixels_), pixel * pixel * (1.0 - 1.0 / m_ - 1.0 / n_));
        pixels_.push_back(p.pixels);
        return p;
    }

    double at(const PlanePattern& p, int x, int y) const {
        return p.rows[y] + p.columns[x] + p.pixelRows[y] + p.pixelColumns[x] + p.pixels[y * n_ + x];
    }

private:
    Vector fresh(int size) {
        std::normal_distribution<double> normal;
        Vector v(static_cast<std::size_t>(size));
        for (double& x : v) x = normal(random_);
        return v;
    }
    // The column pass leaves the row means at zero, because after the row pass the column means
    // themselves average to zero.
    Vector doubleCentred() {
        Vector v = fresh(m_ * n_);
        for (int pass = 0; pass < 2; ++pass) {
            const bool byRow = pass == 0;
            for (int i = 0; i < (byRow ? m_ : n_); ++i) {
                double mean = 0;
                for (int j = 0; j < (byRow ? n_ : m_); ++j) mean += v[byRow ? i * n_ + j : j * n_ + i];
                mean /= byRow ? n_ : m_;
                for (int j = 0; j < (byRow ? n_ : m_); ++j) v[byRow ? i * n_ + j : j * n_ + i] -= mean;
            }
        }
        return v;
    }
    static std::vector<const Vector*> pointers(const std::vector<Vector>& v) {
        std::vector<const Vector*> p;
        for (const Vector& x : v) p.push_back(&x);
        return p;
    }

    int n_, m_;
    std::mt19937_64& random_;
    std::vector<Vector> rows_, columns_, pixels_;  // made so far: the next is orthogonal to them
};

}  // namespace

double Truth::dsnuE() const { return std::sqrt(dsnuPixelE * dsnuPixelE + dsnuRowE * dsnuRowE + dsnuColE * dsnuColE); }

double Truth::prnuPercent() const {
    return 100 * std::sqrt(prnuPixel * prnuPixel + prnuRow * prnuRow + prnuCol * prnuCol);
}

SyntheticSensor::SyntheticSensor(const Truth& truth) : truth_(truth), random_(truth.seed) {
    const std::size_t size = static_cast<std::size_t>(truth.width) * static_cast<std::size_t>(truth.height);
    offsetE_.resize(size);
    gain_.resize(size);
    eta_.resize(size);
    const int scale = truth.cfa == Cfa::Mono ? 1 : 2;
    const int pw = truth.width / scale, ph = truth.height / scale;
    for (int c = 0; c < channelCount(truth.cfa); ++c) {
        PatternMaker maker(pw, ph, random_);
        const PlanePattern offset = maker.make(truth.dsnuPixelE, truth.dsnuRowE, truth.dsnuColE);
        const PlanePattern gain = maker.make(truth.prnuPixel, truth.prnuRow, truth.prnuCol);
        int x0 = 0, y0 = 0;
        channelOrigin(truth.cfa, c, x0, y0);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // In a Bayer mosaic, plane position (3, 2) of a channel with origin (1, 0) lands
                // at column 7, row 4.
                const std::size_t i = static_cast<std::size_t>(y * scale + y0) * truth.width + (x * scale + x0);
                offsetE_[i] = maker.at(offset, x, y);
                gain_[i] = 1.0 + maker.at(gain, x, y);
                eta_[i] = truth.eta[c];
            }
    }
}

double SyntheticSensor::normal() {
    // Box-Muller on the generator's own bits: the same numbers on every
    // platform. Each draw gives two; the second waits for the next call.
    if (spare_) {
        spare_ = false;
        return second_;
    }
    // Adding 1 keeps u1 in (0, 1], so the logarithm never meets 0 and r stays below 8.6.
    const double u1 = (static_cast<double>(random_() >> 11) + 1.0) * 0x1.0p-53;
    const double u2 = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    const double r = std::sqrt(-2.0 * std::log(u1)), angle = 6.283185307179586 * u2;
    second_ = r * std::sin(angle);
    spare_ = true;
    return r * std::cos(angle);
}

std::vector<std::uint16_t> SyntheticSensor::frame(double photons, double exposureS) {
    std::vector<std::uint16_t> f(offsetE_.size());
    const double dark = truth_.darkCurrentEPerS * exposureS;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Gain scales the photo-electrons but not the dark signal. The mean must not be negative,
        // as its root is the shot noise.
        const double mean = eta_[i] * photons * gain_[i] + dark;
        double e = mean + std::sqrt(mean) * normal() + offsetE_[i];  // shot noise as its Gaussian limit
        // The well clips before read noise is added, so full pixels still vary from frame to
        // frame.
        if (truth_.fullWellE > 0) e = std::min(e, truth_.fullWellE);
        const double dn = std::round(truth_.k * (e + truth_.readNoiseE * normal()) + truth_.blackDn);
        // Clamped while still a double, since converting a value beyond 16 bits is undefined;
        // maxDn() must fit them too.
        f[i] = static_cast<std::uint16_t>(std::clamp(dn, 0.0, truth_.maxDn()));
    }
    return f;
}

}  // namespace zorv::measure::emva::testing
