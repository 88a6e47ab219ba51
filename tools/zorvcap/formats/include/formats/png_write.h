// Writes 8-bit grey or RGB pixels as a PNG file, tuned for speed: the
// previews are for looking at, so fast compression beats small files.
#ifndef ZORVCAP_FORMATS_PNG_WRITE_H
#define ZORVCAP_FORMATS_PNG_WRITE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvcap {

// channels: 1 (grey) or 3 (RGB), rows packed. Throws Error(kFile) on failure.
void writePng(const std::string& path, const std::uint8_t* pixels, int width, int height,
              int channels);

// The same PNG's bytes, for a file kept elsewhere (a record's attachment). Throws Error(kFile).
std::vector<std::uint8_t> pngBytes(const std::uint8_t* pixels, int width, int height, int channels);

}  // namespace zorvcap

#endif
