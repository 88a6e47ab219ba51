/*
 * Turns integer or floating-point images into plot data: histograms with a normal curve, 5x5
 * high-pass residues, amplitude spectra, per-column and per-row profiles, and a spectrum's noise
 * level. The histogram overloads share one routine, which picks a counting method by the range of
 * the values. A spectrum comes in two stages: spectrogramPower sums raw line powers, with scratch
 * buffers of its own in each call, and spectrumOf scales and roots them. Sums over separate line
 * ranges can therefore be added between the stages, provided that each part removed the same image
 * mean.
 */
#include "emva/plots.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "emva/fft.h"

namespace zorv::measure::emva {

namespace {

constexpr std::int64_t kMaxBins = 256;
constexpr double kPi = 3.14159265358979323846;

// Power spectra of real sequences, two at a time through one complex
// transform, four such pairs at once through the transform's lanes.
class PowerSum {
public:
    static constexpr std::size_t kLines = 2 * FftLanes::kCount;

    // Holds the transform by reference, so `fft` must outlive this object. A real line's spectrum
    // mirrors itself, so size / 2 + 1 powers suffice: 5 for a length of 8.
    explicit PowerSum(const Fft& fft) : fft_(fft), in_(fft.size()), out_(fft.size()), power_(fft.size() / 2 + 1, 0.0) {}

    // Adds the powers of `count` lines (up to kLines), `offset` removed.
    void add(const double* const* lines, std::size_t count, double offset) {
        fill(lines, count, offset);
        fft_.transform(in_.data(), out_.data());
        // Rounds up, so an odd last line still gets a pair: 5 lines make 3 pairs.
        const std::size_t n = fft_.size(), pairs = (count + 1) / 2;
        const bool lastSingle = count % 2 == 1;
        // Per frequency, the pairs in line order: the sums of one pair at a time.
        for (std::size_t k = 0; k < power_.size(); ++k) {
            const FftLanes& z = out_[k];
            // Frequency 0 is its own mirror; n - 0 would read one past the end.
            const FftLanes& mirror = out_[k == 0 ? 0 : n - k];
            double sum = power_[k];
            for (std::size_t l = 0; l < pairs; ++l) {
                // x = (z + conj(z')) / 2, y = (z - conj(z')) / 2 (times i): the two lines' transforms.
                const double xr = (z.re[l] + mirror.re[l]) * 0.5, xi = (z.im[l] - mirror.im[l]) * 0.5;
                // These are the parts of i times the second line's transform. The factor i only
                // turns the phase, so the squared magnitude needs no correction. At k = 0 with
                // line sums 3 and 4, z and its mirror are both 3 + 4i: xr = 3, xi = 0, yr = 0, yi
                // = 4, and 9 + 16 is added.
                const double yr = (z.re[l] - mirror.re[l]) * 0.5, yi = (z.im[l] + mirror.im[l]) * 0.5;
                // The missing partner of an odd last line was fed zeros, so its power is zero but
                // for rounding; it is dropped to keep that residue out of the sum.
                const double second = lastSingle && l + 1 == pairs ? 0.0 : yr * yr + yi * yi;
                sum += (xr * xr + xi * xi) + second;
            }
            power_[k] = sum;
        }
    }
    const std::vector<double>& power() const { return power_; }

private:
    // The lanes' inputs: line 2l the real part of lane l, line 2l + 1 its imaginary part.
    void fill(const double* const* lines, std::size_t count, double offset) {
        const std::size_t n = fft_.size();
        // A full group needs no test per sample; the general loop below handles the short ones.
        if (count == kLines) {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t l = 0; l < FftLanes::kCount; ++l) {
                    in_[j].re[l] = lines[2 * l][j] - offset;
                    in_[j].im[l] = lines[2 * l + 1][j] - offset;
                }
            return;
        }
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < FftLanes::kCount; ++l) {
                // The test must come before the read: spectrogramPower leaves the pointers past
                // `count` unset.
                in_[j].re[l] = 2 * l < count ? lines[2 * l][j] - offset : 0.0;
                in_[j].im[l] = 2 * l + 1 < count ? lines[2 * l + 1][j] - offset : 0.0;
            }
    }

    const Fft& fft_;
    std::vector<FftLanes> in_, out_;
    std::vector<double> power_;
};

}  // namespace

namespace {

// Ranges up to this are counted value by value first, then grouped in bins.
constexpr std::int64_t kDenseRange = 1 << 22;

// Ranges up to this are counted in four interleaved tables, so that a run
// of equal values does not wait on its own count.
constexpr std::int64_t kInterleavedRange = 1 << 16;

// Counts each value of a narrow range, then sums those counts per bin; the
// moments of the offsets from zmin come exactly from the counts.
template <typename T>
void countDense(const T* z, std::size_t size, std::int64_t zmin, std::int64_t q, std::int64_t width,
                std::vector<double>& counts, double& sum, double& sumSquares) {
    const std::size_t values = static_cast<std::size_t>(q + 1);
    // Four tables cost at most 4 x 65536 counters; a wider range gets a single table, to bound the
    // memory.
    const std::size_t tables = q < kInterleavedRange ? 4 : 1;
    std::vector<std::uint32_t> each(values * tables, 0);
    std::size_t i = 0;
    if (tables == 4)
        for (; i + 4 <= size; i += 4)
            for (std::size_t t = 0; t < 4; ++t)
                ++each[t * values + static_cast<std::size_t>(static_cast<std::int64_t>(z[i + t]) - zmin)];
    // Takes the up to three values left over from the groups of four, into the first table, or all
    // values when there is only one table.
    for (; i < size; ++i) ++each[static_cast<std::size_t>(static_cast<std::int64_t>(z[i]) - zmin)];
    for (std::size_t v = 0; v < values; ++v) {
        // Folds the tables into one count per value. The total is 32 bits wide, so no value may
        // occur 2^32 times or more.
        std::uint32_t n = each[v];
        for (std::size_t t = 1; t < tables; ++t) n += each[t * values + v];
        if (n == 0) continue;
        const double c = n, x = static_cast<double>(v);
        // No clamp is needed, as v is at most q. For q = 1000 the width is 4 and there are 251
        // bins; v = 1000 falls in bin 250, the last.
        counts[v / static_cast<std::size_t>(width)] += c;
        sum += c * x;
        sumSquares += c * x * x;
    }
}

// Bins a wide range value by value, by a multiplication corrected where it
// rounds across an edge.
template <typename T>
void countWide(const T* z, std::size_t size, std::int64_t zmin, std::int64_t width, std::vector<double>& counts,
               double& sum, double& sumSquares) {
    const std::int64_t bins = static_cast<std::int64_t>(counts.size());
    const double reciprocal = 1.0 / static_cast<double>(width);
    for (std::size_t i = 0; i < size; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(z[i]) - zmin;
        std::int64_t bin = static_cast<std::int64_t>(static_cast<double>(offset) * reciprocal);
        // The truncated product can be one bin off when the offset lies at or next to an edge; the
        // integer products here and below settle it exactly. With width 16385 and offset 49155, a
        // product just under 3 gives bin 2, and since 3 * 16385 <= 49155 it is raised to 3.
        bin -= bin * width > offset ? 1 : 0;
        bin += (bin + 1) * width <= offset ? 1 : 0;
        counts[static_cast<std::size_t>(bin < bins ? bin : bins - 1)] += 1;
        const double d = static_cast<double>(offset);
        sum += d;
        sumSquares += d * d;
    }
}

// The bins of integer values of any type.
template <typename T>
Histogram binValues(const T* z, std::size_t size) {
    Histogram h;
    // An empty image gives three empty vectors; z[0] below needs at least one value.
    if (size == 0) return h;
    std::int64_t zmin = static_cast<std::int64_t>(z[0]), zmax = zmin;
    for (std::size_t i = 0; i < size; ++i) {
        const std::int64_t v = static_cast<std::int64_t>(z[i]);
        zmin = v < zmin ? v : zmin;
        zmax = v > zmax ? v : zmax;
    }
    const std::int64_t q = zmax - zmin;
    // The width exceeds q / 256, so q / width stays below 256 and there are never more than 256
    // bins. q = 255 gives 256 bins of width 1, q = 256 gives 129 of width 2, q = 511 gives 256 of
    // width 2.
    const std::int64_t width = q + 1 <= kMaxBins ? 1 : q / kMaxBins + 1;
    const std::int64_t bins = q + 1 <= kMaxBins ? q + 1 : q / width + 1;
    std::vector<double> counts(static_cast<std::size_t>(bins), 0.0);
    double sum = 0, sumSquares = 0;  // of the offsets from zmin
    // Dense counting needs memory in proportion to the range, so wide ranges go value by value
    // instead.
    if (q < kDenseRange) {
        countDense(z, size, zmin, q, width, counts, sum, sumSquares);
    } else {
        countWide(z, size, zmin, width, counts, sum, sumSquares);
    }
    const double pixels = static_cast<double>(size), shift = sum / pixels;
    const double mean = static_cast<double>(zmin) + shift;
    // Rounding can push the difference slightly below zero when the values hardly vary; the root
    // would then be NaN.
    const double sigma = std::sqrt(std::max(0.0, sumSquares / pixels - shift * shift));
    const double scale = (static_cast<double>(q) / static_cast<double>(bins)) * pixels / (std::sqrt(2 * kPi) * sigma);
    h.values = std::move(counts);
    for (std::int64_t k = 0; k < bins; ++k) {
        const double edge = static_cast<double>(zmin + k * width);
        h.bins.push_back(edge);
        h.model.push_back(scale * std::exp(-(edge - mean) * (edge - mean) / (2 * sigma * sigma)));
    }
    return h;
}

}  // namespace

Histogram histogram(const std::vector<std::int64_t>& z) { return binValues(z.data(), z.size()); }

Histogram histogram(const std::vector<std::uint32_t>& z) { return binValues(z.data(), z.size()); }

// Works in place from the top bin down: counts 1, 1, 2 of 4 pixels become 100, 75, 50. Call it
// once per histogram, as a second call would take the percentages for counts.
void accumulate(Histogram& h, std::size_t pixels) {
    double above = 0;
    for (std::size_t k = h.values.size(); k-- > 0;) {
        above += h.values[k];
        h.values[k] = 100.0 * above / static_cast<double>(pixels);
    }
}

namespace {

// The high-pass of d(i), any integer image given by its index.
template <typename D>
void highPassOf(D d, int width, int height, std::vector<std::int64_t>& z) {
    // Below 5 the cropped size would be zero or negative, and the unsigned sizes that follow would
    // wrap.
    if (width < 5 || height < 5) {
        z.clear();
        return;
    }
    const std::size_t w = static_cast<std::size_t>(width), outW = w - 4;
    // Sums of 5 along each column, moved down a row at a time, then 5 of
    // those along the row.
    std::vector<std::int64_t> columns(w, 0);
    z.resize(outW * static_cast<std::size_t>(height - 4));
    // Only four rows are loaded here; the main loop adds the fifth before it uses the sums.
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t x = 0; x < w; ++x) columns[x] += d(r * w + x);
    for (std::size_t y = 2; y + 2 < static_cast<std::size_t>(height); ++y) {
        const std::size_t in = (y + 2) * w;
        // On entry `columns` covers rows y - 2 to y + 1; this adds row y + 2 to complete the five.
        // The sums are integers, so adding and removing rows leaves no drift.
        for (std::size_t x = 0; x < w; ++x) columns[x] += d(in + x);
        std::int64_t box = columns[0] + columns[1] + columns[2] + columns[3] + columns[4];
        for (std::size_t x = 2; x + 2 < w; ++x) {
            // Slides the box one column: at x = 3 column 5 enters and column 0 leaves.
            if (x > 2) box += columns[x + 2] - columns[x - 3];
            // Scaling the centre by 25 instead of dividing the box keeps the result an exact
            // integer. A flat area gives 0; a centre of 11 among 10s gives 275 - 251 = 24.
            z[(y - 2) * outW + (x - 2)] = 25 * d(y * w + x) - box;
        }
        const std::size_t out = (y - 2) * w;
        // Drops the top row, which restores the four-row state the next pass expects.
        for (std::size_t x = 0; x < w; ++x) columns[x] -= d(out + x);
    }
}

}  // namespace

std::vector<std::int64_t> highPass5x5(const std::vector<std::int64_t>& d, int width, int height) {
    std::vector<std::int64_t> z;
    highPassOf([&d](std::size_t i) { return d[i]; }, width, height, z);
    return z;
}

std::vector<std::int64_t> highPass5x5(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                      int width, int height) {
    std::vector<std::int64_t> z;
    highPass5x5(a, b, width, height, z);
    return z;
}

void highPass5x5(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width, int height,
                 std::vector<std::int64_t>& z) {
    // Both samples are widened before the subtraction, so 3 - 5 is -2 and does not wrap as
    // unsigned.
    highPassOf([&a, &b](std::size_t i) { return static_cast<std::int64_t>(a[i]) - static_cast<std::int64_t>(b[i]); },
               width, height, z);
}

std::vector<double> spectrogramPower(const std::vector<double>& image, int width, int height, bool vertical,
                                     double mean, std::size_t first, std::size_t last) {
    const Fft fft(static_cast<std::size_t>(vertical ? height : width));
    return spectrogramPower(fft, image, width, height, vertical, mean, first, last);
}

std::vector<double> spectrogramPower(const Fft& fft, const std::vector<double>& image, int width, int height,
                                     bool vertical, double mean, std::size_t first, std::size_t last) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t length = vertical ? h : w;
    // An end beyond the image is cut to its line count; a range with no lines returns all zeros.
    last = std::min(last, vertical ? w : h);
    PowerSum sum(fft);
    // Columns are copied out a block at a time, each row's part of the block
    // read in one go, so the transforms run on contiguous lines either way.
    constexpr std::size_t kBlock = 16;
    std::vector<double> block(vertical ? kBlock * h : 0);
    for (std::size_t start = first; start < last; start += kBlock) {
        const std::size_t count = std::min(kBlock, last - start);
        // Rows are contiguous in the image already, so they are used in place; only columns go
        // through `block`.
        const double* data = image.data() + start * w;
        if (vertical) {
            // Transposes the block: column start + j becomes the contiguous run of h values from j
            // * h.
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t j = 0; j < count; ++j) block[j * h + y] = image[y * w + start + j];
            data = block.data();
        }
        for (std::size_t j = 0; j < count; j += PowerSum::kLines) {
            const double* lines[PowerSum::kLines];
            const std::size_t group = std::min(PowerSum::kLines, count - j);
            for (std::size_t l = 0; l < group; ++l) lines[l] = data + (j + l) * length;
            sum.add(lines, group, mean);
        }
    }
    return sum.power();
}

// Divides by the line count of the whole image, so `power` must hold the sum over all lines, not
// one part's, with at least length / 2 + 1 values.
Spectrum spectrumOf(const std::vector<double>& power, int width, int height, bool vertical, double divisor) {
    const std::size_t length = static_cast<std::size_t>(vertical ? height : width);
    const double lines = vertical ? width : height;
    Spectrum s;
    const std::size_t half = length / 2;
    for (std::size_t k = 0; k <= half; ++k) {
        // The divisor keeps the highest frequency below 0.5: a length of 8 gives 0, 0.1, 0.2, 0.3,
        // 0.4.
        s.frequency.push_back(static_cast<double>(k) / (2.0 * static_cast<double>(half + 1)));
        s.amplitude.push_back(std::sqrt(power[k] / static_cast<double>(length) / lines / divisor));
    }
    return s;
}

Spectrum spectrogram(const std::vector<double>& image, int width, int height, bool vertical, double divisor) {
    double mean = 0;
    for (double v : image) mean += v;
    mean /= static_cast<double>(image.size());
    const std::size_t lines = static_cast<std::size_t>(vertical ? width : height);
    // One mean is removed from the whole image, not one per line, so differences between line
    // means stay in the value at frequency 0.
    return spectrumOf(spectrogramPower(image, width, height, vertical, mean, 0, lines), width, height, vertical,
                      divisor);
}

namespace {

// The infinite limits let the first sample of each position replace them, without a special case.
Profile emptyProfile(std::size_t length) {
    Profile p;
    p.mean.assign(length, 0.0);
    p.min.assign(length, std::numeric_limits<double>::infinity());
    p.max.assign(length, -std::numeric_limits<double>::infinity());
    p.middle.assign(length, 0.0);
    return p;
}

}  // namespace

Profile horizontalProfile(const std::vector<double>& image, int width, int height) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    Profile p = emptyProfile(w);
    // Goes row by row, in memory order, and updates all columns on the way; `mean` holds plain
    // sums until the division at the end.
    for (std::size_t y = 0; y < h; ++y) {
        const double* row = image.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            p.mean[x] += row[x];
            p.min[x] = std::min(p.min[x], row[x]);
            p.max[x] = std::max(p.max[x], row[x]);
        }
    }
    // For an even height this is the lower of the two central rows: row 2 of 4. The image needs at
    // least one row.
    std::copy(image.begin() + static_cast<long>(h / 2 * w), image.begin() + static_cast<long>((h / 2 + 1) * w),
              p.middle.begin());
    for (double& m : p.mean) m /= static_cast<double>(h);
    return p;
}

namespace {

// Mean, minimum and maximum of `count` rows (up to 4) at once: their sums
// are independent, each added in column order.
void rowStatistics(const double* const* rows, std::size_t count, std::size_t w, Profile& p, std::size_t y) {
    double sum[4] = {0, 0, 0, 0}, lo[4], hi[4];
    // Starts from the first column, so rows must not be empty.
    for (std::size_t r = 0; r < count; ++r) lo[r] = hi[r] = rows[r][0];
    for (std::size_t x = 0; x < w; ++x)
        for (std::size_t r = 0; r < count; ++r) {
            const double v = rows[r][x];
            sum[r] += v;
            lo[r] = std::min(lo[r], v);
            hi[r] = std::max(hi[r], v);
        }
    for (std::size_t r = 0; r < count; ++r) {
        p.mean[y + r] = sum[r] / static_cast<double>(w);
        p.min[y + r] = lo[r];
        p.max[y + r] = hi[r];
        p.middle[y + r] = rows[r][w / 2];
    }
}

}  // namespace

Profile verticalProfile(const std::vector<double>& image, int width, int height) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    Profile p = emptyProfile(h);
    for (std::size_t y = 0; y < h; y += 4) {
        // The last group may be short: 10 rows go as 4, 4 and 2.
        const std::size_t count = std::min<std::size_t>(4, h - y);
        const double* rows[4];
        for (std::size_t r = 0; r < count; ++r) rows[r] = image.data() + (y + r) * w;
        rowStatistics(rows, count, w, p, y);
    }
    return p;
}

// A single value is `first`, which avoids 0 / 0; a count of zero or less gives an empty list. From
// 10 to 20 in 5 values: 10, 12.5, 15, 17.5, 20.
std::vector<double> equalSteps(double first, double last, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i)
        v.push_back(count == 1 ? first : first + (last - first) * static_cast<double>(i) / (count - 1));
    return v;
}

SpectrumNoise spectrumNoise(const Spectrum& spectrum) {
    std::vector<double> power;
    // Squares the amplitudes back to powers and skips index 0, the share of the line means.
    for (std::size_t k = 1; k < spectrum.amplitude.size(); ++k) power.push_back(spectrum.amplitude[k] * spectrum.amplitude[k]);
    SpectrumNoise n;
    if (power.empty()) return {NAN, NAN};
    double mean = 0;
    for (double v : power) mean += v;
    mean /= static_cast<double>(power.size());
    std::sort(power.begin(), power.end());
    const std::size_t half = power.size() / 2;
    // An even count takes the mean of the two central powers. Powers 1, 2, 3, 10 have median 2.5
    // and mean 4, so the white level is about 1.58 and the factor 1.6: the peak moves the mean far
    // more than the median.
    const double median = power.size() % 2 ? power[half] : (power[half - 1] + power[half]) / 2;
    n.white = std::sqrt(median);
    // A zero median, as from a constant image, has no meaningful ratio and yields NaN.
    n.nonWhiteness = median > 0 ? mean / median : NAN;
    return n;
}

}  // namespace zorv::measure::emva
