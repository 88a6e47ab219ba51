// A frame as the measurements see it, and its colour channels.
#ifndef ZORV_MEASURE_FRAME_H
#define ZORV_MEASURE_FRAME_H

#include <cstddef>
#include <cstdint>

namespace zorv::measure {

// Samples of one frame, row after row, `width` samples a row.
struct FrameView {
    const std::uint16_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    std::uint16_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// The colour filter over the pixels: none, or a 2x2 Bayer tile named by its
// first row and second row (RGGB: R G / G B).
enum class Cfa { Mono, RGGB, GRBG, GBRG, BGGR };

// Channels in report order: R, Gr, Gb, B for Bayer data (Gr shares a row
// with R, Gb with B); one channel, "mono", otherwise.
int channelCount(Cfa cfa);
const char* channelName(Cfa cfa, int channel);

// The channel of pixel (x, y), 0 to channelCount - 1.
int channelAt(Cfa cfa, int x, int y);

// Where channel `channel` sits in the 2x2 tile (0 or 1 each); (0, 0) for mono.
void channelOrigin(Cfa cfa, int channel, int& x0, int& y0);

}  // namespace zorv::measure

#endif
