// Strict number parsing for command-line arguments: the whole text must be
// a number (decimal, or hexadecimal with 0x, as i2c-tools accept them).
#ifndef ZORVCAP_BASE_NUMBERS_H
#define ZORVCAP_BASE_NUMBERS_H

#include <cstdint>
#include <string>

namespace zorvcap {

// The value of `text`, within [lo, hi]; throws Error(kUsage) naming `what`.
long long parseNumber(const std::string& text, const std::string& what, long long lo,
                      long long hi);

// "0x5a": hexadecimal with at least `digits` digits, as i2cget prints.
std::string hex(std::uint32_t value, int digits = 2);

}  // namespace zorvcap

#endif
