/*
 * Draws a sensor frame as a half-size colour preview, marks the measured regions on it and returns
 * the picture as PNG bytes. The frame is first reduced to one balanced RGB pixel per 2 x 2 cell;
 * region outlines and MTF50 numbers are then painted over it. Regions are given in frame pixels,
 * so their coordinates are halved before drawing.
 */
#include "moduletest/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "formats/png_write.h"

namespace zorvcap::moduletest {
namespace {

namespace m = zorv::measure;

// Three bytes a pixel, row by row. set() ignores points outside the picture, so the drawing code
// need not clip; `rgb` must already have its full size.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> rgb;
    void set(int x, int y, std::array<std::uint8_t, 3> c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::copy(c.begin(), c.end(), rgb.begin() + 3 * (static_cast<std::ptrdiff_t>(y) * width + x));
    }
};

// One pixel per 2 x 2 cell, each channel scaled so the cell means are grey.
Picture preview(const m::FrameView& f, m::Cfa cfa) {
    // At least 1 x 1, so a frame too small for a single cell gives a black pixel instead of an
    // empty picture. An odd last row or column is left out.
    Picture p{std::max(1, f.width / 2), std::max(1, f.height / 2), {}};
    p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, 0);
    if (f.width < 2 || f.height < 2) return p;
    // Which cell position holds R, and B; the two others are green. Mono: all grey.
    int rAt = 0, bAt = 3;
    if (cfa == m::Cfa::GRBG) rAt = 1, bAt = 2;
    if (cfa == m::Cfa::GBRG) rAt = 2, bAt = 1;
    if (cfa == m::Cfa::BGGR) rAt = 3, bAt = 0;
    const bool mono = cfa == m::Cfa::Mono;
    std::vector<std::array<float, 3>> cells(static_cast<std::size_t>(p.width) * p.height);
    std::array<double, 3> sum{};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const float v[4] = {static_cast<float>(f.at(2 * x, 2 * y)), static_cast<float>(f.at(2 * x + 1, 2 * y)),
                                static_cast<float>(f.at(2 * x, 2 * y + 1)), static_cast<float>(f.at(2 * x + 1, 2 * y + 1))};
            // Green is what remains of the cell's sum without R and B, halved. For an RGGB cell of
            // 100, 200, 220, 80 that is (600 - 100 - 80) / 2 = 210.
            std::array<float, 3> c;
            if (mono) c.fill((v[0] + v[1] + v[2] + v[3]) / 4);
            else c = {v[rAt], (v[0] + v[1] + v[2] + v[3] - v[rAt] - v[bAt]) / 2, v[bAt]};
            for (int k = 0; k < 3; ++k) sum[k] += c[k];
            cells[static_cast<std::size_t>(y) * p.width + x] = c;
        }
    // Sums of 100, 200 and 150 give a grey of 150 and gains of 1.5, 0.75 and 1. A channel without
    // a positive sum keeps a gain of 1, which avoids dividing by zero.
    const double grey = (sum[0] + sum[1] + sum[2]) / 3;
    std::array<float, 3> gain;
    for (int k = 0; k < 3; ++k) gain[k] = sum[k] > 0 ? static_cast<float>(grey / sum[k]) : 1.0f;
    // One range is shared by all three channels; stretching each by itself would undo the balance
    // just made.
    float lo = 1e30f, hi = -1e30f;
    for (auto& c : cells)
        for (int k = 0; k < 3; ++k) c[k] *= gain[k], lo = std::min(lo, c[k]), hi = std::max(hi, c[k]);
    // A completely even picture has no range to stretch, so the scale is 0 and it comes out black.
    const float scale = hi > lo ? 255.0f / (hi - lo) : 0.0f;
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (int k = 0; k < 3; ++k)
            p.rgb[3 * i + k] = static_cast<std::uint8_t>(std::clamp((cells[i][k] - lo) * scale, 0.0f, 255.0f));
    return p;
}

// Digits and the point, 3 x 5, a row a byte (bit 2 the left column).
const std::array<std::uint8_t, 5>* glyph(char c) {
    static const std::array<std::uint8_t, 5> digits[10] = {
        {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
        {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
    static const std::array<std::uint8_t, 5> point = {0, 0, 0, 0, 2};
    if (c >= '0' && c <= '9') return &digits[c - '0'];
    if (c == '.') return &point;
    return nullptr;
}

// `text` with its top left at (x, y), each dot 2 x 2, on a dark box.
void write(Picture& p, int x, int y, const std::string& text, std::array<std::uint8_t, 3> colour) {
    // A character takes 8 pixels: three dots of 2 and a gap of 2. The box starts one pixel outside
    // the text and is 12 rows high, for 10 rows of digits and a border.
    const int w = static_cast<int>(text.size()) * 8 + 2;
    for (int j = -1; j < 11; ++j)
        for (int i = -1; i < w; ++i) p.set(x + i, y + j, {0, 0, 0});
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::array<std::uint8_t, 5>* g = glyph(text[n]);
        // A character without a glyph leaves its place blank, and those after it keep their
        // positions.
        if (!g) continue;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if ((*g)[static_cast<std::size_t>(row)] & (4 >> col))
                    for (int d = 0; d < 4; ++d)
                        p.set(x + static_cast<int>(n) * 8 + 2 * col + d % 2, y + 2 * row + d / 2, colour);
    }
}

void frameRegion(Picture& p, const PixelRegion& g, std::array<std::uint8_t, 3> colour) {
    // The far edges come from the last pixel inside the region: x = 10 and width 5 end at 14, so
    // the columns are 5 and 7.
    const int x0 = g.x / 2, y0 = g.y / 2, x1 = (g.x + g.width - 1) / 2, y1 = (g.y + g.height - 1) / 2;
    for (int x = x0; x <= x1; ++x) p.set(x, y0, colour), p.set(x, y1, colour);
    for (int y = y0; y <= y1; ++y) p.set(x0, y, colour), p.set(x1, y, colour);
}

}  // namespace

// Regions are drawn in order, later ones over earlier ones. The returned string holds binary data,
// zero bytes included, so it must be handled by its size.
std::string overlayPng(const m::FrameView& frame, m::Cfa cfa, const std::vector<PixelRegion>& regions,
                       const std::map<std::string, double>& mtf50) {
    Picture p = preview(frame, cfa);
    for (const PixelRegion& g : regions) {
        auto v = mtf50.find(g.name);
        // A missing or non-finite value gives a red frame without a number, a finite one a green
        // frame with it.
        const bool measured = v != mtf50.end() && std::isfinite(v->second);
        frameRegion(p, g, measured ? std::array<std::uint8_t, 3>{0, 255, 0} : std::array<std::uint8_t, 3>{255, 0, 0});
        if (!measured) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", v->second);
        // Twelve rows up, the box ends just above the frame. Near the top edge the text is held at
        // row 0 and may cover the region instead.
        write(p, g.x / 2, std::max(0, g.y / 2 - 12), text, {255, 255, 0});
    }
    std::vector<std::uint8_t> bytes = pngBytes(p.rgb.data(), p.width, p.height, 3);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace zorvcap::moduletest
