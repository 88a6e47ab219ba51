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

#include <cerrno>
#include <system_error>

#include "base/errors.h"
#include "formats/png_write.h"
#include "os/files.h"
#include "os/staged_file.h"

namespace zorvcap {

namespace {

struct Sink {
    StagedFile& file;
    int error;  // errno of the first failed write
};

std::string reason(int error, const char* otherwise) {
    return error ? fileReason(std::error_code(error, std::generic_category())) : otherwise;
}

void write(void* context, void* data, int size) {
    auto* sink = static_cast<Sink*>(context);
    if (size > 0 && !sink->error) sink->error = sink->file.writeAll(data, static_cast<std::size_t>(size));
}

}  // namespace

// Through a staged file: an existing PNG stays whole until the new one is, and
// a link under the name is replaced, never followed.
void writePng(const std::string& path, const std::uint8_t* pixels, int width, int height,
              int channels) {
    StagedFile file(path);
    stbi_write_png_compression_level = 1;
    stbi_write_force_png_filter = 1;  // Sub
    Sink sink{file, 0};
    int ok = stbi_write_png_to_func(write, &sink, width, height, channels, pixels,
                                    width * channels);
    if (!ok || sink.error)
        throw Error(kFile, "cannot write " + path + ": " + reason(sink.error, ok ? "write error" : "out of memory"));
    file.commit();
}

}  // namespace zorvcap
