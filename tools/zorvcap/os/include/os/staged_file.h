// An output file that appears whole or not at all: written under a fresh,
// unguessable name in the target's folder (created exclusively, so nothing
// already there is followed or reused), then renamed over the target.
#ifndef ZORVCAP_OS_STAGED_FILE_H
#define ZORVCAP_OS_STAGED_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvcap {

// What a failure says of `target`: `creating` when no file could be made
// beside it, `error` the system's errno.
using StageFailureText = std::string (*)(const std::string& target, bool creating, int error);

class StagedFile {
public:
    // Throws Error(kFile) when no temporary file can be made beside `target`.
    // Failures read as `text` has them, by default "cannot write TARGET: ...".
    explicit StagedFile(std::string target, StageFailureText text = nullptr);
    ~StagedFile();  // removes the temporary file unless committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Throws Error(kFile) when the bytes cannot all be written.
    void write(const void* data, std::size_t size);
    // Appends `size` bytes of `in` from its start, file to file where the
    // system can; returns the bytes copied, fewer when `in` ends first.
    std::size_t copyFrom(std::FILE* in, std::size_t size);
    // Closes the file and renames it to the target, replacing any file there.
    void commit();

    const std::string& temporaryPath() const { return temp_; }

private:
    [[noreturn]] void fail(bool creating, int error);
    void discard();

    std::string target_;
    StageFailureText text_;
    std::string temp_;
    int fd_ = -1;
};

// Size of an open file, and `size` bytes of it from `offset` (64-bit on
// every system); false when it ends first or cannot be read.
std::uint64_t fileSize(std::FILE* file);
bool readAt(std::FILE* file, std::uint64_t offset, void* data, std::size_t size);

}  // namespace zorvcap

#endif
