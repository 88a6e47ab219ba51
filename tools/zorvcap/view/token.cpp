#include "token.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#endif

#include "errors.h"

namespace zorvcap::view {

namespace {

#if defined(_WIN32)
bool fill(unsigned char* out, std::size_t n) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
#else
bool fillFromDevice(unsigned char* out, std::size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return got == n;
}

bool fill(unsigned char* out, std::size_t n) {
#if defined(__linux__)
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fillFromDevice(out, n);  // an old kernel without the call
        got += static_cast<std::size_t>(r);
    }
    return true;
#else
    return fillFromDevice(out, n);
#endif
}
#endif

}  // namespace

std::string randomBytes(std::size_t bytes) {
    std::string out(bytes, '\0');
    if (bytes && !fill(reinterpret_cast<unsigned char*>(out.data()), bytes))
        throw Error(kInternal, "the system's random source gave no bytes for the access token");
    return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at, whatever matches.
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

AccessToken::AccessToken() {
    static const char digits[] = "0123456789abcdef";
    std::string raw = randomBytes(32);
    text_.reserve(64);
    for (unsigned char c : raw) {
        text_ += digits[c >> 4];
        text_ += digits[c & 15];
    }
}

}  // namespace zorvcap::view
