// A PNG file's bytes, from whichever encoder the build takes (libpng or
// stb); png_file.cpp writes them whole or not at all.
#ifndef ZORVCAP_FORMATS_PNG_ENCODE_H
#define ZORVCAP_FORMATS_PNG_ENCODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvcap {

// False with the encoder's reason in `why` when it failed.
bool encodePng(const std::uint8_t* pixels, int width, int height, int channels, std::vector<std::uint8_t>& out,
               std::string& why);

}  // namespace zorvcap

#endif
