// stb_image_write, where libpng is not at hand (the Windows build): Sub filter
// forced on every row, so it skips its per-row filter search, and zlib's
// deflate instead of stb's own, which is many times slower.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// stb's deflate hook: a buffer from malloc, which stb frees.
unsigned char* zlibCompress(unsigned char* data, int length, int* outLength, int level) {
    if (length < 0) return nullptr;
    uLongf size = compressBound(static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(size));
    if (!out) return nullptr;
    if (compress2(out, &size, data, static_cast<uLong>(length), level) != Z_OK || size > 0x7fffffff) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(size);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS zlibCompress
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "png_encode.h"

namespace zorvcap {

namespace {

struct Sink {
    std::vector<std::uint8_t>& out;
    bool failed;
};

void append(void* context, void* data, int size) {
    auto* sink = static_cast<Sink*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        if (size > 0) sink->out.insert(sink->out.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        sink->failed = true;
    }
}

}  // namespace

bool encodePng(const std::uint8_t* pixels, int width, int height, int channels, std::vector<std::uint8_t>& out,
               std::string& why) {
    stbi_write_png_compression_level = 1;
    stbi_write_force_png_filter = 1;  // Sub
    Sink sink{out, false};
    if (stbi_write_png_to_func(append, &sink, width, height, channels, pixels, width * channels) && !sink.failed)
        return true;
    why = "out of memory";
    return false;
}

}  // namespace zorvcap
