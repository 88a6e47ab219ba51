// Grey PNG reading through libpng, from the file's bytes.
#include <png.h>

#include <cstring>

#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

namespace {

struct Source {
    const std::string& bytes;
    std::size_t at = 0;
};

void readBytes(png_structp png, png_bytep into, png_size_t n) {
    Source& s = *static_cast<Source*>(png_get_io_ptr(png));
    if (n > s.bytes.size() - s.at) png_error(png, "cut short");
    std::memcpy(into, s.bytes.data() + s.at, n);
    s.at += n;
}

// libpng's errors end the read without a word on stderr: the caller's
// message names the file.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Why an image is refused, or "" when it has been read into `out`.
enum class Refusal { kNone, kNotGreyPng, kSize };

// Reads the rows into `out` through `row`. The size is compared with the
// one asked for once the header is read, before anything is allocated for
// the samples. Nothing with a destructor lives here (libpng's errors
// longjmp): the buffers are the caller's.
Refusal readRows(Source& source, Grey16Size size, Grey16& out, std::vector<unsigned char>& row) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Refusal::kNotGreyPng;
    }
    png_set_read_fn(png, &source, readBytes);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (depth != 8 && depth != 16) ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Refusal::kNotGreyPng;
    }
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.depth = depth;
    const bool fits = size.width > 0 ? out.width == size.width && out.height == size.height
                                     : out.width <= kLargestGrey16 && out.height <= kLargestGrey16;
    if (!fits) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Refusal::kSize;
    }
    out.samples.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    if (depth == 16) png_set_swap(png);  // to the host's order (little-endian)
    row.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(depth / 8));
    for (int y = 0; y < out.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        std::uint16_t* to = out.samples.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
        for (int x = 0; x < out.width; ++x)
            to[x] = static_cast<std::uint16_t>(depth == 16 ? row[2 * x] | (row[2 * x + 1] << 8) : row[x]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return Refusal::kNone;
}

}  // namespace

Grey16 decodeGrey16Png(const std::string& bytes, const std::string& path, Grey16Size size) {
    Source source{bytes};
    Grey16 out;
    std::vector<unsigned char> row;
    const Refusal r = readRows(source, size, out, row);
    if (r == Refusal::kSize) requireGrey16Size(path, out.width, out.height, size);
    if (r != Refusal::kNone) throw Error(kFile, path + ": not a grey PNG image of 8 or 16 bits");
    return out;
}

}  // namespace zorvcap
