// files.h on Windows.
#include <fstream>

#include <windows.h>

#include "base/errors.h"
#include "files_platform.h"
#include "os/files.h"

namespace zorvcap::files {

// Only the part after the last separator counts: "C:\logs\nul.txt" is judged as "nul.txt". With no
// separator, npos + 1 wraps to 0 and the whole path is taken.
void refuseDeviceName(const std::string& path, const std::string& shown) {
    // Windows opens these names in any folder as the device; asked for its
    // status, such a name reads as missing.
    if (windowsDeviceName(path.substr(path.find_last_of("/\\:") + 1)))
        throw Error(kFile, shown + ": is a device, not a regular file");
}

void requireOpenable(const std::string& path, const std::string& shown) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(kFile, shown + ": cannot be read");
}

void readRegular(const std::string& path, const std::string& shown, std::size_t limit, std::string& bytes) {
    // All three share modes are given, so the open does not fail merely because another program
    // has the file open for writing or deletion, and does not block such programs in turn.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Error(kFile, shown + ": cannot be read");
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    LARGE_INTEGER size{};
    // Asks the open handle, so a console, pipe or other device behind the name is refused before
    // any read.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size))
        throw Error(kFile, shown + ": is no regular file");
    if (static_cast<unsigned long long>(size.QuadPart) > limit) throw Error(kFile, shown + ": " + tooLarge(limit));
    char chunk[65536];
    std::size_t got = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) throw Error(kFile, shown + ": cannot be read");
        // A successful read of zero bytes is the end of the file. Reading up to it, and not to the
        // size seen above, makes a growing file meet the limit too.
        if (n == 0) break;
        if (got + n > limit) throw Error(kFile, shown + ": " + tooLarge(limit));
        bytes.append(chunk, n);
        got += n;
    }
}

// Without MOVEFILE_REPLACE_EXISTING the move would fail whenever `to` exists, and writeReplacing
// could not update a file.
bool replace(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
bool remove(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
long long regularSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Links are reparse points, so they give -1 here, in line with lstat on POSIX.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return -1;
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301. The high half is widened
    // first, or the shift would lose it.
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }
std::string inFolder(const std::string& folder, const std::string& name) { return folder + "\\" + name; }
bool windowsPaths() { return true; }
bool flushToDisk(std::FILE*) { return true; }

// True only when the query succeeds and shows too little room. A failed query gives false, as
// nothing is known then.
bool knownShortOfRoom(const std::string& folder, std::uint64_t bytes) {
    ULARGE_INTEGER room{};
    return GetDiskFreeSpaceExA(folder.c_str(), &room, nullptr, nullptr) && room.QuadPart < bytes;
}

bool modifiedTime(const std::string& path, long long& seconds, long long& nanoseconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // 100 ns steps since 1601.
    const unsigned long long steps =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // 11644473600 is the number of seconds from 1601 to 1970, so 116444736000000000 steps give 0.
    seconds = static_cast<long long>(steps / 10000000ULL) - 11644473600LL;
    // The steps left over within the second, 100 ns each: a remainder of 5 gives 500.
    nanoseconds = static_cast<long long>(steps % 10000000ULL) * 100;
    return true;
}


}  // namespace zorvcap::files
