// The JPEG encoder of stb_image_write, with internal linkage so it never
// clashes with the PNG writer's copy in the same program. Its bit writer
// shifts signed ints left (fine on every compiler we build with): the
// sanitizer builds leave that check out for this file alone.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "view/live_picture.h"

namespace zorvcap::view {

std::string encodeJpeg(const Picture& picture, int quality) {
    std::string out;
    out.reserve(picture.pixels.size() / 8);
    auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
    };
    if (picture.width <= 0 || picture.height <= 0 ||
        !stbi_write_jpg_to_func(sink, &out, picture.width, picture.height, picture.channels,
                                picture.pixels.data(), quality))
        out.clear();
    return out;
}

}  // namespace zorvcap::view
