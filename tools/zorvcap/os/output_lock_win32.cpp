// output_lock.h on Windows.
#include "os/output_lock.h"

#include <cstdio>
#include <random>

#include <windows.h>

#include "base/errors.h"

namespace zorvcap {

// Does not wait: it returns holding the lock or throws. `prefix` and `here` serve the messages
// alone.
void OutputLock::acquire(const std::string& path, const std::string& prefix, const std::string& here) {
    path_ = path;
    // Opened without sharing: a second capture's open fails until this one
    // closes it, and closing deletes it, whatever way the process ends.
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // This error means someone else has the file open, so it is reported as a usage error and
        // not as a folder that cannot be written.
        if (e == ERROR_SHARING_VIOLATION)
            throw Error(kUsage, "another capture is writing to " + prefix + " (it holds " + path + ")");
        throw Error(kFile, "cannot write into output folder " + here + ": cannot create " + path);
    }
    handle_ = reinterpret_cast<std::intptr_t>(lock);
}

// The reset to -1 makes a second call do nothing.
void OutputLock::release() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

std::string makePrivateFolder(const std::string& folder, const std::string& here) {
    std::random_device random;
    for (int tries = 0;; ++tries) {
        char name[32];
        // Each value is cut to 24 bits, or six hex digits, so the name takes 9 + 12 characters and
        // fits the buffer with its terminator.
        std::snprintf(name, sizeof name, ".zorvcap-%06x%06x", random() & 0xffffff, random() & 0xffffff);
        std::string path = folder.empty() ? std::string(name) : folder + "\\" + name;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        // A name already taken is worth another draw; other errors would only repeat, so they
        // throw at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS || tries > 100)
            throw Error(kFile, "cannot write into output folder " + here);
    }
}

}  // namespace zorvcap
