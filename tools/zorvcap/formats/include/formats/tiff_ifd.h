// A little-endian TIFF image file directory, built entry by entry and laid
// out at a known offset. Values of up to four bytes sit in the entry; longer
// ones follow the directory, each on a word boundary.
#ifndef ZORVCAP_FORMATS_TIFF_IFD_H
#define ZORVCAP_FORMATS_TIFF_IFD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvcap {

enum class TiffType : std::uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10,
};

class TiffIfd {
public:
    // Each setter replaces an entry with the same tag.
    void bytes(std::uint16_t tag, const std::vector<std::uint8_t>& values, TiffType type = TiffType::Byte);
    void ascii(std::uint16_t tag, const std::string& text);
    void shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values);
    void longs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
    // Numerator and denominator pairs.
    void rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values);
    void srationals(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& values);

    // Bytes appendTo adds: the directory and the values that follow it.
    std::size_t size() const;
    // Appends the directory at offset out.size() (even), with `next` as the
    // offset of the next directory (0: the last).
    void appendTo(std::vector<std::uint8_t>& out, std::uint32_t next = 0) const;

private:
    struct Entry {
        std::uint16_t tag;
        TiffType type;
        std::uint32_t count;
        std::vector<std::uint8_t> value;  // little-endian
    };
    void put(std::uint16_t tag, TiffType type, std::uint32_t count, std::vector<std::uint8_t> value);
    std::vector<Entry> entries_;  // kept in tag order
};

// Little-endian stores, shared with the file header.
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v);

}  // namespace zorvcap

#endif
