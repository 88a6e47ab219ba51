// output_lock.h on POSIX systems.
#include "os/output_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "os/files.h"

namespace zorvcap {

void OutputLock::acquire(const std::string& path, const std::string& prefix, const std::string& here) {
    path_ = path;
    // flock, not the file's existence, is the lock: a capture that was
    // killed leaves a file that locks nothing.
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0)
            throw Error(kFile, "cannot write into output folder " + here + ": " + path + ": " +
                                   files::errnoText(errno));
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw Error(kFile, path + " is not a regular file");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            throw Error(kUsage, "another capture is writing to " + prefix + " (it holds " + path + ")");
        }
        // The holder before us may have removed the file after we opened it.
        if (::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            handle_ = fd;
            return;
        }
        ::close(fd);
    }
}

void OutputLock::release() {
    if (handle_ >= 0) {
        // Removed while held, so a waiting capture's check above sees it go.
        ::unlink(path_.c_str());
        ::close(static_cast<int>(handle_));
    }
    handle_ = -1;
}

std::string makePrivateFolder(const std::string& folder, const std::string& here) {
    std::string templ = (folder.empty() ? std::string() : folder + "/") + ".zorvcap-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        int e = errno;
        throw Error(kFile, "cannot write into output folder " + here + ": " + files::errnoText(e));
    }
    return templ;
}

}  // namespace zorvcap
