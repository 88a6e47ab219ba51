/*
 * Turns 16-bit sample words into 8-bit pixels through a lookup table built once per frame, so
 * masking and scaling cost one load per sample. Colour frames are built from 2x2 cells; grey
 * frames, and those too small to hold a cell, are mapped word by word. For files, the order is
 * format check, size check, read, develop, PNG write; the size check has to come before the
 * buffers are allocated.
 */
#include "formats/preview.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <new>

#include "base/errors.h"
#include "base/text.h"
#include "formats/png_write.h"

namespace zorvcap {

// Needs bits from 1 to 16, which develop ensures through checkFormat; at 0 the scaling would
// divide by zero.
std::array<std::uint8_t, 65536> levelTable(int bits) {
    std::array<std::uint8_t, 65536> table{};
    const unsigned max = (1u << bits) - 1;
    for (unsigned w = 0; w < 65536; ++w) {
        unsigned v = w & max;
        // From 8 bits up the low bits are dropped: at 10 bits, 512 gives 512 >> 2 = 128. Below 8
        // bits a shift could not reach full white, so the value is scaled: at 4 bits, 7 gives 7 *
        // 255 / 15 = 119 and 15 gives 255.
        table[w] = static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / max);
    }
    return table;
}

CellLayout cellLayout(Bayer bayer) {
    switch (bayer) {
        case Bayer::RGGB: return {0, 1, 2, 3};
        case Bayer::GRBG: return {1, 0, 3, 2};
        case Bayer::GBRG: return {2, 0, 3, 1};
        case Bayer::BGGR: return {3, 1, 2, 0};
        case Bayer::Grey: break;
    }
    // Grey has no colour cell and gets the default positions; develop doesn't send it to demosaic.
    return {};
}

namespace {

// Joins the two bytes by hand, so neither the host's byte order nor the buffer's alignment
// matters: 0x34, 0x12 gives 0x1234.
inline unsigned word(const std::uint8_t* raw, std::size_t i) {
    return static_cast<unsigned>(raw[2 * i]) | static_cast<unsigned>(raw[2 * i + 1]) << 8;
}

// Each 2x2 cell gives one colour to its four pixels: crisp on test patterns
// and cheap enough for full-size previews of every frame.
void demosaic(const std::uint8_t* raw, const RawFormat& f, const std::array<std::uint8_t, 65536>& lut,
              std::uint8_t* out) {
    const CellLayout cell = cellLayout(f.bayer);
    const int r = cell.r, g1 = cell.g1, g2 = cell.g2, b = cell.b;
    const std::size_t w = static_cast<std::size_t>(f.width);
    const std::size_t h = static_cast<std::size_t>(f.height);
    for (std::size_t y = 0; y < h; ++y) {
        // Odd last rows and columns borrow the cell before them.
        std::size_t cy = y & ~std::size_t{1};
        // With 5 rows, row 4 has no partner below, so it uses the cell at row 2. This needs at
        // least two rows, or the unsigned subtraction would wrap; develop checks that.
        if (cy + 1 >= h) cy -= 2;
        std::uint8_t* row = out + y * w * 3;
        std::size_t x = 0;
        for (std::size_t cx = 0; cx + 1 < w; cx += 2) {
            std::size_t top = cy * w + cx, bottom = top + w;
            unsigned s[4] = {lut[word(raw, top)], lut[word(raw, top + 1)], lut[word(raw, bottom)],
                             lut[word(raw, bottom + 1)]};
            // Green is the mean of the cell's two green samples, with halves rounded up: 100 and
            // 101 give 101.
            std::uint8_t px[3] = {static_cast<std::uint8_t>(s[r]),
                                  static_cast<std::uint8_t>((s[g1] + s[g2] + 1) / 2),
                                  static_cast<std::uint8_t>(s[b])};
            for (int k = 0; k < 2; ++k, ++x) {
                row[3 * x] = px[0];
                row[3 * x + 1] = px[1];
                row[3 * x + 2] = px[2];
            }
        }
        // At an odd width the loop stops one pixel short, and the last pixel repeats its left
        // neighbour: at width 5, pixel 4 copies pixel 3.
        if (x < w) std::copy(row + 3 * (x - 1), row + 3 * x, row + 3 * x);
    }
}

}  // namespace

Picture develop(const std::uint8_t* raw, const RawFormat& format) {
    checkFormat(format);
    Picture p;
    p.width = format.width;
    p.height = format.height;
    // A single row or column holds no complete 2x2 cell, so it comes out as grey whatever its
    // Bayer order.
    const bool colour = format.bayer != Bayer::Grey && format.width >= 2 && format.height >= 2;
    p.channels = colour ? 3 : 1;
    const std::size_t n = static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height);
    p.pixels.resize(n * static_cast<std::size_t>(p.channels));
    const auto lut = levelTable(format.bits);
    if (colour) {
        demosaic(raw, format, lut, p.pixels.data());
    } else {
        for (std::size_t i = 0; i < n; ++i) p.pixels[i] = lut[word(raw, i)];
    }
    return p;
}

void checkRawSize(const std::string& rawPath, std::uint64_t size, const RawFormat& format) {
    const std::uint64_t want = static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height) * 2;
    if (size != want)
        throw Error(kUsage, "raw file " + printable(rawPath, 300) + " holds " + std::to_string(size) + " bytes, a " +
                                std::to_string(format.width) + " x " + std::to_string(format.height) +
                                " frame of 16-bit samples needs " + std::to_string(want) + " bytes");
}

void previewFile(const std::string& rawPath, const RawFormat& format, const std::string& pngPath) {
    checkFormat(format);
    // The size first: nothing as large as the claimed frame is allocated
    // unless the file holds exactly that frame.
    const std::uint64_t want = static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height) * 2;
    std::error_code ec;
    // The error_code overload doesn't throw a filesystem exception, so a missing file is reported
    // as Error(kFile) like the other read failures.
    const std::uint64_t size = std::filesystem::file_size(rawPath, ec);
    if (ec) throw Error(kFile, "raw file " + printable(rawPath, 300) + ": " + ec.message());
    checkRawSize(rawPath, size, format);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(rawPath.c_str(), "rb"), std::fclose);
    if (!file) throw Error(kFile, "raw file " + printable(rawPath, 300) + ": cannot be read");
    try {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(want));
        std::size_t got = std::fread(raw.data(), 1, raw.size(), file.get());
        // The file may have changed since its size was taken. A short read reports the bytes it
        // got, and a surplus byte reports want + 1; neither equals the frame size, so checkRawSize
        // throws in both cases.
        if (got != want || std::fgetc(file.get()) != EOF) checkRawSize(rawPath, got == want ? want + 1 : got, format);
        Picture p = develop(raw.data(), format);
        writePng(pngPath, p.pixels.data(), p.width, p.height, p.channels);
    } catch (const std::bad_alloc&) {
        // The samples and the picture are held whole: say what that takes.
        const std::uint64_t picture = want / 2 * (format.bayer == Bayer::Grey ? 1 : 3);
        throw Error(kInternal, "not enough memory to preview a " + std::to_string(format.width) + " x " +
                                   std::to_string(format.height) + " frame: it needs " +
                                   std::to_string((want + picture) >> 20) + " MB for the samples and the picture");
    }
}

}  // namespace zorvcap
