// 16-bit grey images of a stack: PNG written and read, baseline TIFF read.
#ifndef ZORVCAP_CHARACTERIZE_GREY16_H
#define ZORVCAP_CHARACTERIZE_GREY16_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvcap {

struct Grey16 {
    int width = 0, height = 0;
    std::vector<std::uint16_t> samples;  // row after row
};

// A 16-bit grey PNG (zlib level 1, Sub filter); throws Error(kFile).
void writeGrey16Png(const std::string& path, const std::uint16_t* samples, int width, int height);
// The PNG as bytes, for writing through a staged file.
std::string encodeGrey16Png(const std::uint16_t* samples, int width, int height);

// An 8- or 16-bit grey PNG, or an uncompressed 8- or 16-bit grey baseline
// TIFF (either byte order, strips); throws Error(kFile) for anything else.
Grey16 readGrey16(const std::string& path);
Grey16 readGrey16Png(const std::string& path);
Grey16 readGrey16Tiff(const std::string& path);

}  // namespace zorvcap

#endif
