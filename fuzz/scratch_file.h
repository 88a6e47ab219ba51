// The fuzz input as a file: the readers under test take a path.
#ifndef ZORV_FUZZ_SCRATCH_FILE_H
#define ZORV_FUZZ_SCRATCH_FILE_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zorvfuzz {

// One file per target and process, in TMPDIR or /tmp.
inline std::string scratchPath(const char* target) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zorv-fuzz-" + target + "-" + std::to_string(getpid()) + ".ini";
}

// Replaces the file's bytes with the input; false when it cannot be written.
inline bool writeScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool whole = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole;
}

}  // namespace zorvfuzz

#endif
