// Raw files and pauses on POSIX systems, with the behaviour of the Windows
// calls the library was built around (_lcreat, _lwrite, _lclose, Sleep).
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zorv::platform {

namespace {
bool regular(const struct stat& st) { return S_ISREG(st.st_mode); }
}  // namespace

// The type is looked at before opening (opening a device can act on it) and
// again on the open file (the name may have changed hands in between). The
// open does not wait: a FIFO without a writer opens at once and is refused.
SettingsFile::SettingsFile(const char* path) : handle_(-1) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || !regular(st)) return;
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || !regular(st)) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

SettingsFile::~SettingsFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SettingsFile::isOpen() const { return handle_ >= 0; }

long long SettingsFile::read(void* into, std::size_t size) {
    if (handle_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), into, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long long>(n);
    }
}

File createFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? kNoFile : static_cast<File>(fd);
}

bool isRegularFile(File file) {
    struct stat st;
    return ::fstat(static_cast<int>(file), &st) == 0 && S_ISREG(st.st_mode);
}

// write() may stop early (a signal, or the 2 GiB cap of one call), where
// _lwrite writes everything or fails; carry on until it is all out or the
// system refuses more.
long long writeFile(File file, const void* data, std::uint32_t size) {
    const char* at = static_cast<const char*>(data);
    long long written = 0;
    while (written < size) {
        ssize_t n = ::write(static_cast<int>(file), at + written,
                            static_cast<std::size_t>(size - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return written > 0 ? written : -1;
        written += n;
    }
    return written;
}

void closeFile(File file) { ::close(static_cast<int>(file)); }

bool removeFile(const char* path) { return ::unlink(path) == 0; }

void sleepMs(unsigned int ms) {
    timespec left{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace zorv::platform
