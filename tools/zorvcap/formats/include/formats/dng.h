// Raw frames as DNG files, which raw developers and image tools open with
// the frame's size, Bayer order, levels and colours known. Little-endian,
// uncompressed: an 8-bit RGB preview as the first image, the samples
// unchanged (16-bit words) in its sub-image. Written by our own code on every
// system, so the Linux and Windows builds give the same bytes.
#ifndef ZORVCAP_FORMATS_DNG_H
#define ZORVCAP_FORMATS_DNG_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/preview.h"

namespace zorvcap {

struct DngInfo {
    std::string make = "Zorv";
    std::string model;   // board and sensor; with make, the unique camera model
    std::string time;    // capture time as the manifest has it, "2026-12-23T20:57:49.123Z" (UTC); "" for none
    int blackLevel = 0;  // of the samples, as the caller knows it
};

// Throws Error(kUsage) for what a DNG file cannot hold: a grey frame (no
// Bayer order), bits outside 8 to 16,
// a black level not below the white level 2^bits - 1, a file of 4 GiB or more.
void checkDngFormat(const RawFormat& format, const DngInfo& info);

// The bytes of the file before the samples, which follow them unchanged.
// `raw` holds format.frameBytes() bytes of 16-bit little-endian words.
std::vector<std::uint8_t> dngHead(const std::uint8_t* raw, const RawFormat& format, const DngInfo& info);

// Writes the frame as a DNG file at `path`, whole or not at all (an existing
// file is replaced). Throws Error(kUsage) as checkDngFormat, Error(kFile)
// when the file cannot be written.
void writeDngFile(const std::string& path, const std::uint8_t* raw, const RawFormat& format,
                  const DngInfo& info);

// Writes the raw file at `rawPath` as a DNG file at `dngPath`, its samples
// copied file to file. Throws as writeDngFile, and Error(kUsage) when the
// raw file does not hold one frame of `format`.
void convertRawFile(const std::string& rawPath, const RawFormat& format, const DngInfo& info,
                    const std::string& dngPath);

// "BOARD, SENSOR" for DngInfo::model: the sensor named by the settings
// file's name ("sensor-1920x1080"), else by the frame format; an empty
// board is "unknown board".
std::string cameraModel(const std::string& board, const std::string& settings, const RawFormat& format);

// When a file was last written, as the manifest writes times
// ("2026-12-23T20:57:49.123Z", UTC); "" when it cannot be told.
std::string fileTime(const std::string& path);

}  // namespace zorvcap

#endif
