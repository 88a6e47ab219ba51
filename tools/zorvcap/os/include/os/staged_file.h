// An output file that appears whole or not at all: written under a fresh,
// unguessable name in the target's folder (created exclusively, so nothing
// already there is followed or reused), then renamed over the target.
#ifndef ZORVCAP_STAGED_FILE_H
#define ZORVCAP_STAGED_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvcap {

class StagedFile {
public:
    // Throws Error(kFile, "cannot create TARGET: reason") when no temporary
    // file can be made beside `target`.
    explicit StagedFile(std::string target);
    ~StagedFile();  // removes the temporary file unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Throws Error(kFile) when the bytes cannot all be written.
    void write(const void* data, std::size_t size);
    // The same without throwing (for writers called back from C code): 0,
    // or the system's error number; the file then stays uncommitted.
    int writeAll(const void* data, std::size_t size) noexcept;
    // Appends `size` bytes of `in` from its start, file to file where the
    // system can; returns the bytes copied, fewer when `in` ends first.
    std::size_t copyFrom(std::FILE* in, std::size_t size);
    // Closes the file and renames it to the target, replacing any file there.
    void commit();

    const std::string& temporaryPath() const { return temp_; }

private:
    [[noreturn]] void fail(const std::string& what, int error);
    void discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

// Size of an open file, and `size` bytes of it from `offset` (64-bit on
// every system); false when it ends first or cannot be read.
std::uint64_t fileSize(std::FILE* file);
bool readAt(std::FILE* file, std::uint64_t offset, void* data, std::size_t size);

}  // namespace zorvcap

#endif
