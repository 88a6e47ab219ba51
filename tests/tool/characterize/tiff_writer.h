// A baseline TIFF of 16-bit grey samples in two strips (the strip table
// outside the entries), either byte order, for the readers' tests.
#ifndef ZORV_TESTS_TOOL_CHARACTERIZE_TIFF_WRITER_H
#define ZORV_TESTS_TOOL_CHARACTERIZE_TIFF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvtest {

// Appends the low bytes of v: 42 in two bytes is 2a 00 when little, 00 2a otherwise.
inline void put(std::string& out, std::uint32_t v, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * (little ? i : bytes - 1 - i))) & 0xff);
}

// The compression argument changes only its tag; the samples are written plain whatever it says.
inline std::string tiff(const std::vector<std::uint16_t>& s, int width, int height, bool little, int compression = 1) {
    std::string t = little ? "II" : "MM";
    put(t, 42, 2, little);
    put(t, 8, 4, little);
    // Nine entries end the directory at 8 + 2 + 108 + 4 = 122; the 16-byte strip table follows, so
    // the samples start at 138.
    const std::uint32_t entries = 9, ifdEnd = 8 + 2 + 12 * entries + 4;
    const std::uint32_t table = ifdEnd, data = table + 16;
    // For 4 x 4 samples half is 16 bytes and rest 32 - 16 = 16.
    const std::uint32_t half = static_cast<std::uint32_t>(width * (height / 2) * 2);
    const std::uint32_t rest = static_cast<std::uint32_t>(s.size() * 2) - half;
    put(t, entries, 2, little);
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        put(t, tag, 2, little);
        put(t, type, 2, little);
        put(t, count, 4, little);
        // A single SHORT sits in the first two bytes of the four-byte field. Written as four bytes
        // in big-endian order it would land in the last two and read as 0.
        if (type == 3 && count == 1) {
            put(t, value, 2, little);
            put(t, 0, 2, little);
        } else {
            put(t, value, 4, little);
        }
    };
    entry(256, 3, 1, static_cast<std::uint32_t>(width));
    entry(257, 3, 1, static_cast<std::uint32_t>(height));
    entry(258, 3, 1, 16);
    entry(259, 3, 1, static_cast<std::uint32_t>(compression));
    entry(262, 3, 1, 1);
    // Two LONGs do not fit the field, so it holds the table's position; the byte counts follow 8
    // bytes on.
    entry(273, 4, 2, table);
    entry(277, 3, 1, 1);
    entry(278, 3, 1, static_cast<std::uint32_t>(height / 2));
    entry(279, 4, 2, table + 8);
    put(t, 0, 4, little);
    put(t, data, 4, little);
    put(t, data + half, 4, little);
    put(t, half, 4, little);
    put(t, rest, 4, little);
    for (std::uint16_t v : s) put(t, v, 2, little);
    return t;
}

}  // namespace zorvtest

#endif
