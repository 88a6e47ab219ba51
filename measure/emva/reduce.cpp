/*
 * Reduces 16-bit frames to exact integer sums per colour channel and derives means and variances
 * from them. A pair of frames is reduced in one call, while a stack is built by adding frames one
 * at a time and then queried, which needs at least two of them. Samples are summed by column
 * parity, because a Bayer row alternates between two channels, and each row's parities are then
 * credited to their channels. Floating point enters only once the sums are complete, so the order
 * in which frames are added does not affect the results.
 */
#include "emva/reduce.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace zorv::measure::emva {

namespace {

// Rows are summed in lanes the compiler vectorises; even lanes hold even
// columns, so a Bayer row's two channels come apart when the lanes are added.
constexpr int kLanes = 16;
// Columns a 32-bit lane of 16-bit samples takes without overflow, with room.
constexpr int kChunk = 1 << 16;
// Frames of 16-bit samples a 32-bit pixel sum takes without overflow.
constexpr int kMaxFrames = 65537;

// Index 0 holds the even columns and index 1 the odd ones: the sums of both frames and the sum of
// their squared differences.
struct ParitySums {
    std::uint64_t a[2] = {0, 0};
    std::uint64_t b[2] = {0, 0};
    std::uint64_t d[2] = {0, 0};
};

void addPairChunk(const std::uint16_t* a, const std::uint16_t* b, int n, ParitySums& out) {
    // At most kChunk columns are spread over 16 lanes, so a lane takes up to 4096 samples, or
    // 268431360 in total, far below 2^32. The squares need 64-bit lanes, since two large ones can
    // already pass 2^32.
    std::uint32_t sa[kLanes] = {}, sb[kLanes] = {};
    std::uint64_t sd[kLanes] = {};
    int x = 0;
    for (; x + kLanes <= n; x += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const std::uint32_t va = a[x + j], vb = b[x + j];
            const std::uint32_t d = va - vb;  // d * d modulo 2^32 is the square: it is below 2^32
            sa[j] += va;
            sb[j] += vb;
            sd[j] += d * d;
        }
    }
    for (int j = 0; j < kLanes; ++j) {
        // Lane j holds the columns whose remainder by 16 is j, so its lowest bit is their parity.
        out.a[j & 1] += sa[j];
        out.b[j & 1] += sb[j];
        out.d[j & 1] += sd[j];
    }
    for (; x < n; ++x) {
        // An unsigned difference may wrap, yet its square comes out right: 3 - 5 becomes 2^32 - 2,
        // whose square modulo 2^32 is 4.
        const std::uint32_t va = a[x], vb = b[x], d = va - vb;
        out.a[x & 1] += va;
        out.b[x & 1] += vb;
        out.d[x & 1] += d * d;
    }
}

void addStackChunk(const std::uint16_t* y, std::uint32_t* s, int n, std::uint64_t squares[2]) {
    // s gathers each pixel over the frames, while squares gathers over the pixels of the row; the
    // two passes share only their input.
    for (int x = 0; x < n; ++x) s[x] += y[x];
    std::uint64_t sq[kLanes] = {};
    int x = 0;
    for (; x + kLanes <= n; x += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            // The sample is widened to unsigned 32 bits first. Left as a 16-bit type it would be
            // promoted to signed int, whose range the square of 65535 exceeds, whereas 4294836225
            // fits unsigned.
            const std::uint32_t v = y[x + j];
            sq[j] += v * v;
        }
    }
    for (int j = 0; j < kLanes; ++j) squares[j & 1] += sq[j];
    for (; x < n; ++x) {
        const std::uint32_t v = y[x];
        squares[x & 1] += v * v;
    }
}

// A Bayer row into the sums of its two channels' planes: even columns to
// `even`, odd ones to `odd`, their squares summed per parity.
void addBayerRow(const std::uint16_t* y, std::uint32_t* even, std::uint32_t* odd, int half,
                 std::uint64_t squares[2]) {
    // Half as many lanes as elsewhere, because each step reads two samples. half counts pairs, so
    // 8 pairs cover 16 columns.
    constexpr int kPairs = kLanes / 2;
    std::uint64_t sq0[kPairs] = {}, sq1[kPairs] = {};
    int x = 0;
    for (; x + kPairs <= half; x += kPairs) {
        for (int j = 0; j < kPairs; ++j) {
            const std::uint32_t v0 = y[2 * (x + j)], v1 = y[2 * (x + j) + 1];
            even[x + j] += v0;
            odd[x + j] += v1;
            sq0[j] += v0 * v0;
            sq1[j] += v1 * v1;
        }
    }
    for (int j = 0; j < kPairs; ++j) {
        squares[0] += sq0[j];
        squares[1] += sq1[j];
    }
    for (; x < half; ++x) {
        const std::uint32_t v0 = y[2 * x], v1 = y[2 * x + 1];
        even[x] += v0;
        odd[x] += v1;
        squares[0] += v0 * v0;
        squares[1] += v1 * v1;
    }
}

void checkSize(int width, int height, Cfa cfa) {
    // Runs before the sizes are converted to unsigned, where a negative one would turn into a huge
    // count.
    if (width <= 0 || height <= 0) throw std::invalid_argument("empty frame");
    if (cfa != Cfa::Mono && (width % 2 != 0 || height % 2 != 0))
        throw std::invalid_argument("a Bayer frame needs an even width and height");
}

// The channel of each column parity on row y.
void rowChannels(Cfa cfa, int y, int channel[2]) {
    // The pattern repeats every two columns, so columns 0 and 1 stand for the whole row. Callers
    // add the two parities separately, so both may name the same channel.
    channel[0] = channelAt(cfa, 0, y);
    channel[1] = channelAt(cfa, 1, y);
}

}  // namespace

double PairStats::mean() const {
    return (static_cast<double>(sumA) + static_cast<double>(sumB)) / (2.0 * static_cast<double>(pixels));
}

double PairStats::variance() const {
    const double p = static_cast<double>(pixels);
    const double ma = static_cast<double>(sumA) / p, mb = static_cast<double>(sumB) / p;
    // Half the mean squared difference, since the difference of two independent frames has twice
    // the variance of one. The second term removes a change in level between the frames: with {10,
    // 10} and {12, 12} the first term is 8 / 4 = 2, the second 4 / 2 = 2, and the variance is 0.
    return static_cast<double>(sumSquaredDifference) / (2.0 * p) - (ma - mb) * (ma - mb) / 2.0;
}

// The variance can round to just below 0 for nearly identical frames; only the root is guarded,
// and variance() itself returns the raw value.
double PairStats::noise() const { return std::sqrt(std::max(0.0, variance())); }

std::vector<PairStats> reducePair(const FrameView& a, const FrameView& b, Cfa cfa) {
    checkSize(a.width, a.height, cfa);
    if (a.width != b.width || a.height != b.height) throw std::invalid_argument("the pair's frames differ in size");
    std::vector<PairStats> out(static_cast<std::size_t>(channelCount(cfa)));
    for (int y = 0; y < a.height; ++y) {
        ParitySums sums;
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width);
        // Chunks start at multiples of kChunk, an even number, so parity within a chunk equals
        // parity within the row.
        for (int x = 0; x < a.width; x += kChunk)
            addPairChunk(a.pixels + row + x, b.pixels + row + x, std::min(kChunk, a.width - x), sums);
        int channel[2];
        rowChannels(cfa, y, channel);
        for (int parity = 0; parity < 2; ++parity) {
            PairStats& s = out[static_cast<std::size_t>(channel[parity])];
            s.sumA += sums.a[parity];
            s.sumB += sums.b[parity];
            s.sumSquaredDifference += sums.d[parity];
        }
    }
    // The channels share the frame equally: 8 x 6 pixels in four channels make 12 each.
    const std::uint64_t pixels = a.size() / out.size();  // Bayer sizes are even
    for (PairStats& s : out) s.pixels = pixels;
    return out;
}

StackReducer::StackReducer(int width, int height, Cfa cfa)
    : width_(width), height_(height), cfa_(cfa) {
    checkSize(width, height, cfa);
    // Mono sums lie in the frame's own layout. Bayer sums lie one channel plane after another,
    // each half as wide and half as high as the frame, so sums() can copy a channel as one run.
    sum_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    squares_.assign(static_cast<std::size_t>(channelCount(cfa)), Wide{});
}

void StackReducer::add(const FrameView& frame) {
    // Every check comes before the first change, so a rejected frame leaves the stack as it was.
    if (frame.width != width_ || frame.height != height_)
        throw std::invalid_argument("the frame differs in size from the stack");
    // 65537 samples of 65535 add up to 4294967295, exactly the largest 32-bit value; one more
    // frame could wrap a pixel's sum.
    if (frames_ >= kMaxFrames) throw std::length_error("a stack holds at most 65537 frames");
    // Squares are collected in 64 bits over one frame and moved to the wider totals once per
    // frame, which spares wide additions in the pixel loops.
    std::vector<std::uint64_t> perChannel(squares_.size(), 0);
    const std::size_t half = static_cast<std::size_t>(width_ / 2), plane = half * static_cast<std::size_t>(height_ / 2);
    for (int y = 0; y < height_; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        std::uint64_t squares[2] = {0, 0};
        int channel[2];
        rowChannels(cfa_, y, channel);
        if (cfa_ == Cfa::Mono) {
            for (int x = 0; x < width_; x += kChunk)
                addStackChunk(frame.pixels + row + x, sum_.data() + row + x, std::min(kChunk, width_ - x), squares);
        } else {
            // Rows 2k and 2k + 1 both map to row k of a plane; they do not collide because their
            // samples belong to different channels.
            const std::size_t planeRow = static_cast<std::size_t>(y / 2) * half;
            addBayerRow(frame.pixels + row, sum_.data() + static_cast<std::size_t>(channel[0]) * plane + planeRow,
                        sum_.data() + static_cast<std::size_t>(channel[1]) * plane + planeRow,
                        static_cast<int>(half), squares);
        }
        perChannel[static_cast<std::size_t>(channel[0])] += squares[0];
        perChannel[static_cast<std::size_t>(channel[1])] += squares[1];
    }
    for (std::size_t c = 0; c < squares_.size(); ++c) squares_[c].add(perChannel[c]);
    ++frames_;
}

Plane StackReducer::sums(int channel) const {
    Plane p;
    sums(channel, p);
    return p;
}

void StackReducer::sums(int channel, Plane& p) const {
    // Mono has a single plane, so channel is not looked at. Both branches write into p, whose
    // memory can be reused between calls.
    if (cfa_ == Cfa::Mono) {
        p.width = width_;
        p.height = height_;
        p.values = sum_;
        return;
    }
    p.width = width_ / 2;
    p.height = height_ / 2;
    const std::size_t size = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    const std::uint32_t* plane = sum_.data() + static_cast<std::size_t>(channel) * size;
    p.values.assign(plane, plane + size);
}

std::vector<double> meanImage(const Plane& sums, int frames, const Plane* less, int lessFrames) {
    std::vector<double> v;
    meanImage(sums, frames, less, lessFrames, v);
    return v;
}

void meanImage(const Plane& sums, int frames, const Plane* less, int lessFrames, std::vector<double>& v) {
    v.resize(sums.values.size());
    // With no image to subtract, lessFrames may be 0: the division then gives an infinity that is
    // not used. If less is given, it must hold as many values as sums.
    const double scale = 1.0 / frames, lessScale = 1.0 / lessFrames;
    if (!less) {
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(sums.values[i]) * scale;
        return;
    }
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>(sums.values[i]) * scale - static_cast<double>(less->values[i]) * lessScale;
}

// Copies the channel's plane first; a caller that already holds it can pass it to the other
// overload instead.
SpatialStats StackReducer::stats(int channel) const { return stats(sums(channel), channel); }

SpatialStats StackReducer::stats(const Plane& plane, int channel) const {
    // The temporal variance divides by L - 1, so a single frame cannot provide one.
    if (frames_ < 2) throw std::logic_error("a stack needs at least 2 frames");
    const std::uint64_t m = static_cast<std::uint64_t>(plane.height), n = static_cast<std::uint64_t>(plane.width);
    const std::uint64_t l = static_cast<std::uint64_t>(frames_), p = m * n;
    std::vector<std::uint64_t> columns(n, 0);
    Wide sumOfSquares, rowSquares, columnSquares;
    std::uint64_t total = 0;
    // A row's squares fit 64 bits when its length times the largest square
    // does; a sum is at most L times the largest 16-bit sample.
    const std::uint64_t largest = l * 65535u;
    // The first test keeps largest * largest itself from overflowing. For 100 frames largest is
    // 6553500, and a row of about 429000 pixels still fits; longer rows add every square to the
    // wide sum instead.
    const bool rowFits = largest <= 0xFFFFFFFFu && largest * largest <= UINT64_MAX / std::max<std::uint64_t>(1, n);
    for (std::uint64_t y = 0; y < m; ++y) {
        const std::uint32_t* row = plane.values.data() + y * n;
        std::uint64_t rowSum = 0, rowSquares64 = 0;
        for (std::uint64_t x = 0; x < n; ++x) {
            const std::uint64_t s = row[x];
            rowSum += s;
            columns[x] += s;
            if (rowFits) {
                rowSquares64 += s * s;
            } else {
                sumOfSquares.add(s * s);
            }
        }
        // Adds 0 when the squares already went into the wide sum one by one.
        sumOfSquares.add(rowSquares64);
        rowSquares.add(Wide::product(rowSum, rowSum));
        total += rowSum;
    }
    for (std::uint64_t c : columns) columnSquares.add(Wide::product(c, c));
    const Wide totalSquared = Wide::product(total, total);
    const double L = static_cast<double>(l), M = static_cast<double>(m), N = static_cast<double>(n);
    const double P = static_cast<double>(p);

    SpatialStats s;
    s.frames = frames_;
    s.width = plane.width;
    s.height = plane.height;
    s.mean = static_cast<double>(total) / (L * P);
    // The sample variance of each pixel over the frames, averaged over the plane. One pixel with
    // values 1 and 3 has L = 2, squares 10 and sum 4: (2 * 10 - 16) / (2 * 1 * 1) = 2. The large,
    // nearly equal terms are subtracted as integers, before rounding could swamp the result.
    s.temporalVariance = difference(squares_[static_cast<std::size_t>(channel)].times(l), sumOfSquares) / (L * (L - 1) * P);
    s.measuredVariance = difference(sumOfSquares.times(p), totalSquared) / (P * L * L * (P - 1));
    // Averaging L frames leaves 1 / L of the temporal variance in the mean image, which is taken
    // off here. With little spatial variation the result can fall below 0 and is kept that way.
    s.variance = s.measuredVariance - s.temporalVariance / L;
    // A column average covers M pixels in L frames, so its temporal remainder is smaller by L * M.
    // The row averages below work alike with N.
    s.columnAverageVariance = difference(columnSquares.times(n), totalSquared) / (N * N * L * L * M * M) -
                              s.temporalVariance / (L * M);
    s.rowAverageVariance = difference(rowSquares.times(m), totalSquared) / (M * M * L * L * N * N) -
                           s.temporalVariance / (L * N);
    // The split needs d above 0: a 3 x 3 plane gives 3, a 2 x 2 plane 0.
    const double d = M * N - M - N;
    s.columnVariance = ((M * N - M) / d) * s.columnAverageVariance - (N / d) * (s.variance - s.rowAverageVariance);
    s.rowVariance = ((M * N - N) / d) * s.rowAverageVariance - (M / d) * (s.variance - s.columnAverageVariance);
    // The column, row and pixel parts add up to s.variance: the factors of the two average
    // variances cancel across the three lines. A change to one line must keep that balance.
    s.pixelVariance = (M * N / d) * (s.variance - s.columnAverageVariance - s.rowAverageVariance);
    return s;
}

// Runs the full statistics for one number and so needs two frames as well; for several figures of
// a channel, call stats once.
double StackReducer::mean(int channel) const { return stats(channel).mean; }

double StackReducer::temporalNoise(int channel) const {
    // Rounding can leave the variance of a noiseless stack just below 0, which would make the root
    // NaN.
    return std::sqrt(std::max(0.0, stats(channel).temporalVariance));
}

}  // namespace zorv::measure::emva
