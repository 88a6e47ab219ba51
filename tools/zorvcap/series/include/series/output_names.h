// The names a series writes under its prefix, and the rules they keep.
#ifndef ZORVCAP_SERIES_OUTPUT_NAMES_H
#define ZORVCAP_SERIES_OUTPUT_NAMES_H

#include <string>

namespace zorvcap {

// -o as given to a prefix: an existing folder, or a name ending in a
// separator, means files in that folder named "frame_...". A device, pipe
// or socket is refused with Error(kUsage).
std::string resolvePrefix(const std::string& output);

// The names of a series of `count` frames fit every file system the tool
// runs on: at most 255 bytes in one name, the library's 299 for the frame
// in hand, and on Windows 259 in a whole path. Throws Error(kUsage) naming
// the limit that does not hold.
void checkPrefix(const std::string& prefix, long long count);

// The part of the prefix before its file name ("" for the working folder).
std::string prefixFolder(const std::string& prefix);

// "<prefix>000042.raw": the library's name of frame n of a series.
std::string frameName(const std::string& prefix, long long n);

// Frame n's derived file: its raw file's name with `suffix` for ".raw".
std::string derivedName(const std::string& prefix, long long n, const std::string& suffix);

// The lock file of a prefix: "PREFIXcapture.lock".
std::string lockPath(const std::string& prefix);

// Frames in hand are frame 0 of this prefix in the private folder.
inline constexpr const char* kInHandPrefix = "f";

}  // namespace zorvcap

#endif
