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
// not say so, and would read a device or pipe; opening the file as a
// settings file here tells, and refuses those.
static bool readable(const std::string& path) { return SettingsFile(path.c_str()).isOpen(); }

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
    // Without a path the system reader would read win.ini; a file refused
    // as a settings file is not handed to it either.
    if (!impl_ || !key || !impl_->readable) return static_cast<unsigned int>(fallback);
    return GetPrivateProfileIntA(impl_->section.c_str(), key, fallback, impl_->path.c_str());
}

}  // namespace zorv::platform
