// 16-bit grey PNG reading through stb_image (the Windows build has no
// libpng), from the file's bytes.
#include <climits>
#include <memory>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

Grey16 decodeGrey16Png(const std::string& bytes, const std::string& path, Grey16Size size) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Error(kFile, path + ": not a PNG image");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, planes = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &planes)) throw Error(kFile, path + ": not a PNG image");
    if (planes != 1) throw Error(kFile, path + ": not a single-plane grey image");
    // The size from the header, before any sample is decoded.
    requireGrey16Size(path, width, height, size);
    // 8-bit samples as they are: stbi_load_16 would scale them.
    const bool wide = stbi_is_16_bit_from_memory(data, length) != 0;
    std::unique_ptr<void, void (*)(void*)> samples(
        wide ? static_cast<void*>(stbi_load_16_from_memory(data, length, &width, &height, &planes, 1))
             : static_cast<void*>(stbi_load_from_memory(data, length, &width, &height, &planes, 1)),
        stbi_image_free);
    if (!samples) throw Error(kFile, path + ": the PNG image could not be read");
    Grey16 out;
    out.width = width;
    out.height = height;
    out.depth = wide ? 16 : 8;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (wide) {
        const auto* s = static_cast<const stbi_us*>(samples.get());
        out.samples.assign(s, s + n);
    } else {
        const auto* s = static_cast<const stbi_uc*>(samples.get());
        out.samples.assign(s, s + n);
    }
    return out;
}

}  // namespace zorvcap
