// A raw frame as the page shows it: one RGB pixel per 2x2 Bayer cell (the
// preview's demosaic gives each cell one colour, so nothing is lost and a
// quarter of the pixels go through the JPEG encoder), with per-channel means
// and histograms of the raw samples.
#ifndef ZORVCAP_VIEW_LIVE_PICTURE_H
#define ZORVCAP_VIEW_LIVE_PICTURE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/preview.h"

namespace zorvcap::view {

inline constexpr int kHistogramBins = 64;

struct ChannelStats {
    double mean = 0;   // in sample units (0 to 2^bits - 1)
    std::array<std::uint32_t, kHistogramBins> histogram{};  // bin = sample * bins >> bits
};

struct LivePicture {
    Picture picture;
    std::vector<ChannelStats> channels;  // R, G, B; one (grey) without a colour filter
};

// `raw` holds format.frameBytes() bytes. Frames narrower or lower than a
// cell, and grey ones, keep their size and come out grey.
LivePicture developLive(const std::uint8_t* raw, const RawFormat& format);

// Baseline JPEG of the picture; quality 1 to 100.
std::string encodeJpeg(const Picture& picture, int quality);

}  // namespace zorvcap::view

#endif
