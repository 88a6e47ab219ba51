// A raw frame as the page shows it: one RGB pixel per 2x2 Bayer cell (the
// preview's demosaic gives each cell one colour, so nothing is lost and a
// quarter of the pixels go through the JPEG encoder), with per-channel means
// and histograms of the raw samples.
#ifndef ZORVCAP_VIEW_LIVE_PICTURE_H
#define ZORVCAP_VIEW_LIVE_PICTURE_H

#include <array>
#include <cstdint>
#include <optional>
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

// Display gains of R, G and B: the picture only, never the raw samples nor
// their means and histograms.
using Balance = std::array<double, 3>;
inline constexpr Balance kNoBalance = {1.0, 1.0, 1.0};

// `raw` holds format.frameBytes() bytes. Frames narrower or lower than a
// cell, and grey ones, keep their size and come out grey (and unbalanced).
LivePicture developLive(const std::uint8_t* raw, const RawFormat& format, const Balance& balance = kNoBalance);

// Grey world: the gains that bring R and B to G's mean (each within 1/8 to
// 8); none for a grey frame or dark channels.
Balance greyWorld(const std::vector<ChannelStats>& channels);

// A plan's white balance: the gains that bring a module of the golden
// modules' mean ratios R/Gr and B/Gr to grey, their inverses (each held
// within 1/8 to 8, as grey world's). Nothing when a ratio is not a number
// above 0. Gb keeps its level: the display shows one green a cell.
std::optional<Balance> balanceOfRatios(double rOverGr, double bOverGr);

// Baseline JPEG of the picture; quality 1 to 100.
std::string encodeJpeg(const Picture& picture, int quality);

}  // namespace zorvcap::view

#endif
