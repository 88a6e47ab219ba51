// The few operating-system calls the library makes. One implementation per
// system: *_win32.cpp uses the real Windows calls, *_posix.cpp our own
// equivalents. Nothing else in the library asks which system it runs on.
#ifndef ZORV_PLATFORM_H
#define ZORV_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace zorv::platform {

// ---- Profile reader (settings keys) ---------------------------------------
// Integer keys of one section of an INI-style file, as GetPrivateProfileIntA
// reads them. Built once per settings read; the POSIX version reads the file
// once, not once per key, and a line in pieces, so a long line costs no more
// memory than a short one (a name longer than platform/profile_model.h's
// kLongestName matches none there).
class Profile {
public:
    Profile(const char* path, const char* section);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // The key's value, or `fallback` when the key is not there.
    unsigned int getInt(const char* key, int fallback) const;
    // False when the file could not be opened or read: every key then gives
    // its fallback.
    bool loaded() const;

private:
    struct Impl;
    Impl* impl_;
};

// ---- Settings files --------------------------------------------------------
// A settings file open for reading, for both readers of it. Only a regular
// file opens: a FIFO, device, socket, pipe or folder is refused, at once,
// without waiting for a writer and without reading from it.
class SettingsFile {
public:
    explicit SettingsFile(const char* path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    bool isOpen() const;
    // Reads up to `size` bytes: how many, 0 at the end, -1 on an error.
    long long read(void* into, std::size_t size);

private:
    std::intptr_t handle_;
};

// ---- Raw files -------------------------------------------------------------
// _lcreat semantics: an ordinary file, created or emptied, open for writing.
using File = std::intptr_t;
constexpr File kNoFile = -1;

File createFile(const char* path);
// True when the open file is a regular file (not a device, pipe, ...).
bool isRegularFile(File file);
// Writes `size` bytes in one call; the bytes written, or -1.
long long writeFile(File file, const void* data, std::uint32_t size);
void closeFile(File file);
bool removeFile(const char* path);

// ---- Time ------------------------------------------------------------------
void sleepMs(unsigned int ms);

}  // namespace zorv::platform

#endif
