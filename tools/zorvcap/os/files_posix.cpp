// files.h on POSIX systems.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "files_platform.h"
#include "os/files.h"

namespace zorvcap::files {

// No file name is special by itself here; device nodes are caught by their type.
void refuseDeviceName(const std::string&, const std::string&) {}

// O_NONBLOCK keeps the open from waiting for a writer should the name have become a FIFO since its
// status was checked.
void requireOpenable(const std::string& path, const std::string& shown) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error(kFile, shown + ": " + fileReason(std::error_code(errno, std::generic_category())));
    ::close(fd);
}

void readRegular(const std::string& path, const std::string& shown, std::size_t limit, std::string& bytes) {
    // O_NOCTTY keeps a terminal opened by this name from becoming the process's controlling
    // terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw Error(kFile, shown + ": " + fileReason(std::error_code(errno, std::generic_category())));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer holds for the very file that is read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error(kFile, shown + ": is no regular file");
    if (static_cast<unsigned long long>(st.st_size) > limit) throw Error(kFile, shown + ": " + tooLarge(limit));
    // Only saves reallocations; the loop decides how much is read.
    bytes.reserve(bytes.size() + static_cast<std::size_t>(st.st_size));
    // Read to the end, not to the size seen: a file that grows meanwhile
    // still meets the limit.
    char chunk[65536];
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal arrived before any data was read, so the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(kFile, shown + ": " + fileReason(std::error_code(errno, std::generic_category())));
        if (n == 0) break;
        // Checked before appending, so `bytes` never gains more than `limit`: with a limit of 100
        // and 90 read, a chunk of 20 throws.
        if (got + static_cast<std::size_t>(n) > limit) throw Error(kFile, shown + ": " + tooLarge(limit));
        bytes.append(chunk, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
}

bool replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }
// lstat looks at a link itself, so a link to a regular file gives -1.
long long regularSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool isSeparator(char c) { return c == '/'; }
std::string inFolder(const std::string& folder, const std::string& name) { return folder + "/" + name; }
bool windowsPaths() { return false; }
// fsync sees only what has left stdio's buffer, so the caller must call fflush first, as
// writeReplacing does.
bool flushToDisk(std::FILE* file) { return ::fsync(fileno(file)) == 0; }
bool knownShortOfRoom(const std::string&, std::uint64_t) { return false; }

// Follows links, unlike regularSize: the time is that of the file linked to.
bool modifiedTime(const std::string& path, long long& seconds, long long& nanoseconds) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    seconds = static_cast<long long>(st.st_mtim.tv_sec);
    nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
    return true;
}


}  // namespace zorvcap::files
