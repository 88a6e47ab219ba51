// Grey PNG reading through libpng.
#include <png.h>

#include <cstdio>
#include <memory>

#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the rows into `out` through `row`; false when the file is not a
// grey PNG of 8 or 16 bits. Nothing with a destructor lives here (libpng's
// errors longjmp): the buffers are the caller's.
bool readRows(std::FILE* file, Grey16& out, std::vector<unsigned char>& row) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (depth != 8 && depth != 16) ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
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
    return true;
}
}  // namespace

Grey16 readGrey16Png(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw Error(kFile, "cannot open " + path);
    Grey16 out;
    std::vector<unsigned char> row;
    if (!readRows(file.get(), out, row)) throw Error(kFile, path + ": not a grey PNG image of 8 or 16 bits");
    return out;
}

}  // namespace zorvcap
