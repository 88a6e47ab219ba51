#include "os/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"

namespace zorvcap {

namespace {

#if defined(_WIN32)
int openNew(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char* p, std::size_t n) {
    return _write(fd, p, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
int closeFile(int fd) { return _close(fd); }
#else
int openNew(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long writeSome(int fd, const char* p, std::size_t n) { return static_cast<long>(::write(fd, p, n)); }
int closeFile(int fd) { return ::close(fd); }
#endif

// ".NAME.0123456789abcdef.tmp" beside the target.
std::string temporaryName(const std::string& target) {
    thread_local std::random_device device;  // capture workers write side by side
    unsigned long long r = (static_cast<unsigned long long>(device()) << 32) ^ device();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", r);
    std::filesystem::path p(target);
    return (p.parent_path() / ("." + p.filename().string() + suffix)).string();
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
    for (int tries = 0; tries < 8 && fd_ < 0; ++tries) {
        temp_ = temporaryName(target_);
        fd_ = openNew(temp_);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int error = errno;
        temp_.clear();
        fail("cannot write " + printable(target_, 300), error);
    }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = -1;
    if (!temp_.empty()) files::remove(temp_);
    temp_.clear();
}

void StagedFile::fail(const std::string& what, int error) {
    discard();
    throw Error(kFile, what + ": " + std::strerror(error));
}

void StagedFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long n = writeSome(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write " + printable(target_, 300), n == 0 ? EIO : errno);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t StagedFile::copyFrom(std::FILE* in, std::size_t size) {
    std::size_t copied = 0;
#if defined(__linux__)
    // In the kernel, as cp does: no pass through our memory.
    loff_t from = 0;
    while (copied < size) {
        ssize_t n = copy_file_range(fileno(in), &from, fd_, nullptr, size - copied, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break;  // not between these files: copy through a buffer
        if (n < 0) fail("cannot write " + printable(target_, 300), errno);
        if (n == 0) return copied;
        copied += static_cast<std::size_t>(n);
    }
    if (copied == size) return copied;
#endif
    std::vector<char> buffer(std::size_t{1} << 20);
    while (copied < size) {
        std::size_t n = std::min(buffer.size(), size - copied);
        if (!readAt(in, copied, buffer.data(), n)) break;
        write(buffer.data(), n);
        copied += n;
    }
    return copied;
}

void StagedFile::commit() {
    int rc = closeFile(fd_);
    fd_ = -1;
    if (rc != 0) fail("cannot write " + printable(target_, 300), errno);
    if (!files::replace(temp_, target_)) {
#if defined(_WIN32)
        int error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
#else
        int error = errno;
#endif
        fail("cannot write " + printable(target_, 300), error);
    }
    temp_.clear();
}

std::uint64_t fileSize(std::FILE* file) {
#if defined(_WIN32)
    struct _stat64 st {};
    return _fstat64(_fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
#else
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
#endif
}

bool readAt(std::FILE* file, std::uint64_t offset, void* data, std::size_t size) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, size, file) == size;
#else
    // One call, without the stream's buffer in between.
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = pread(fileno(file), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
#endif
}

}  // namespace zorvcap
