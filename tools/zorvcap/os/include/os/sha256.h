// SHA-256 of files the tool vouches for (plans, attachments), from the system's own
// implementation (nettle on Linux, the CNG provider on Windows).
#ifndef ZORVCAP_OS_SHA256_H
#define ZORVCAP_OS_SHA256_H

#include <array>
#include <string>
#include <string_view>

namespace zorvcap {

using Sha256Digest = std::array<unsigned char, 32>;

// The system's part: sha256_posix.cpp, sha256_win32.cpp.
Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace zorvcap

#endif
