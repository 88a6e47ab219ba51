// A baseline TIFF reader for what stacks hold: one grey plane of 8 or 16
// bits, uncompressed, in strips, either byte order. Every offset is checked
// against the file's size before it is read.
#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

namespace {

// Holds its own copy of the file and the byte order. All reads of numbers go through get(), which
// checks the range first, so the code below can follow offsets from the file without checks of its
// own.
class TiffBytes {
public:
    TiffBytes(std::string bytes, const std::string& path) : b_(std::move(bytes)), path_(path) {
        // The byte order mark and the number 42 in that same order. The explicit length 4 is
        // needed because both patterns contain a zero byte.
        if (b_.size() < 8 || !(b_.compare(0, 4, "II*\0", 4) == 0 || b_.compare(0, 4, "MM\0*", 4) == 0))
            fail("not a TIFF file");
        little_ = b_[0] == 'I';
    }
    std::uint32_t u16(std::size_t at) const { return get(at, 2); }
    std::uint32_t u32(std::size_t at) const { return get(at, 4); }
    std::size_t size() const { return b_.size(); }
    std::uint32_t u8(std::size_t at) const { return get(at, 1); }
    [[noreturn]] void fail(const std::string& why) const { throw Error(kFile, path_ + ": " + why); }

private:
    // Puts n bytes together in the file's order: 01 02 is 513 in an "II" file and 258 in an "MM"
    // file. Bytes go through unsigned char so that values from 0x80 up are not sign-extended.
    std::uint32_t get(std::size_t at, int n) const {
        if (at + static_cast<std::size_t>(n) > b_.size()) fail("a TIFF entry points past the end of the file");
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t c = static_cast<unsigned char>(b_[at + static_cast<std::size_t>(i)]);
            v |= little_ ? c << (8 * i) : c << (8 * (n - 1 - i));
        }
        return v;
    }
    std::string b_;
    std::string path_;
    bool little_ = true;
};

// The defaults stand for tags the file leaves out. A file without a bits tag keeps 1 and is
// refused later, as only 8 and 16 are taken.
struct Tags {
    std::uint32_t width = 0, height = 0, bits = 1, compression = 1, photometric = 1, planes = 1;
    std::vector<std::uint32_t> stripOffsets, stripCounts;
};

// The values of one entry: SHORT or LONG, inline when they fit in 4 bytes.
std::vector<std::uint32_t> values(const TiffBytes& t, std::size_t entry) {
    const std::uint32_t type = t.u16(entry + 2), count = t.u32(entry + 4);
    const std::size_t width = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (width == 0) t.fail("a TIFF tag of an unexpected type");
    // Checked before the vector is sized, so a count from the file cannot ask for more elements
    // than the file has bytes.
    if (count > t.size()) t.fail("a TIFF tag with too many values");
    // Two SHORTs take 4 bytes and sit in the entry itself; three take 6, so the field holds their
    // offset instead.
    const std::size_t at = count * width <= 4 ? entry + 8 : t.u32(entry + 8);
    std::vector<std::uint32_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = width == 2 ? t.u16(at + 2 * i) : t.u32(at + 4 * i);
    return out;
}

// Reads the first directory only. Its offset is at byte 4; a 2-byte count comes first, then
// entries of 12 bytes: with the directory at 8, the second entry starts at 8 + 2 + 12 = 22.
Tags readTags(const TiffBytes& t) {
    Tags g;
    const std::size_t ifd = t.u32(4);
    const std::uint32_t entries = t.u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const std::uint32_t tag = t.u16(e);
        // Other tags are skipped before values() sees them, since it refuses types other than
        // SHORT and LONG, and a resolution tag, for one, is a RATIONAL.
        if (tag != 256 && tag != 257 && tag != 258 && tag != 259 && tag != 262 && tag != 273 && tag != 277 &&
            tag != 279)
            continue;
        const auto v = values(t, e);
        // The cases below take v[0], which needs at least one value.
        if (v.empty()) t.fail("a TIFF tag without a value");
        switch (tag) {
        case 256: g.width = v[0]; break;
        case 257: g.height = v[0]; break;
        case 258: g.bits = v[0]; break;
        case 259: g.compression = v[0]; break;
        case 262: g.photometric = v[0]; break;
        case 273: g.stripOffsets = v; break;
        case 277: g.planes = v[0]; break;
        case 279: g.stripCounts = v; break;
        }
    }
    return g;
}

}  // namespace

Grey16 decodeGrey16Tiff(const std::string& bytes, const std::string& path, Grey16Size size) {
    const TiffBytes t(bytes, path);
    const Tags g = readTags(t);
    if (g.compression != 1 || g.planes != 1 || g.photometric > 1 || (g.bits != 8 && g.bits != 16))
        t.fail("not an uncompressed grey TIFF of 8 or 16 bits");
    if (g.width == 0 || g.height == 0 || g.width > 65535 || g.height > 65535 || g.stripOffsets.empty() ||
        g.stripOffsets.size() != g.stripCounts.size())
        t.fail("a TIFF image without its size or strips");
    // Has to come before the resize below: it holds the allocation to the size asked for, or to
    // 16384 x 16384 samples of 2 bytes, 512 MiB, when none was.
    requireGrey16Size(path, g.width, g.height, size);
    Grey16 out;
    out.depth = static_cast<int>(g.bits);
    out.width = static_cast<int>(g.width);
    out.height = static_cast<int>(g.height);
    out.samples.resize(static_cast<std::size_t>(g.width) * g.height);
    const std::size_t bytesEach = g.bits / 8;
    std::size_t sample = 0;
    // Strips are joined in the order listed, without regard to where rows begin: a 4 x 3 image of
    // 16 bits in strips of 16 and 8 bytes gives 8 + 4 = 12 samples. Bytes beyond the image's last
    // sample are ignored.
    for (std::size_t s = 0; s < g.stripOffsets.size() && sample < out.samples.size(); ++s) {
        const std::size_t at = g.stripOffsets[s], n = g.stripCounts[s] / bytesEach;
        for (std::size_t k = 0; k < n && sample < out.samples.size(); ++k, ++sample)
            out.samples[sample] = static_cast<std::uint16_t>(bytesEach == 2 ? t.u16(at + 2 * k) : t.u8(at + k));
    }
    // Without this, the rows a short file lacks would pass as black.
    if (sample != out.samples.size()) t.fail("the TIFF strips hold fewer samples than the image");
    // Inverted within the file's own depth, so 8-bit samples stay within 255: 0 becomes 255, and a
    // 16-bit 0x0100 becomes 0xfeff.
    if (g.photometric == 0)  // white is zero
        for (auto& v : out.samples) v = static_cast<std::uint16_t>((bytesEach == 2 ? 0xffff : 0xff) - v);
    return out;
}

// Shared by the TIFF and PNG decoders. size.width alone decides whether a size was asked for. The
// arguments are long long so that 32-bit values from a header arrive unchanged. Only the upper
// limit is tested when no size is given; the TIFF decoder refuses zero itself.
void requireGrey16Size(const std::string& path, long long width, long long height, Grey16Size size) {
    const std::string seen = std::to_string(width) + " x " + std::to_string(height);
    if (size.width > 0) {
        if (width != size.width || height != size.height)
            throw Error(kFile, path + ": " + seen + ", the descriptor says " + std::to_string(size.width) + " x " +
                                   std::to_string(size.height));
    } else if (width > kLargestGrey16 || height > kLargestGrey16) {
        throw Error(kFile, path + ": " + seen + ", more than " + std::to_string(kLargestGrey16) + " on a side");
    }
}

namespace {

// The caller must make sure that four bytes exist at `at`. 00 00 02 80 gives 640.
std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

Grey16 decodeGrey16(const std::string& bytes, const std::string& path, Grey16Size size) {
    // A PNG's size is the first thing in its first chunk (IHDR): held to
    // the size asked for before a decoder sees the file.
    if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0 && bytes.compare(12, 4, "IHDR") == 0)
        requireGrey16Size(path, bigEndian32(bytes, 16), bigEndian32(bytes, 20), size);
    // Two letters choose the decoder, and TiffBytes checks the rest of the header. Everything
    // else, an empty file included, goes to the PNG decoder, which refuses what is not a PNG.
    if (bytes.size() >= 2 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return decodeGrey16Tiff(bytes, path, size);
    return decodeGrey16Png(bytes, path, size);
}

}  // namespace zorvcap
