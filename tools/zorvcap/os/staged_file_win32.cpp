// staged_file.h's system calls on Windows.
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "os/staged_file.h"
#include "staged_platform.h"

namespace zorvcap {

int openNew(const std::string& path) {
    // Without _O_BINARY each newline byte would be written as two bytes.
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char* p, std::size_t n) {
    // _write takes an unsigned count and returns an int, so one call is capped at 1 GiB. A 3 GiB
    // request reports at most 1 GiB written.
    return _write(fd, p, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
int closeFile(int fd) { return _close(fd); }
int replaceError() { return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO; }

bool copyInKernel(std::FILE*, int, std::size_t, std::size_t&, int&) { return false; }

std::uint64_t fileSize(std::FILE* file) {
    struct _stat64 st {};
    return _fstat64(_fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool readAt(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
    // Unlike a positioned read, this moves the stream's own position.
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 && std::fread(data, 1, size, file) == size;
}

}  // namespace zorvcap
