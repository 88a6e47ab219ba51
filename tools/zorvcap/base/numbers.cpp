/*
 * Turns option text into range-checked integers, and integers into zero-padded hexadecimal text.
 */
#include "base/numbers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/errors.h"

namespace zorvcap {

long long parseNumber(const std::string& text, const std::string& what, long long lo,
                      long long hi) {
    // Decimal unless 0x: a leading zero is no octal marker here.
    const char* begin = text.c_str();
    std::size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // The base is passed explicitly because strtoll's base 0 would read "010" as 8, where this
    // gives 10. For "-0x1F" sign is 1, so the compare finds "0x" behind the minus; strtoll then
    // takes sign and prefix itself and returns -31.
    int base = text.compare(sign, 2, "0x") == 0 || text.compare(sign, 2, "0X") == 0 ? 16 : 10;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    long long value = text.empty() ? 0 : std::strtoll(begin, &end, base);
    if (text.empty() || end == begin || *end != '\0' || text.find_first_of(" \t") == 0 ||
        (base == 16 && text.size() == sign + 2))
        throw Error(kUsage, what + ": '" + text + "' is not a number");
    if (errno == ERANGE || value < lo || value > hi)
        throw Error(kUsage, what + ": " + text + " is out of range (" + std::to_string(lo) +
                                " to " + std::to_string(hi) + ")");
    return value;
}

// digits is a minimum width: hex(0x12, 4) gives "0x0012", while a wider value keeps all its
// digits.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

}  // namespace zorvcap
