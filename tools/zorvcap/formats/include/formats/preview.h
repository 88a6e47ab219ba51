// Raw frames to pictures: 16-bit little-endian words, each holding one Bayer
// sample of `bits` bits, turned into 8-bit RGB (demosaiced) or grey.
#ifndef ZORVCAP_FORMATS_PREVIEW_H
#define ZORVCAP_FORMATS_PREVIEW_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/raw_format.h"

namespace zorvcap {

// 8-bit pixels, width*height*channels bytes; channels 1 for Grey, else 3.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;
};

// 8-bit level of every possible 16-bit word for samples of `bits` bits:
// masks stray high bits and scales.
std::array<std::uint8_t, 65536> levelTable(int bits);

// Where R, G, G and B sit in a 2x2 cell: 0 top-left, 1 top-right, 2, 3 below.
struct CellLayout {
    int r = 0, g1 = 1, g2 = 2, b = 3;
};
CellLayout cellLayout(Bayer bayer);

// `raw` holds exactly format.frameBytes() bytes.
Picture develop(const std::uint8_t* raw, const RawFormat& format);

// Throws Error(kUsage) unless `size` bytes are one frame of `format`.
void checkRawSize(const std::string& rawPath, std::uint64_t size, const RawFormat& format);

// Reads a raw file, checks its size against the format, writes the PNG.
void previewFile(const std::string& rawPath, const RawFormat& format, const std::string& pngPath);

}  // namespace zorvcap

#endif
