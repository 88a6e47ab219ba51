// The PNG writer for 16-bit grey: the previews' writers take 8-bit samples
// only, and the Windows build has no libpng.
#include <zlib.h>

#include <fstream>

#include "base/errors.h"
#include "grey16.h"

namespace zorvcap {

namespace {

// PNG stores its numbers high byte first, whatever the host's order: 320 goes out as 00 00 01 40.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// CRC covers the type and the data. The type must have four characters.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Each row: filter byte 1 (Sub), then big-endian samples less the one before.
std::string filteredRows(const std::uint16_t* samples, int width, int height) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 2 * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        raw += '\1';
        // PNG takes the bytes left of the first pixel as zero, so this starts afresh on each row.
        unsigned char before[2] = {0, 0};
        for (int x = 0; x < width; ++x) {
            const unsigned char now[2] = {static_cast<unsigned char>(row[x] >> 8), static_cast<unsigned char>(row[x] & 0xff)};
            // Sub works on single bytes modulo 256, each against the same byte of the previous
            // pixel, with no borrow between the two: 0x0100 after 0x00ff gives 01 01.
            raw += static_cast<char>(static_cast<unsigned char>(now[0] - before[0]));
            raw += static_cast<char>(static_cast<unsigned char>(now[1] - before[1]));
            before[0] = now[0];
            before[1] = now[1];
        }
    }
    return raw;
}

}  // namespace

// Builds the whole file in memory, with all rows in a single IDAT chunk.
std::string encodeGrey16Png(const std::uint16_t* samples, int width, int height) {
    const std::string raw = filteredRows(samples, width, height);
    // The size goes in as the room available, the worst case for this input, and compress2
    // replaces it with the bytes used; the resize below drops the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 1) != Z_OK)
        throw Error(kInternal, "PNG compression failed");
    packed.resize(size);
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // The length is given because the zero bytes would otherwise end the string early.
    header += std::string("\x10\x00\x00\x00\x00", 5);  // 16 bits, grey, deflate, adaptive, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

void writeGrey16Png(const std::string& path, const std::uint16_t* samples, int width, int height) {
    const std::string bytes = encodeGrey16Png(samples, width, height);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show only now. The one test after it
    // also covers a failed open or write.
    file.close();
    if (!file) throw Error(kFile, "cannot write " + path);
}

}  // namespace zorvcap
