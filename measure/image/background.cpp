#include "background.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zorv::measure::image {

int blockCount(int length, int blockPx) {
    const int n = static_cast<int>(std::lround(static_cast<double>(length) / std::max(blockPx, 2)));
    return std::clamp(n, 1, std::max(1, length / 2));
}

int blockStart(int length, int blocks, int b) {
    return static_cast<int>(static_cast<long long>(length) * b / blocks);
}

std::vector<ChannelBackground::Axis> ChannelBackground::axis(int length, int blocks) {
    std::vector<double> centre(static_cast<std::size_t>(blocks));
    for (int b = 0; b < blocks; ++b)
        centre[static_cast<std::size_t>(b)] =
            0.5 * (blockStart(length, blocks, b) + blockStart(length, blocks, b + 1) - 1);
    std::vector<Axis> out(static_cast<std::size_t>(length), Axis{0, 0, 0.0});
    if (blocks < 2) return out;
    int b = 0;
    for (int x = 0; x < length; ++x) {
        while (b < blocks - 2 && x >= centre[static_cast<std::size_t>(b) + 1]) ++b;
        const double c0 = centre[static_cast<std::size_t>(b)];
        const double c1 = centre[static_cast<std::size_t>(b) + 1];
        out[static_cast<std::size_t>(x)] = Axis{b, 1, (x - c0) / (c1 - c0)};
    }
    return out;
}

namespace {

// Median of one channel's samples in a block, from at most about 1024 of
// them (every step-th along each axis): enough for a level, and it keeps
// a full frame's background quick.
double blockMedian(const FrameView& frame, Cfa cfa, int channel, int x0, int x1, int y0, int y1,
                   std::vector<std::uint16_t>& samples) {
    int ox = 0, oy = 0;
    channelOrigin(cfa, channel, ox, oy);
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    const int across = (x1 - x0) / pitch, down = (y1 - y0) / pitch;
    const int step = std::max(1, static_cast<int>(std::sqrt(across * static_cast<double>(down) / 1024.0)));
    samples.clear();
    const int sx = x0 + ((ox - x0) % pitch + pitch) % pitch;
    const int sy = y0 + ((oy - y0) % pitch + pitch) % pitch;
    for (int y = sy; y < y1; y += pitch * step)
        for (int x = sx; x < x1; x += pitch * step) samples.push_back(frame.at(x, y));
    if (samples.empty()) return 0;
    auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end());
    return *mid;
}

}  // namespace

ChannelBackground::ChannelBackground(const FrameView& frame, Cfa cfa, int blockPx)
    : cfa_(cfa),
      blocksX_(blockCount(frame.width, blockPx)),
      blocksY_(blockCount(frame.height, blockPx)),
      columns_(axis(frame.width, blocksX_)),
      rows_(axis(frame.height, blocksY_)),
      levels_(static_cast<std::size_t>(channelCount(cfa))) {
    std::vector<std::uint16_t> samples;
    for (int c = 0; c < channelCount(cfa); ++c) {
        std::vector<double>& g = levels_[static_cast<std::size_t>(c)];
        g.reserve(static_cast<std::size_t>(blocksX_) * static_cast<std::size_t>(blocksY_));
        for (int by = 0; by < blocksY_; ++by)
            for (int bx = 0; bx < blocksX_; ++bx)
                g.push_back(blockMedian(frame, cfa, c, blockStart(frame.width, blocksX_, bx),
                                        blockStart(frame.width, blocksX_, bx + 1),
                                        blockStart(frame.height, blocksY_, by),
                                        blockStart(frame.height, blocksY_, by + 1), samples));
    }
}

}  // namespace zorv::measure::image
