// staged_file.h's system calls on POSIX systems.
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/staged_file.h"
#include "staged_platform.h"

namespace zorvcap {

int openNew(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long writeSome(int fd, const char* p, std::size_t n) { return static_cast<long>(::write(fd, p, n)); }
int closeFile(int fd) { return ::close(fd); }
int replaceError() { return errno; }

bool copyInKernel(std::FILE* in, int fd, std::size_t size, std::size_t& copied, int& error) {
#if defined(__linux__)
    // No pass through our memory.
    loff_t from = 0;
    // The kernel may copy less than asked, so the loop goes on from `copied`. The offset in `from`
    // is our own, so the copy starts at byte 0 and leaves the descriptor's position where it was.
    while (copied < size) {
        ssize_t n = copy_file_range(fileno(in), &from, fd, nullptr, size - copied, 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean "not supported" only before the first byte. Once something has been
        // copied they count as write failures.
        if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break;  // not between these files: copy through a buffer
        if (n < 0) {
            error = errno;
            return false;
        }
        // The input ended early; the caller sees it from `copied` being below `size`.
        if (n == 0) return true;
        copied += static_cast<std::size_t>(n);
    }
    return copied == size;
#else
    (void)in, (void)fd, (void)size, (void)copied, (void)error;
    return false;
#endif
}

// Gives 0 when the size cannot be read, just as for an empty file.
std::uint64_t fileSize(std::FILE* file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool readAt(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
    // One call, without the stream's buffer in between.
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = pread(fileno(file), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // The end of the file before `size` bytes is a failure too, with `data` partly filled.
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zorvcap
