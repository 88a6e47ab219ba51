/*
 * Spells a digest as text, the high half of each byte first: 0x0A becomes "0a".
 */
#include "os/sha256.h"

namespace zorvcap {

std::string sha256Hex(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sha256(bytes)) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

}  // namespace zorvcap
