// 16-bit grey images of a stack: PNG written and read, baseline TIFF read.
#ifndef ZORVCAP_CHARACTERIZE_GREY16_H
#define ZORVCAP_CHARACTERIZE_GREY16_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvcap {

struct Grey16 {
    int width = 0, height = 0;
    int depth = 16;                      // bits a sample of the file holds: 8 or 16
    std::vector<std::uint16_t> samples;  // row after row
};

// The size an image must have (0 x 0: any up to kLargestGrey16 on a side).
// An image of another size is refused from its header, before its samples
// are decoded, so a header cannot make the reader take more memory than
// the size asked for.
struct Grey16Size {
    int width = 0, height = 0;
};
constexpr int kLargestGrey16 = 16384;

// A 16-bit grey PNG (zlib level 1, Sub filter); throws Error(kFile).
void writeGrey16Png(const std::string& path, const std::uint16_t* samples, int width, int height);
// The PNG as bytes, for writing through a staged file.
std::string encodeGrey16Png(const std::uint16_t* samples, int width, int height);

// An 8- or 16-bit grey PNG, or an uncompressed 8- or 16-bit grey baseline
// TIFF (either byte order, strips), of the size asked for; throws
// Error(kFile) naming the file for anything else. The file is read through
// the one whole-file reader (a FIFO or device is refused at once).
Grey16 readGrey16(const std::string& path, Grey16Size size = {});
// The same for a file's bytes; `path` names it in messages.
Grey16 decodeGrey16(const std::string& bytes, const std::string& path, Grey16Size size = {});
Grey16 decodeGrey16Png(const std::string& bytes, const std::string& path, Grey16Size size);
Grey16 decodeGrey16Tiff(const std::string& bytes, const std::string& path, Grey16Size size);
// Throws Error(kFile) unless an image of `width` x `height` has the size asked for.
void requireGrey16Size(const std::string& path, long long width, long long height, Grey16Size size);

}  // namespace zorvcap

#endif
