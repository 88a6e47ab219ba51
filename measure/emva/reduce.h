// Streaming reductions of frames, per colour channel: a pair of frames to its
// temporal mean and variance, and a stack of frames to per-pixel sums. Frames
// are reduced as they arrive; memory does not grow with their number.
#ifndef ZORV_MEASURE_EMVA_REDUCE_H
#define ZORV_MEASURE_EMVA_REDUCE_H

#include <cstdint>
#include <vector>

#include "emva/wide.h"
#include "frame.h"

namespace zorv::measure::emva {

// Exact sums of one channel of a pair of frames A and B.
struct PairStats {
    std::uint64_t pixels = 0;
    std::uint64_t sumA = 0;
    std::uint64_t sumB = 0;
    std::uint64_t sumSquaredDifference = 0;  // sum of (A - B)^2

    // Mean level in DN: (sum A + sum B) / 2P.
    double mean() const;
    // Temporal variance in DN^2: half the variance of A - B, the change in
    // mean between the two frames removed.
    double variance() const;
    // Temporal noise in DN: the root of the variance.
    double noise() const;
};

// The pair's sums per channel (R, Gr, Gb, B for Bayer data; one for mono).
// Both frames must have the same size, even for Bayer data; throws
// std::invalid_argument otherwise.
std::vector<PairStats> reducePair(const FrameView& a, const FrameView& b, Cfa cfa);

// One channel's pixels as a plane of its own: (W/2) x (H/2) for Bayer data.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> values;  // row after row
};

// The mean image S / L of a channel's sums over `frames` frames, less the
// mean image of `less` over its own `lessFrames` if given (a dark stack's).
// Its per-column and per-row means are the profiles' means (plots.h).
std::vector<double> meanImage(const Plane& sums, int frames, const Plane* less = nullptr, int lessFrames = 1);
// The same into `image`, whose memory is reused.
void meanImage(const Plane& sums, int frames, const Plane* less, int lessFrames, std::vector<double>& image);

// A stack's spatial and temporal statistics of one channel, in DN and DN^2.
struct SpatialStats {
    int frames = 0;                // L
    int width = 0, height = 0;     // N, M of the channel plane
    double mean = 0;               // mean of the mean image
    double temporalVariance = 0;   // sigma^2_y.stack: per-pixel temporal variance, averaged
    double measuredVariance = 0;   // s^2_y.measured: spatial variance of the mean image
    double variance = 0;           // s^2_y: the temporal residue removed
    double columnAverageVariance = 0;  // s^2_y.cav
    double rowAverageVariance = 0;     // s^2_y.rav
    double columnVariance = 0;     // s^2_y.col
    double rowVariance = 0;        // s^2_y.row
    double pixelVariance = 0;      // s^2_y.pixel
};

// Sums a stack of frames: per pixel S = sum of y, and per channel the sum of
// y^2 over all pixels and frames. Only that total of squares enters the
// figures, so no per-pixel sum of squares is kept: one 32-bit sum a pixel.
class StackReducer {
public:
    // Throws std::invalid_argument for an empty size, or an odd one with a CFA.
    StackReducer(int width, int height, Cfa cfa);

    // Adds one frame of the stack's size; throws std::invalid_argument
    // otherwise, and std::length_error beyond 65537 frames.
    void add(const FrameView& frame);

    int frames() const { return frames_; }
    int width() const { return width_; }
    int height() const { return height_; }
    Cfa cfa() const { return cfa_; }
    int channels() const { return channelCount(cfa_); }

    // The per-pixel sums S of one channel.
    Plane sums(int channel) const;
    // The same into `plane`, whose memory is reused.
    void sums(int channel, Plane& plane) const;
    // Statistics of one channel; needs at least 2 frames (throws std::logic_error).
    SpatialStats stats(int channel) const;
    // The same from that channel's sums, when the caller has them already.
    SpatialStats stats(const Plane& sums, int channel) const;

    // Mean level in DN and temporal noise in DN (root of sigma^2_y.stack).
    double mean(int channel) const;
    double temporalNoise(int channel) const;

private:
    int width_, height_;
    Cfa cfa_;
    int frames_ = 0;
    std::vector<std::uint32_t> sum_;  // mono: the frame's layout; Bayer: one plane per channel
    std::vector<Wide> squares_;       // per channel
};

}  // namespace zorv::measure::emva

#endif
