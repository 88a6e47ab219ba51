// random.h on POSIX systems: getrandom where the kernel has it, else
// /dev/urandom.
#include "os/random.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace zorvcap {

namespace {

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

}  // namespace

bool systemRandom(unsigned char* out, std::size_t n) {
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

}  // namespace zorvcap
