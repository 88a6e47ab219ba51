/*
 * Swaps files with a POSIX rename and keeps other holders out with an exclusive flock, which lasts
 * as long as the descriptor stays open.
 */
#include "sim/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvsim {
bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

FileLock::FileLock(const std::string& path) {
    // The folder is locked because replaceFile puts a new file under the name, and a lock on the
    // old one would no longer guard it. Files in one folder thus share a lock.
    std::string folder = std::filesystem::path(path).parent_path().string();
    fd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // and with it the lock
}
}  // namespace zorvsim
