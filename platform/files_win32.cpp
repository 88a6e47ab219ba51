// Raw files and pauses on Windows: the legacy file calls and Sleep.
#include <windows.h>

#include "platform/platform.h"

namespace zorv::platform {

namespace {
HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

// A folder is refused by its attributes, a device (NUL, CON, COM1), pipe or
// anything else that is no disk file by the type of the open handle.
SettingsFile::SettingsFile(const char* path) : handle_(-1) {
    if (!path) return;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

SettingsFile::~SettingsFile() {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

bool SettingsFile::isOpen() const { return handle_ != -1; }

long long SettingsFile::read(void* into, std::size_t size) {
    if (handle_ == -1) return -1;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), into, want, &got, nullptr)) return -1;
    return static_cast<long long>(got);
}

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
