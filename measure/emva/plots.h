// The data of the characterization's plots: SNR curves, histograms,
// spectrograms and profiles of a channel.
#ifndef ZORV_MEASURE_EMVA_PLOTS_H
#define ZORV_MEASURE_EMVA_PLOTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv::measure::emva {

class Fft;

struct Curve {
    std::vector<double> x, y;
};

// bins: the lower bin edges; values: counts (or % of the pixels from the
// top down, accumulated); model: the normal curve of the same mean,
// deviation and pixel count.
struct Histogram {
    std::vector<double> bins, values, model;
};

// x: k / (2 (floor(N/2) + 1)), k = 0..floor(N/2); y: the root of the power.
struct Spectrum {
    std::vector<double> frequency, amplitude;
};

// Per column (horizontal) or per row (vertical): mean, minimum, maximum,
// and the middle row (or column).
struct Profile {
    std::vector<double> mean, min, max, middle;
};

// A spectrogram's white-noise level (the root of its median power over the
// frequencies above 0, which a few peaks or a rise at low frequencies do not
// move) and its non-whiteness factor F: the mean of that power, the whole
// variance, over the white level's square; 1 for white noise.
struct SpectrumNoise {
    double white = 0, nonWhiteness = 0;
};
SpectrumNoise spectrumNoise(const Spectrum& spectrum);

struct Plots {
    Curve snrMeasured, snrModel, snrTotal, snrIdeal;  // against photons
    Histogram dsnu, dsnuAccumulated, prnu, prnuAccumulated;
    Spectrum dsnuHorizontal, dsnuVertical, prnuHorizontal, prnuVertical;
    Profile brightHorizontal, brightVertical, darkHorizontal, darkVertical;  // bright: dark removed
    // The variance of the bright average less the dark one after the 5x5
    // high-pass, scaled to what white noise had before it (DN^2); NaN
    // without it.
    double highPassVariance = 0;
};

// An integer image binned in at most 256 bins of equal integer width, the
// last bin taking its upper edge too.
Histogram histogram(const std::vector<std::int64_t>& z);
Histogram histogram(const std::vector<std::uint32_t>& z);
// The counts of each bin and every bin above it, as % of the pixels.
void accumulate(Histogram& h, std::size_t pixels);

// 25 d minus the 5x5 box sum of d, with 2 pixels cropped on every side:
// (width - 4) x (height - 4) values. Empty for an image under 5 x 5.
std::vector<std::int64_t> highPass5x5(const std::vector<std::int64_t>& d, int width, int height);
// The same of d = a - b.
std::vector<std::int64_t> highPass5x5(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                      int width, int height);
// The same into `z`, whose memory is reused.
void highPass5x5(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width, int height,
                 std::vector<std::int64_t>& z);

// The mean of each row's (or, vertical, each column's) power spectrum, the
// image's mean removed, |F_k|^2 / length; divided by `divisor`, then rooted.
Spectrum spectrogram(const std::vector<double>& image, int width, int height, bool vertical, double divisor);

// The spectrogram in parts: the power summed over lines first..last - 1 (rows,
// or columns if vertical) with `mean` removed, length / 2 + 1 values; the
// parts' sums added, then turned into the spectrum of all lines.
std::vector<double> spectrogramPower(const std::vector<double>& image, int width, int height, bool vertical,
                                     double mean, std::size_t first, std::size_t last);
// The same with a transform of the line length made before, shared by parts.
std::vector<double> spectrogramPower(const Fft& fft, const std::vector<double>& image, int width, int height,
                                     bool vertical, double mean, std::size_t first, std::size_t last);
Spectrum spectrumOf(const std::vector<double>& power, int width, int height, bool vertical, double divisor);

Profile horizontalProfile(const std::vector<double>& image, int width, int height);
Profile verticalProfile(const std::vector<double>& image, int width, int height);

// Values from first to last (both in) at `count` equal steps.
std::vector<double> equalSteps(double first, double last, int count);

}  // namespace zorv::measure::emva

#endif
