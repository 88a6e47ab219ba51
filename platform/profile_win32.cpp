// The profile reader on Windows: the system's own GetPrivateProfileIntA.
#include <windows.h>

#include <new>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace zorv::platform {

struct Profile::Impl {
    std::string path;
    std::string section;
    bool readable;
};

// The system reader answers the fallback for a file it cannot open and does
// not say so; opening the file for reading here tells.
static bool readable(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The system reader looks for a relative name in the Windows folder, so it
// gets the full path: the same file the register lists are read from.
static std::string fullPath(const char* path) {
    DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
    if (size == 0) return path;
    std::string full(size, '\0');
    DWORD n = GetFullPathNameA(path, size, &full[0], nullptr);
    if (n == 0 || n >= size) return path;
    full.resize(n);
    return full;
}

Profile::Profile(const char* path, const char* section) : impl_(nullptr) {
    if (!path || !section) return;
    try {
        std::string full = fullPath(path);
        bool canRead = readable(full);
        impl_ = new Impl{std::move(full), section, canRead};
    } catch (const std::bad_alloc&) {
        impl_ = nullptr;
    }
}

Profile::~Profile() { delete impl_; }

bool Profile::loaded() const { return impl_ && impl_->readable; }

unsigned int Profile::getInt(const char* key, int fallback) const {
    // Without a path the system reader would read win.ini.
    if (!impl_ || !key) return static_cast<unsigned int>(fallback);
    return GetPrivateProfileIntA(impl_->section.c_str(), key, fallback, impl_->path.c_str());
}

}  // namespace zorv::platform
