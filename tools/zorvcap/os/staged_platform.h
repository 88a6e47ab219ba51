// The system calls behind staged_file.h, one source per system.
#ifndef ZORVCAP_OS_STAGED_PLATFORM_H
#define ZORVCAP_OS_STAGED_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace zorvcap {

// Creates `path` for writing, failing when anything is there; -1 and errno.
int openNew(const std::string& path);
long writeSome(int fd, const char* p, std::size_t n);
int closeFile(int fd);
// The errno-like reason a rename over the target failed.
int replaceError();
// Copies up to `size` bytes of `in` into `fd` in the kernel, as cp does.
// True when done (`copied` says how much: short when `in` ended); false to
// go on through a buffer from `copied`, with `error` set when a write failed.
bool copyInKernel(std::FILE* in, int fd, std::size_t size, std::size_t& copied, int& error);

}  // namespace zorvcap

#endif
