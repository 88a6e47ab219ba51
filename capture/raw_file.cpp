// Raw image files: the buffer's bytes, no header, no padding.
#include "capture/raw_file.h"

#include <limits>

#include "platform/platform.h"

namespace platform = zorv::platform;

namespace zorv::capture {

Written writeRawFile(const char* path, const void* data, std::uint32_t size, bool removeShort) {
    platform::File file = platform::createFile(path);
    if (file < 0) return Written::NotCreated;
    bool whole = platform::writeFile(file, data, size) == static_cast<long long>(size);
    // Only a regular file was created or emptied by this call; a device or
    // pipe at the path is never removed.
    bool removable = !whole && removeShort && platform::isRegularFile(file);
    platform::closeFile(file);
    if (removable) platform::removeFile(path);
    return whole ? Written::Whole : Written::Short;
}

// The size is width x height bytes as given, without any factor for bytes
// per pixel; one that does not fit 32 bits writes nothing.
int saveRawFile(const char* path, const unsigned char* buffer, unsigned int width, unsigned int height) {
    unsigned long long size = static_cast<unsigned long long>(width) * height;
    if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
    return writeRawFile(path, buffer, static_cast<std::uint32_t>(size), true) == Written::Whole ? 1 : 0;
}

}  // namespace zorv::capture
