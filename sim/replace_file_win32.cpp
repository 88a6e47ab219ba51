#include "sim/replace_file.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace zorvsim {
// The C library's rename refuses an existing target on Windows.
bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

FileLock::FileLock(const std::string& path) {
    std::error_code ec;
    const std::string whole = std::filesystem::absolute(path, ec).string();
    const std::string name = "Local\\zorvsim-file-" + std::to_string(std::hash<std::string>{}(whole));
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!h) return;
    const DWORD got = WaitForSingleObject(h, INFINITE);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {  // abandoned: its holder died, it is ours now
        CloseHandle(h);
        return;
    }
    handle_ = h;
}

FileLock::~FileLock() {
    if (!handle_) return;
    ReleaseMutex(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
}
}  // namespace zorvsim
