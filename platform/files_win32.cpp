// Raw files and pauses on Windows: the legacy file calls and Sleep.
#include <windows.h>

#include "platform/platform.h"

namespace zorv::platform {

namespace {
HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

File createFile(const char* path) {
    HFILE h = _lcreat(path, 0);  // 0: an ordinary file, created or emptied
    return h == HFILE_ERROR ? kNoFile : static_cast<File>(h);
}

bool isRegularFile(File file) { return GetFileType(handleOf(file)) == FILE_TYPE_DISK; }

// _lwrite answers HFILE_ERROR for a failure; a write of exactly 0xFFFFFFFF
// bytes cannot be told from it and reads as a failure, never as a success.
long long writeFile(File file, const void* data, std::uint32_t size) {
    UINT n = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(data), size);
    return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<long long>(n);
}

void closeFile(File file) { _lclose(static_cast<HFILE>(file)); }

bool removeFile(const char* path) { return DeleteFileA(path) != 0; }

void sleepMs(unsigned int ms) { Sleep(ms); }

}  // namespace zorv::platform
