#include "background.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zorv::measure::image {

int blockCount(int length, int blockPx) {
    const int n = static_cast<int>(std::lround(static_cast<double>(length) / std::max(blockPx, 2)));
    return std::clamp(n, 1, std::max(1, length / 2));
}

int blockStart(int length, int blocks, int b) { return static_cast<int>(static_cast<long long>(length) * b / blocks); }

std::vector<ChannelBackground::Axis> ChannelBackground::axis(int length, int blocks) {
    std::vector<double> centre(blocks);
    for (int b = 0; b < blocks; ++b)
        centre[b] = 0.5 * (blockStart(length, blocks, b) + blockStart(length, blocks, b + 1) - 1);
    std::vector<Axis> out(length, Axis{0, {0, 1, 0, 0}});
    if (blocks < 2) return out;
    int b = 0;
    for (int x = 0; x < length; ++x) {
        while (b < blocks - 2 && x >= centre[b + 1]) ++b;
        const double c0 = centre[b];
        const double t = (x - c0) / (centre[b + 1] - c0), t2 = t * t, t3 = t2 * t;
        out[x] =
            Axis{b, {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2}};
    }
    return out;
}

namespace {

// Median of one channel's samples in a block, from at most about 256 of
// them (every step-th along each axis): a level to an eighth of the noise,
// and it keeps a full frame's background quick.
double blockMedian(const FrameView& frame, Cfa cfa, int channel, int x0, int x1, int y0, int y1,
                   std::vector<std::uint16_t>& samples) {
    int ox = 0, oy = 0;
    channelOrigin(cfa, channel, ox, oy);
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    const int across = (x1 - x0) / pitch, down = (y1 - y0) / pitch;
    const int step = std::max(1, static_cast<int>(std::sqrt(across * static_cast<double>(down) / 256.0)));
    samples.clear();
    // The samples centred in the block: from its first row they lean up to
    // a step toward it, and on a shading slope the level with them.
    const int sx = x0 + ((ox - x0) % pitch + pitch) % pitch + pitch * ((std::max(across, 1) - 1) % step / 2);
    const int sy = y0 + ((oy - y0) % pitch + pitch) % pitch + pitch * ((std::max(down, 1) - 1) % step / 2);
    for (int y = sy; y < y1; y += pitch * step)
        for (int x = sx; x < x1; x += pitch * step) samples.push_back(frame.at(x, y));
    if (samples.empty()) return 0;
    auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end());
    return *mid;
}

// The ghost beyond a line of n >= 1 values ending at `last`, one step apart
// by `stride`: quadratic with three, straight with two, level with one.
double ghost(const std::vector<double>& g, int last, int stride, int n) {
    auto at = [&](int back) { return g[last - back * stride]; };
    if (n >= 3) return 3 * at(0) - 3 * at(1) + at(2);
    if (n == 2) return 2 * at(0) - at(1);
    return at(0);
}

}  // namespace

ChannelBackground::ChannelBackground(const FrameView& frame, Cfa cfa, int blockPx) : cfa_(cfa), width_(frame.width) {
    const int bx = blockCount(frame.width, blockPx), by = blockCount(frame.height, blockPx);
    gridX_ = bx + 3, gridY_ = by + 3;  // a ghost block on each side, and a spare so one block has four taps
    columns_ = axis(frame.width, bx);
    rows_ = axis(frame.height, by);
    std::vector<std::uint16_t> samples;
    const int gx = gridX_;
    for (int c = 0; c < channelCount(cfa); ++c) {
        std::vector<double> g(gx * gridY_, 0.0);
        for (int j = 0; j < by; ++j)
            for (int i = 0; i < bx; ++i)
                g[(j + 1) * gx + i + 1] =
                    blockMedian(frame, cfa, c, blockStart(frame.width, bx, i), blockStart(frame.width, bx, i + 1),
                                blockStart(frame.height, by, j), blockStart(frame.height, by, j + 1), samples);
        for (int j = 1; j <= by; ++j) {
            g[j * gx] = ghost(g, j * gx + 1, -1, bx);
            g[j * gx + bx + 1] = ghost(g, j * gx + bx, 1, bx);
        }
        for (int i = 0; i < gx; ++i) {
            g[i] = ghost(g, gx + i, -gx, by);
            g[(by + 1) * gx + i] = ghost(g, by * gx + i, gx, by);
        }
        levels_.push_back(std::move(g));
    }
    across_.assign(levels_.size(), std::vector<double>(gx));
}

void ChannelBackground::row(int y, std::vector<double>& out) {
    const Axis& ay = rows_[y];
    const int gx = gridX_;
    for (std::size_t c = 0; c < levels_.size(); ++c)
        for (int i = 0; i < gx; ++i) {
            double v = 0;
            for (int k = 0; k < 4; ++k) v += ay.w[k] * levels_[c][(ay.first + k) * gx + i];
            across_[c][i] = v;
        }
    out.resize(width_);
    for (int x = 0; x < width_; ++x) {
        const Axis& ax = columns_[x];
        const double* g = across_[channelAt(cfa_, x, y)].data() + ax.first;
        out[x] = ax.w[0] * g[0] + ax.w[1] * g[1] + ax.w[2] * g[2] + ax.w[3] * g[3];
    }
}

}  // namespace zorv::measure::image
