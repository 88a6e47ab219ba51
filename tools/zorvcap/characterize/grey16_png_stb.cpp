// 16-bit grey PNG reading through stb_image (the Windows build has no libpng).
#include <memory>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

// Checks the header before decoding, then loads at the file's own depth and copies the samples out
// of stb_image's buffer.
Grey16 readGrey16Png(const std::string& path) {
    int width = 0, height = 0, planes = 0;
    if (!stbi_info(path.c_str(), &width, &height, &planes)) throw Error(kFile, path + ": not a PNG image");
    // Grey with alpha has 2 planes and colour 3 or 4. They are refused here because the loads
    // below ask for one plane and would quietly convert them to grey.
    if (planes != 1) throw Error(kFile, path + ": not a single-plane grey image");
    // 8-bit samples as they are: stbi_load_16 would scale them.
    const bool wide = stbi_is_16_bit(path.c_str()) != 0;
    // One owner for either sample type: the void pointer goes to stbi_image_free even when a later
    // allocation throws.
    std::unique_ptr<void, void (*)(void*)> samples(
        wide ? static_cast<void*>(stbi_load_16(path.c_str(), &width, &height, &planes, 1))
             : static_cast<void*>(stbi_load(path.c_str(), &width, &height, &planes, 1)),
        stbi_image_free);
    if (!samples) throw Error(kFile, path + ": the PNG image could not be read");
    Grey16 out;
    out.width = width;
    out.height = height;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (wide) {
        const auto* s = static_cast<const stbi_us*>(samples.get());
        out.samples.assign(s, s + n);
    } else {
        const auto* s = static_cast<const stbi_uc*>(samples.get());
        // Each byte is widened by value: 200 stays 200, where the 16-bit loader would give 51400.
        out.samples.assign(s, s + n);
    }
    return out;
}

}  // namespace zorvcap
