// The system calls behind files.h, one source per system.
#ifndef ZORVCAP_OS_FILES_PLATFORM_H
#define ZORVCAP_OS_FILES_PLATFORM_H

#include <string>

namespace zorvcap::files {

// Throws Error(kFile) when the system takes the name as a device.
void refuseDeviceName(const std::string& path, const std::string& shown);
// Throws Error(kFile) unless the file opens for reading, without waiting.
void requireOpenable(const std::string& path, const std::string& shown);

}  // namespace zorvcap::files

#endif
