// The system calls behind files.h, one source per system.
#ifndef ZORVCAP_OS_FILES_PLATFORM_H
#define ZORVCAP_OS_FILES_PLATFORM_H

#include <cstddef>
#include <string>

namespace zorvcap::files {

// Throws Error(kFile) when the system takes the name as a device.
void refuseDeviceName(const std::string& path, const std::string& shown);
// Throws Error(kFile) unless the file opens for reading, without waiting.
void requireOpenable(const std::string& path, const std::string& shown);
// Appends the whole of a file to `bytes`, opened without waiting and held
// to be a regular file once open (the name may have changed hands since it
// was looked at), of at most `limit` bytes; throws Error(kFile).
void readRegular(const std::string& path, const std::string& shown, std::size_t limit, std::string& bytes);
// "is larger than 16 MiB"
std::string tooLarge(std::size_t limit);

}  // namespace zorvcap::files

#endif
