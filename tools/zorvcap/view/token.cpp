/*
 * Makes the access token from 32 bytes of the system's random source, written as hex digits, and
 * compares secrets.
 */
#include "view/token.h"

#include "base/errors.h"
#include "base/text.h"
#include "os/random.h"

namespace zorvcap::view {

std::string randomBytes(std::size_t bytes) {
    std::string out(bytes, '\0');
    if (bytes && !systemRandom(reinterpret_cast<unsigned char*>(out.data()), bytes))
        throw Error(kInternal, "the system's random source gave no bytes for the access token");
    return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at, whatever matches.
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // A difference in length must count by itself: the shorter text is filled up with zeros, so a
    // text with an added zero byte would otherwise compare equal.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

AccessToken::AccessToken() {
    text_ = hexDigits(randomBytes(32));
}

}  // namespace zorvcap::view
