// Stack images read from disk, apart from their decoders so that the fuzz
// build takes the decoders without the tool's os module.
#include "grey16.h"
#include "os/files.h"

namespace zorvcap {

Grey16 readGrey16(const std::string& path, Grey16Size size) {
    // The samples of the largest image allowed twice over, and room for
    // its header: no PNG or TIFF of that size needs more.
    const std::size_t side = static_cast<std::size_t>(kLargestGrey16);
    const std::size_t samples = size.width > 0 ? static_cast<std::size_t>(size.width) *
                                                     static_cast<std::size_t>(size.height)
                                               : side * side;
    return decodeGrey16(readWholeFile(path, "", 4 * samples + (std::size_t(1) << 20)), path, size);
}

}  // namespace zorvcap
