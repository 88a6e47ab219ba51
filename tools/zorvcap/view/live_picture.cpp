/*
 * Develops a raw frame in a single pass: samples are looked up in an 8-bit level table for the
 * picture and, untouched by display gains, added to their channel's sum and histogram. The gains
 * are folded into one table per colour before the pass, so the pixel loop does no floating-point
 * work. The means that come out can go to greyWorld, whose gains then suit a later call.
 */
#include "view/live_picture.h"

#include <algorithm>
#include <cmath>

namespace zorvcap::view {

namespace {

// Two bytes a sample, low byte first: 0x34, 0x12 give 0x1234. `i` counts samples, not bytes.
inline unsigned word(const std::uint8_t* raw, std::size_t i) {
    return static_cast<unsigned>(raw[2 * i]) | static_cast<unsigned>(raw[2 * i + 1]) << 8;
}

// The level table with a channel's gain applied to the sample first.
std::array<std::uint8_t, 65536> balancedTable(const std::array<std::uint8_t, 65536>& lut, unsigned mask, double gain) {
    if (gain == 1.0) return lut;
    std::array<std::uint8_t, 65536> out;
    for (unsigned v = 0; v < 65536; ++v) {
        double g = static_cast<double>(v & mask) * gain + 0.5;
        // The limit is tested while g is still a double, so a large gain cannot overflow the cast.
        // With 10 bits and gain 2, v = 300 reads level 600, while v = 600 (1200.5) is held at
        // 1023.
        out[v] = lut[g >= mask ? mask : static_cast<unsigned>(g)];
    }
    return out;
}

}  // namespace

Balance greyWorld(const std::vector<ChannelStats>& channels) {
    // Green is the reference, so without it there is nothing to match. Means of 200, 400 and 100
    // give gains 2, 1 and 4.
    if (channels.size() != 3 || channels[1].mean <= 0) return kNoBalance;
    Balance b = kNoBalance;
    for (int c : {0, 2}) {
        if (channels[c].mean <= 0) return kNoBalance;
        b[c] = std::clamp(channels[1].mean / channels[c].mean, 0.125, 8.0);
    }
    return b;
}

std::optional<Balance> balanceOfRatios(double rOverGr, double bOverGr) {
    // Written so that NaN fails too.
    if (!(rOverGr > 0) || !(bOverGr > 0) || !std::isfinite(rOverGr) || !std::isfinite(bOverGr)) return std::nullopt;
    return Balance{std::clamp(1.0 / rOverGr, 0.125, 8.0), 1.0, std::clamp(1.0 / bOverGr, 0.125, 8.0)};
}

LivePicture developLive(const std::uint8_t* raw, const RawFormat& f, const Balance& balance) {
    LivePicture live;
    const auto lut = levelTable(f.bits);
    const unsigned mask = (1u << f.bits) - 1;
    // Bin of a sample: its top 6 bits (fewer bits spread over the bins).
    auto bin = [&](unsigned v) {
        // With 10 bits, 1023 >> 4 is bin 63; with 4 bits, 15 << 2 is bin 60. Callers mask the
        // sample first, or the index could pass the last bin.
        return f.bits >= 6 ? v >> (f.bits - 6) : v << (6 - f.bits);
    };
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t h = static_cast<std::size_t>(f.height);
    Picture& p = live.picture;

    if (f.bayer == Bayer::Grey || w < 2 || h < 2) {
        p.width = f.width;
        p.height = f.height;
        p.channels = 1;
        p.pixels.resize(w * h);
        ChannelStats grey;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
            unsigned v = word(raw, i);
            p.pixels[i] = lut[v];
            v &= mask;
            sum += v;
            ++grey.histogram[bin(v)];
        }
        grey.mean = w * h > 0 ? static_cast<double>(sum) / static_cast<double>(w * h) : 0.0;
        live.channels.push_back(grey);
        return live;
    }

    const auto lutR = balancedTable(lut, mask, balance[0]), lutG = balancedTable(lut, mask, balance[1]),
               lutB = balancedTable(lut, mask, balance[2]);
    const CellLayout cell = cellLayout(f.bayer);
    // An odd last column or row fills no cell and is left out of picture and statistics: 5x5
    // samples give 2x2 pixels.
    const std::size_t cw = w / 2, ch = h / 2;
    p.width = static_cast<int>(cw);
    p.height = static_cast<int>(ch);
    p.channels = 3;
    p.pixels.resize(cw * ch * 3);
    ChannelStats stats[3];
    std::uint64_t sums[3] = {0, 0, 0};
    std::uint8_t* out = p.pixels.data();
    for (std::size_t cy = 0; cy < ch; ++cy) {
        const std::size_t top = 2 * cy * w;
        for (std::size_t cx = 0; cx < cw; ++cx) {
            const std::size_t i = top + 2 * cx;
            const unsigned s[4] = {word(raw, i), word(raw, i + 1), word(raw, i + w), word(raw, i + w + 1)};
            const unsigned r = s[cell.r], g1 = s[cell.g1], g2 = s[cell.g2], b = s[cell.b];
            *out++ = lutR[r];
            *out++ = static_cast<std::uint8_t>((lutG[g1] + lutG[g2] + 1) / 2);
            *out++ = lutB[b];
            sums[0] += r & mask;
            sums[1] += (g1 & mask) + (g2 & mask);
            sums[2] += b & mask;
            ++stats[0].histogram[bin(r & mask)];
            ++stats[1].histogram[bin(g1 & mask)];
            ++stats[1].histogram[bin(g2 & mask)];
            ++stats[2].histogram[bin(b & mask)];
        }
    }
    const double cells = static_cast<double>(cw * ch);
    for (int c = 0; c < 3; ++c) {
        // Green adds two samples a cell, so its sum is divided by twice the cells.
        stats[c].mean = cells > 0 ? static_cast<double>(sums[c]) / (c == 1 ? 2 * cells : cells) : 0.0;
        live.channels.push_back(stats[c]);
    }
    return live;
}

}  // namespace zorvcap::view
