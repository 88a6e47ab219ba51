/*
 * Supplies the PNG and DNG kinds of derived file, each with a suffix and a writer that several
 * worker threads may call at once for different frames.
 */
#include "series/derived_files.h"

#include "formats/png_write.h"

namespace zorvcap {

DerivedFile pngPreview() {
    return {"preview", ".png", [](const std::uint8_t* samples, const RawFormat& format, const std::string&,
                                  const std::string& path) {
                Picture p = develop(samples, format);
                writePng(path, p.pixels.data(), p.width, p.height, p.channels);
            }};
}

DerivedFile dngDerived(const DngInfo& series) {
    return {"dng", ".dng",
            [series](const std::uint8_t* samples, const RawFormat& format, const std::string& rawPath,
                     const std::string& path) {
                // Copied for each call, because the captured one is shared by the workers and the
                // time differs by frame.
                DngInfo info = series;
                info.time = fileTime(rawPath);
                writeDngFile(path, samples, format, info);
            }};
}

}  // namespace zorvcap
