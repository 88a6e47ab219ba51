// Raw frames to pictures: Bayer orders, sample scaling, odd sizes, and PNG
// files that a decoder reads back pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "formats/png_write.h"
#include "formats/preview.h"
#include "support/temp_dir.h"

using namespace zorvcap;

namespace {

// A frame whose every 2x2 cell carries r, g, b at the places `bayer` puts them.
std::vector<std::uint8_t> cellFrame(int w, int h, Bayer bayer, unsigned r, unsigned g, unsigned b) {
    // Cell layout, row by row: top-left, top-right, bottom-left, bottom-right.
    unsigned cell[4];
    // BGGR takes the default branch, as would any value not named above.
    switch (bayer) {
        case Bayer::RGGB: cell[0] = r; cell[1] = g; cell[2] = g; cell[3] = b; break;
        case Bayer::GRBG: cell[0] = g; cell[1] = r; cell[2] = b; cell[3] = g; break;
        case Bayer::GBRG: cell[0] = g; cell[1] = b; cell[2] = r; cell[3] = g; break;
        default:          cell[0] = b; cell[1] = g; cell[2] = g; cell[3] = r; break;
    }
    // Two bytes a sample, low byte first, whatever the bit depth.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * h * 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Follows coordinate parity, so with odd sizes the last row or column simply holds a
            // cut-off cell.
            unsigned v = cell[(y % 2) * 2 + x % 2];
            raw[static_cast<std::size_t>(2 * (y * w + x))] = static_cast<std::uint8_t>(v & 0xff);
            raw[static_cast<std::size_t>(2 * (y * w + x) + 1)] = static_cast<std::uint8_t>(v >> 8);
        }
    return raw;
}

struct Colour {
    int r, g, b;
};

// Stops at the first wrong pixel, but a fatal assertion leaves only this helper and the calling
// test carries on. An empty picture with three channels passes, so size has to be checked
// separately.
void expectAll(const Picture& p, Colour c) {
    ASSERT_EQ(p.channels, 3);
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        ASSERT_EQ(p.pixels[i], c.r) << "pixel " << i / 3;
        ASSERT_EQ(p.pixels[i + 1], c.g) << "pixel " << i / 3;
        ASSERT_EQ(p.pixels[i + 2], c.b) << "pixel " << i / 3;
    }
}

}  // namespace

TEST(Preview, EachBayerOrderGivesTheSameColour) {
    for (Bayer bayer : {Bayer::RGGB, Bayer::GRBG, Bayer::GBRG, Bayer::BGGR}) {
        SCOPED_TRACE(bayerName(bayer));
        RawFormat f{8, 6, 10, bayer};
        auto raw = cellFrame(8, 6, bayer, 1023, 512, 0);
        // Green 512 of 1023 scales to 127.6 and rounds to 128.
        expectAll(develop(raw.data(), f), {255, 128, 0});
    }
}

// In a 5x3 GBRG frame the last column has green and red but no blue, so that colour must come from
// the cell to its left.
TEST(Preview, OddSizesBorrowTheCellBeforeThem) {
    for (auto [w, h] : {std::pair{5, 3}, std::pair{3, 5}, std::pair{7, 7}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RawFormat f{w, h, 10, Bayer::GBRG};
        auto raw = cellFrame(w, h, Bayer::GBRG, 0, 1023, 400);
        Picture p = develop(raw.data(), f);
        // The uniform colour check alone would accept a picture cropped to even sizes.
        EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(w * h * 3));
        expectAll(p, {0, 255, 100});
    }
}

// With 10 bits, 0xfc00 has only bits above the sample and must read as 0. The word 4 scales to
// 0.997 and expects 1, which tells rounding from truncation.
TEST(Preview, SamplesAreScaledFromTheirBitDepthAndMasked) {
    struct Case {
        int bits;
        unsigned word;
        int level;
    } cases[] = {
        {10, 1023, 255}, {10, 0xfc00 | 1023, 255}, {10, 0xfc00, 0}, {10, 4, 1},
        {12, 4095, 255}, {12, 2048, 128},          {8, 200, 200},   {16, 0xffff, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " word " + std::to_string(c.word));
        // Grey gives one channel, so each output pixel shows the scaling of its own sample.
        RawFormat f{2, 1, c.bits, Bayer::Grey};
        std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(c.word & 0xff),
                                         static_cast<std::uint8_t>(c.word >> 8), 0, 0};
        Picture p = develop(raw.data(), f);
        ASSERT_EQ(p.channels, 1);
        EXPECT_EQ(p.pixels[0], c.level);
        // The zero sample beside the tested one must stay unaffected by it.
        EXPECT_EQ(p.pixels[1], 0);
    }
}

TEST(Preview, PngFilesDecodeToThePixelsWritten) {
    zorvtest::TempDir dir;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const int w = 37, h = 11;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * channels));
        // The cast wraps the pattern at 256: index 100 gives 720, stored as 208. Neighbouring
        // bytes differ, so shifted rows or swapped channels show up.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
        std::string path = dir.file("p" + std::to_string(channels) + ".png");
        writePng(path, pixels.data(), w, h, channels);
        int dw = 0, dh = 0, dc = 0;
        // A final argument of 0 keeps the file's own channel count, so dc can be compared with
        // what was written.
        unsigned char* back = stbi_load(path.c_str(), &dw, &dh, &dc, 0);
        ASSERT_NE(back, nullptr) << stbi_failure_reason();
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        EXPECT_EQ(dc, channels);
        EXPECT_EQ(std::vector<std::uint8_t>(back, back + pixels.size()), pixels);
        // The decoder allocated this buffer; the comparison above works on a copy.
        stbi_image_free(back);
    }
}

TEST(Preview, BayerNamesParseInAnyCase) {
    EXPECT_EQ(parseBayer("rggb"), Bayer::RGGB);
    EXPECT_EQ(parseBayer("BGGR"), Bayer::BGGR);
    // The spelling with an a is accepted as well as the enum's own.
    EXPECT_EQ(parseBayer("Gray"), Bayer::Grey);
    EXPECT_FALSE(parseBayer("RGB").has_value());
    EXPECT_FALSE(parseBayer("").has_value());
}
