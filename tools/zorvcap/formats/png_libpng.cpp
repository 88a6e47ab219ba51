// libpng with zlib at level 1 and the Sub filter on every row: the filter
// search of the default settings costs more than it saves here.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/errors.h"
#include "formats/png_write.h"
#include "os/files.h"
#include "os/staged_file.h"

namespace zorvcap {

namespace {

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* what = static_cast<std::string*>(png_get_error_ptr(png));
    *what = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The system's reason for the last failed call, else `otherwise`.
std::string reason(int error, const char* otherwise) {
    return error ? fileReason(std::error_code(error, std::generic_category())) : otherwise;
}

struct Sink {
    StagedFile& file;
    std::string message;
    int error = 0;  // errno of the failed write
};

void writeBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->error = sink->file.writeAll(data, size);
    if (sink->error) png_error(png, "write error");
}

void flushNothing(png_structp) {}

}  // namespace

// Through a staged file: an existing PNG stays whole until the new one is, and
// a link under the name is replaced, never followed.
void writePng(const std::string& path, const std::uint8_t* pixels, int width, int height,
              int channels) {
    StagedFile file(path);
    Sink sink{file, {}, 0};
    std::string& message = sink.message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error(kFile, "cannot write " + path + ": out of memory");
    }
    // Nothing with a destructor lives between here and the longjmp target.
    if (setjmp(png_jmpbuf(png))) {
        // A failed write leaves its reason in the sink; libpng's own text otherwise.
        png_destroy_write_struct(&png, &info);
        throw Error(kFile, "cannot write " + path + ": " + reason(sink.error, message.c_str()));
    }
    png_set_write_fn(png, &sink, writeBytes, flushNothing);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    file.commit();
}

}  // namespace zorvcap
