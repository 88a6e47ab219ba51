/*
 * Prepares and guards the place a series is written to. The free functions turn a prefix into
 * names and refuse unusable ones, and the files helpers read, replace and remove single files.
 * Constructing a SeriesOutput makes the missing folders, takes the lock, makes a private folder
 * and tries a write of a frame's size there, in that order. What has been taken is recorded in
 * created_, lock_ and private_, so release can undo a half-finished open as well as a complete
 * one.
 */
#include "series_output.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "board.h"
#include "capture.h"
#include "capture/frame_name.h"
#include "errors.h"

namespace zorvcap {

namespace {

constexpr std::size_t kLibraryName = zorv::capture::kFrameNameSize - 1;  // less its zero
constexpr std::size_t kFileName = 255;     // one name, on every file system the tool meets
constexpr std::size_t kWindowsPath = 259;  // MAX_PATH, less its zero
const char* const kLockSuffix = "capture.lock";
const char* const kManifestSuffix = "manifest.json";
// Kept back for the manifest: a series that fills the disk still gets one.
constexpr std::size_t kReserveBytes = 1 << 20;

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

std::size_t nameStart(const std::string& prefix) {
    // Walks back to just after the last separator: "out/run_" gives 4, a prefix without a
    // separator gives 0, and one that ends in a separator gives its full length, an empty name.
    std::size_t i = prefix.size();
    while (i > 0 && !isSeparator(prefix[i - 1])) --i;
    return i;
}

// "folder/.zorvcap-XXXXXX/f000000.raw" is as long as this.
std::size_t privateFrameLength(const std::string& folder) {
    // Counted with twelve X's, the longer of the two forms open makes: twelve hexadecimal digits
    // on Windows, six characters from mkdtemp elsewhere. For the folder "out" this is 4 + 21 + 1 +
    // 11 = 37.
    return (folder.empty() ? 0 : folder.size() + 1) + std::strlen(".zorvcap-XXXXXXXXXXXX") + 1 +
           std::strlen("f000000.raw");
}

}  // namespace

std::string prefixFolder(const std::string& prefix) {
    std::size_t start = nameStart(prefix);
    // No separator means the current folder. It stays empty here so that paths can be built
    // without a leading "./"; open puts "." in its place where a real folder name is needed.
    if (start == 0) return "";
    std::string folder = prefix.substr(0, start);
    // Keep a root ("/") as it is; drop the separator otherwise.
    if (folder.size() > 1 && isSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string resolvePrefix(const std::string& output) {
    // Tested before back() below, which is undefined on an empty string.
    if (output.empty()) throw Error(kUsage, "--output: an empty prefix names no file");
    if (isSeparator(output.back())) return output + "frame_";
    std::error_code ec;
    // With ec given, a path that does not exist is no exception: it fails both tests below and is
    // returned as a plain prefix.
    auto status = std::filesystem::status(output, ec);
    if (std::filesystem::is_directory(status)) return output + "/frame_";
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw Error(kUsage, "--output " + output +
                                " is a device, pipe or socket; give a folder or a prefix for file names");
    return output;
}

void checkPrefix(const std::string& prefix, long long count) {
    const std::string name = prefix.substr(nameStart(prefix));
    // Numbers start at 0 and the last frame has the most digits, so no other frame's name is
    // longer. A count of 0 is checked with frame 0.
    const std::string lastFrame = frameName(name, count > 0 ? count - 1 : 0);
    // For the name "run_" and ten frames: run_000009.raw has 14 characters, run_manifest.json 17
    // and run_capture.lock 16, so 17 is tested.
    std::size_t longest = std::max({lastFrame.size(), name.size() + std::strlen(kManifestSuffix),
                                    name.size() + std::strlen(kLockSuffix)});
    if (longest > kFileName)
        throw Error(kUsage, "output prefix is too long: its file names would have " + std::to_string(longest) +
                                " characters, and a file name has at most " + std::to_string(kFileName));
    const std::string folder = prefixFolder(prefix);
    // The bare name plays no part here: the frame in hand is written under a short fixed name in
    // the private folder, so only the folder's length counts.
    std::size_t held = privateFrameLength(folder);
    if (held > kLibraryName)
        throw Error(kUsage, "output folder path is too long: the library takes file names of at most " +
                                std::to_string(kLibraryName) + " characters, and the frame in hand would have " +
                                std::to_string(held));
#if defined(_WIN32)
    for (const std::string& file : {lastFrame, name + kManifestSuffix, name + kLockSuffix})
        if (windowsDeviceName(file))
            throw Error(kUsage, "output prefix: '" + file + "' names a device on Windows");
    std::error_code ec;
    std::string whole = std::filesystem::absolute(prefix, ec).string();
    // Takes the bare name's length off the absolute path and adds that of the longest file name.
    // The result is used only when ec reports no failure.
    std::size_t longestPath = whole.size() - name.size() + longest;
    if (!ec && longestPath > kWindowsPath)
        throw Error(kUsage, "output prefix is too long: its paths would have " + std::to_string(longestPath) +
                                " characters, and Windows takes at most " + std::to_string(kWindowsPath));
#endif
}

namespace files {

std::string errnoText(int error) { return std::strerror(error); }

#if defined(_WIN32)
bool replace(const std::string& from, const std::string& to) {
    // Without the flag the move fails when the target exists, while the rename used elsewhere
    // replaces it.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
bool remove(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
long long regularSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return -1;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}
#else
bool replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }
long long regularSize(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link gives -1 even when it leads to a regular
    // file, as a reparse point does on Windows.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}
#endif

std::vector<std::uint8_t> readHead(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> head(n);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return {};
    // Shrinks to what was read, so a file shorter than n gives a shorter result. An empty result
    // can mean an empty file or one that did not open.
    head.resize(std::fread(head.data(), 1, n, file.get()));
    return head;
}

bool readExactly(const std::string& path, std::size_t n, std::vector<std::uint8_t>& out) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    // One byte more than wanted is asked for, so a longer file shows: with n = 100, a file of 100
    // bytes reads 100 and passes, while one of 101 or more reads 101 and fails.
    out.resize(n + 1);
    std::size_t got = std::fread(out.data(), 1, n + 1, file.get());
    out.resize(n);
    return got == n;
}

// Writes the text to temp and then renames it over path, so path holds the old content until the
// new one is complete. Returns an empty string on success, otherwise the reason. Both names must
// be on one file system, since rename does not cross between them.
std::string writeReplacing(const std::string& temp, const std::string& path, const std::string& text) {
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return errnoText(errno);
    // Cleared so that an older error is not reported for this write; if it is still 0 after a
    // failure, EIO is given at the end.
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    int error = errno;
#if !defined(_WIN32)
    // Synced before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (ok && ::fsync(fileno(out)) != 0) ok = false, error = errno;
#endif
    // The close comes first in the condition so that it runs after a failed write too; its own
    // error counts only if nothing failed earlier.
    if (std::fclose(out) != 0 && ok) ok = false, error = errno;
    if (ok && !replace(temp, path)) ok = false, error = errno;
    if (!ok) remove(temp);
    return ok ? "" : errnoText(error ? error : EIO);
}

}  // namespace files

SeriesOutput::SeriesOutput(const std::string& prefix, std::uint64_t frameBytes) : prefix_(prefix) {
    try {
        open(frameBytes);
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever open had already taken
        // must be given back here.
        release();
        throw;
    }
}

void SeriesOutput::open(std::uint64_t frameBytes) {
    namespace fs = std::filesystem;
    const std::string& prefix = prefix_;
    const std::string folder = prefixFolder(prefix);
    const std::string here = folder.empty() ? "." : folder;
    std::error_code ec;
    auto status = fs::status(here, ec);
    if (fs::exists(status) && !fs::is_directory(status))
        throw Error(kFile, "output folder " + folder + " is not a folder");
    if (!fs::exists(status)) {
        // Made one level at a time, so exactly the made ones are removed again.
        std::vector<fs::path> missing;
        // Goes from the wanted folder up to the first one that exists: for a/b/c with only a
        // present, it collects a/b/c and then a/b. A relative path ends with an empty parent.
        for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            // A root is its own parent; without this the loop would not end if the root itself is
            // missing.
            if (p == p.parent_path()) break;
        }
        // The deepest folder was collected first, so going backwards makes each parent before its
        // child.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec) && ec)
                throw Error(kFile, "cannot create output folder " + folder + ": " + ec.message());
            created_.push_back(it->string());
        }
    }

    // The lock comes before the private folder and the trial write, so a second capture with the
    // same prefix is turned away before it writes any data.
    lockPath_ = prefix + kLockSuffix;
#if defined(_WIN32)
    // Opened without sharing: a second capture's open fails until this one
    // closes it, and closing deletes it, whatever way the process ends.
    HANDLE lock = CreateFileA(lockPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        // Read at once, since later system calls can overwrite it.
        DWORD e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION)
            throw Error(kUsage, "another capture is writing to " + prefix + " (it holds " + lockPath_ + ")");
        throw Error(kFile, "cannot write into output folder " + here + ": cannot create " + lockPath_);
    }
    lock_ = lock;
    std::random_device random;
    for (int tries = 0; private_.empty(); ++tries) {
        char name[32];
        // Each half is masked to 24 bits and so prints as exactly six digits. With the nine
        // leading characters and the closing zero that makes 22 of the 32 bytes.
        std::snprintf(name, sizeof name, ".zorvcap-%06x%06x", random() & 0xffffff, random() & 0xffffff);
        std::string path = folder.empty() ? std::string(name) : folder + "\\" + name;
        // CreateDirectoryA fails on an existing name, so a folder made here belongs to this
        // capture alone. Only a name already taken leads to another try with new random digits.
        if (CreateDirectoryA(path.c_str(), nullptr)) private_ = path;
        else if (GetLastError() != ERROR_ALREADY_EXISTS || tries > 100)
            throw Error(kFile, "cannot write into output folder " + here);
    }
#else
    // flock, not the file's existence, is the lock: a capture that was
    // killed leaves a file that locks nothing.
    for (;;) {
        // O_NOFOLLOW refuses a symbolic link under the lock's name, and O_NONBLOCK keeps the open
        // from waiting on a special file. O_CLOEXEC matters because a flock lasts as long as any
        // copy of the descriptor: a program started from here would otherwise keep it held.
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0)
            throw Error(kFile, "cannot write into output folder " + here + ": " + lockPath_ + ": " +
                                   files::errnoText(errno));
        struct stat opened {}, named {};
        // Asks the open descriptor, not the path, so the answer is about the very file that gets
        // locked.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw Error(kFile, lockPath_ + " is not a regular file");
        }
        // LOCK_NB makes a held lock fail at once instead of waiting for the other series to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            throw Error(kUsage, "another capture is writing to " + prefix + " (it holds " + lockPath_ + ")");
        }
        // The holder before us may have removed the file after we opened it.
        if (::lstat(lockPath_.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev) {
            // The name still leads to the locked file. If it did not, a later capture could make
            // and lock a new file under that name and both would run; in that case the descriptor
            // is closed and the loop opens the name again.
            lock_ = fd;
            break;
        }
        ::close(fd);
    }
    // mkdtemp writes the chosen characters over the X's in this string, so afterwards it holds the
    // real path.
    std::string templ = (folder.empty() ? std::string() : folder + "/") + ".zorvcap-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        // Saved before the message is built, because building it may change errno.
        int e = errno;
        throw Error(kFile, "cannot write into output folder " + here + ": " + files::errnoText(e));
    }
    private_ = templ;
#endif
    // Proves the folder takes a frame, and keeps room for the manifest.
    std::string why = whyNoRoom(std::max<std::uint64_t>(frameBytes, kReserveBytes));
    if (!why.empty()) throw Error(kFile, "cannot write into output folder " + here + ": " + why);
    std::FILE* reserve = std::fopen(privatePath("reserve").c_str(), "wb");
    std::vector<char> zeros(kReserveBytes);
    // A reserve that cannot be written whole is no error; reserve_ just stays false.
    reserve_ = reserve && std::fwrite(zeros.data(), 1, zeros.size(), reserve) == zeros.size();
    if (reserve) reserve_ = std::fclose(reserve) == 0 && reserve_;
}

// Call this before writing the manifest, so that the freed space is there for it. A second call
// does nothing.
void SeriesOutput::releaseReserve() {
    if (reserve_) files::remove(privatePath("reserve"));
    reserve_ = false;
}

namespace {

// The errno of a failed stdio write of `left` more bytes into `folder`.
// Windows' C runtime may report a short write to a full disk as EINVAL, with
// no system error kept: there the folder's free space tells.
int writeError(const std::string& folder, std::uint64_t left) {
    const int error = errno ? errno : EIO;
#if defined(_WIN32)
    ULARGE_INTEGER room{};
    if (error == EINVAL && GetDiskFreeSpaceExA(folder.c_str(), &room, nullptr, nullptr) && room.QuadPart < left)
        return ENOSPC;
#else
    (void)folder, (void)left;
#endif
    return error;
}

}  // namespace

// Writes real zeros and deletes them again, since only a write shows whether the folder takes the
// data. Returns the reason for a failure, or an empty string when all bytes fitted.
std::string SeriesOutput::whyNoRoom(std::uint64_t bytes) const {
    const std::string probe = privatePath("probe");
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (!file) return files::errnoText(errno);
    std::vector<char> zeros(64 * 1024);
    int error = 0;
    for (std::uint64_t left = bytes; left > 0 && error == 0;) {
        // Goes in pieces of 64 KiB: 150000 bytes are written as 65536, 65536 and 18928.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        errno = 0;
        if (std::fwrite(zeros.data(), 1, n, file) != n) error = writeError(private_, left);
        left -= n;
    }
    errno = 0;
    // stdio may hold back the last bytes, so a full disk can show only at this flush. An error
    // from the loop is kept in preference to one from here.
    if (std::fflush(file) != 0 && error == 0) error = writeError(private_, zeros.size());
    std::fclose(file);
    files::remove(probe);
    return error ? files::errnoText(error) : "";
}

std::string SeriesOutput::privatePath(const std::string& name) const {
#if defined(_WIN32)
    return private_ + "\\" + name;
#else
    return private_ + "/" + name;
#endif
}

SeriesOutput::~SeriesOutput() { release(); }

// Gives things back in the reverse order of open: private folder, lock, made folders. Each member
// is reset afterwards, so a second call finds nothing to do. Errors go into ec and are dropped,
// since this also runs in the destructor.
void SeriesOutput::release() {
    std::error_code ec;
    if (!private_.empty()) std::filesystem::remove_all(private_, ec);
    private_.clear();
#if defined(_WIN32)
    // Closing is enough: the file was opened to be deleted on close.
    if (lock_) CloseHandle(static_cast<HANDLE>(lock_));
    lock_ = nullptr;
#else
    if (lock_ >= 0) {
        // Removed while held, so a waiting capture's check above sees it go.
        ::unlink(lockPath_.c_str());
        ::close(lock_);
    }
    lock_ = -1;
#endif
    // Children go before parents. remove takes only empty folders, so one that holds finished
    // files stays even without keep_.
    if (!keep_)
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) std::filesystem::remove(*it, ec);
    created_.clear();
}

}  // namespace zorvcap
