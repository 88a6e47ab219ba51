// A raw frame's format: 16-bit little-endian words, each holding one Bayer
// sample of `bits` bits, as the library stores them.
#ifndef ZORVCAP_FORMATS_RAW_FORMAT_H
#define ZORVCAP_FORMATS_RAW_FORMAT_H

#include <cstddef>
#include <optional>
#include <string>

namespace zorvcap {

// Colour of the top-left 2x2 cell, read row by row; Grey skips the demosaic.
enum class Bayer { RGGB, GRBG, GBRG, BGGR, Grey };

std::optional<Bayer> parseBayer(const std::string& text);  // case-insensitive
std::string bayerName(Bayer bayer);
// The orders as options and messages list them, with grey or without:
// "RGGB, GRBG, GBRG, BGGR, grey" (`last` ", "), "RGGB, GRBG, GBRG or BGGR".
std::string bayerChoices(bool grey, const char* last);

struct RawFormat {
    int width = 0;
    int height = 0;
    int bits = 10;
    Bayer bayer = Bayer::RGGB;
    std::size_t frameBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    }
};

// Throws Error(kUsage) unless bits are 1 to 16 and both sides at least 1.
void checkFormat(const RawFormat& format);

}  // namespace zorvcap

#endif
