/*
 * Writes output into a temporary file beside the target and renames it into place on commit. A
 * non-empty `temp_` marks a file still to be removed, and `fd_` is -1 once closed. Failures pass
 * through fail, which cleans up before it throws, so an object that threw has nothing left to
 * commit.
 */
#include "os/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"
#include "os/random.h"
#include "staged_platform.h"

namespace zorvcap {

namespace {

// ".NAME.0123456789abcdef.tmp" beside the target.
std::string temporaryName(const std::string& target) {
    unsigned char bytes[8];
    unsigned long long r = 0;
    if (systemRandom(bytes, sizeof bytes)) {
        for (unsigned char b : bytes) r = r << 8 | b;
    } else {
        thread_local std::random_device device;  // capture workers write side by side
        r = (static_cast<unsigned long long>(device()) << 32) ^ device();
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", r);
    std::filesystem::path p(target);
    return (p.parent_path() / ("." + p.filename().string() + suffix)).string();
}

}  // namespace

StagedFile::StagedFile(std::string target, StageFailureText text) : target_(std::move(target)), text_(text) {
    // Only a name already taken is worth another try, up to eight in all.
    for (int tries = 0; tries < 8 && fd_ < 0; ++tries) {
        temp_ = temporaryName(target_);
        fd_ = openNew(temp_);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // Saved first, as later calls may change errno.
        int error = errno;
        // The name was not created by this object, so discard must not remove it.
        temp_.clear();
        fail(true, error);
    }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = -1;
    if (!temp_.empty()) files::remove(temp_);
    temp_.clear();
}

void StagedFile::fail(bool creating, int error) {
    // Needed here because the destructor does not run when the constructor throws.
    discard();
    throw Error(kFile, text_ ? text_(target_, creating, error)
                             : "cannot write " + printable(target_, 300) + ": " + std::strerror(error));
}

void StagedFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long n = writeSome(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so it is reported as EIO.
        if (n <= 0) fail(false, n == 0 ? EIO : errno);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t StagedFile::copyFrom(std::FILE* in, std::size_t size) {
    std::size_t copied = 0;
    int error = 0;
    // False without an error means the kernel cannot do this copy, and the loop below carries on
    // from `copied`.
    if (copyInKernel(in, fd_, size, copied, error)) return copied;
    if (error) fail(false, error);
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
    // Cleared before the check, so that fail does not close the descriptor twice.
    fd_ = -1;
    if (rc != 0) fail(false, errno);
    if (!files::replace(temp_, target_)) fail(false, replaceError());
    // Cleared only after the rename; until then a failure still removes the temporary file.
    temp_.clear();
}

}  // namespace zorvcap
