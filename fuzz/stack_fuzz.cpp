// The readers behind characterize --from on arbitrary bytes: the
// descriptor's text, and a stack image (PNG or TIFF) held to a size taken
// from the input's first byte. Each either refuses with a message that
// names its line or file, or hands back what a stack may hold: a depth of
// 1 to 16 bits and an image of exactly the size asked for, never decoded
// at a size its header alone gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "emva/descriptor.h"
#include "grey16.h"

namespace emva = zorv::measure::emva;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void checkDescriptor(const std::string& text) {
    try {
        const emva::Descriptor d = emva::parseDescriptor(text);
        require(d.bits >= 1 && d.bits <= 16 && d.width > 0 && d.height > 0);
        require(!d.temporal.empty() && d.spatial.size() == 2);
    } catch (const emva::DescriptorError& e) {
        require(e.line() >= 1 && std::string(e.what()).rfind("line ", 0) == 0);
    }
}

void checkImage(const std::string& bytes, zorvcap::Grey16Size size) {
    try {
        const zorvcap::Grey16 g = zorvcap::decodeGrey16(bytes, "fuzz.img", size);
        require(g.width == size.width && g.height == size.height);
        require(g.depth == 8 || g.depth == 16);
        require(g.samples.size() == static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    } catch (const zorvcap::Error& e) {
        require(e.status() == zorvcap::kFile && std::string(e.what()).rfind("fuzz.img: ", 0) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkDescriptor(bytes);
    if (size == 0) return 0;
    // The first byte asks for a size of 1 to 16 on a side; the rest is the file.
    const int side = 1 + (data[0] & 0x0f), other = 1 + (data[0] >> 4);
    checkImage(bytes.substr(1), {side, other});
    return 0;
}
