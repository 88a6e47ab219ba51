// SHA-256 of plan files and attachments, from the system's own
// implementation (nettle on Linux, the CNG provider on Windows).
#ifndef ZORVCAP_MODULETEST_SHA256_H
#define ZORVCAP_MODULETEST_SHA256_H

#include <array>
#include <string>
#include <string_view>

namespace zorvcap::moduletest {

using Sha256Digest = std::array<unsigned char, 32>;

// The system's part: sha256_posix.cpp, sha256_win32.cpp.
Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace zorvcap::moduletest

#endif
