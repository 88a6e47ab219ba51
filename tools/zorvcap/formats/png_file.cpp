/*
 * Encodes pixels in memory with encodePng, then either returns the bytes or writes them through a
 * staged file whose errors pngFailure words.
 */
#include <system_error>

#include "base/errors.h"
#include "formats/png_write.h"
#include "os/files.h"
#include "os/staged_file.h"
#include "png_encode.h"

namespace zorvcap {

namespace {

std::string pngFailure(const std::string& path, bool creating, int error) {
    // With error 0 there is no system reason to give, so creating yields "cannot create PATH:
    // cannot be opened".
    const std::string reason = error ? fileReason(std::error_code(error, std::generic_category()))
                                     : creating ? "cannot be opened" : "write error";
    return (creating ? "cannot create " : "cannot write ") + path + ": " + reason;
}

}  // namespace

void writePng(const std::string& path, const std::uint8_t* pixels, int width, int height, int channels) {
    StagedFile file(path, pngFailure);
    std::vector<std::uint8_t> bytes;
    std::string why;
    // Throwing here skips both write and commit, so a failed encode puts no bytes in the staged
    // file.
    if (!encodePng(pixels, width, height, channels, bytes, why)) throw Error(kFile, "cannot write " + path + ": " + why);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

std::vector<std::uint8_t> pngBytes(const std::uint8_t* pixels, int width, int height, int channels) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    // No file is involved, so the message carries only the encoder's reason.
    if (!encodePng(pixels, width, height, channels, bytes, why)) throw Error(kFile, "cannot make a PNG: " + why);
    return bytes;
}

}  // namespace zorvcap
