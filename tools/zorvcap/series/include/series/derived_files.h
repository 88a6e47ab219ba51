// Files made from a stored frame's samples, beside its raw file: the PNG
// preview and the DNG file. A capture series writes each under a private
// name and renames it when complete.
#ifndef ZORVCAP_SERIES_DERIVED_FILES_H
#define ZORVCAP_SERIES_DERIVED_FILES_H

#include <cstdint>
#include <functional>
#include <string>

#include "formats/dng.h"
#include "formats/preview.h"

namespace zorvcap {

struct DerivedFile {
    std::string key;     // key of the frame's manifest entry: "preview"
    std::string suffix;  // replaces ".raw" in the frame's name: ".png"
    std::function<void(const std::uint8_t* samples, const RawFormat& format, const std::string& rawPath,
                       const std::string& path)>
        write;
};

DerivedFile pngPreview();

// A DNG file per frame, dated by its raw file.
DerivedFile dngDerived(const DngInfo& series);

}  // namespace zorvcap

#endif
