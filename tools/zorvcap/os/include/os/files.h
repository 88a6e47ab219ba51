// Files on byte-string paths, as the library takes them: checks before a
// file is read or written, and the few operations the tool needs beyond
// stdio. The system calls behind them live in files_posix.cpp and
// files_win32.cpp, one of which the build takes.
#ifndef ZORVCAP_OS_FILES_H
#define ZORVCAP_OS_FILES_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace zorvcap {

// Throws Error(kFile) unless `path` names a readable regular file. The type
// is checked before the file is opened, and it is opened without waiting, so
// a FIFO, device or socket is refused at once instead of blocking or being
// read without end.
void requireReadable(const std::string& path, const std::string& what);

// The whole of the regular file at `path`, at most `limit` bytes: the one
// way the tool reads an input whole (plans, stacks, station configuration,
// worker records). Throws Error(kFile), the message beginning with `what`
// and the file's name, when the file is missing or unreadable, is no regular
// file (a FIFO, device, socket or folder, refused at once: the file is opened
// without waiting for a writer and never read) or holds more than `limit`.
std::string readWholeFile(const std::string& path, const std::string& what, std::size_t limit);

// Throws Error(kUsage) when `path` names a device, pipe or socket: an output
// written there by rename would replace the node, and a failed write would
// remove it.
void refuseSpecialOutput(const std::string& path, const std::string& what);

// Removes what a failed write left at `path`, if it is a regular file (never
// a device or anything else that was there before).
void removePartialFile(const std::string& path);

// Whether Windows takes a file name (no folder) as a device: CON, PRN, AUX,
// NUL, COM0-9 and LPT0-9, in any case, with any extension.
bool windowsDeviceName(std::string name);

// The system's reason for a file error as a message ends: "no such file",
// "permission denied", "file name too long", ...
std::string fileReason(const std::error_code& ec);

// File operations on byte-string paths, as the library takes them.
namespace files {
bool replace(const std::string& from, const std::string& to);  // rename over
bool remove(const std::string& path);                          // a file
// Size of a regular file (not following links), -1 when there is none.
long long regularSize(const std::string& path);
// Up to `n` bytes from the start of a file.
std::vector<std::uint8_t> readHead(const std::string& path, std::size_t n);
// The whole of a file of exactly `n` bytes into `out`; false otherwise.
bool readExactly(const std::string& path, std::size_t n, std::vector<std::uint8_t>& out);
// Writes `temp`, flushes it to disk and renames it over `path`, so that
// `path` is whole or as it was; "" or why not. `write` says whether all it
// wrote went out.
std::string writeReplacing(const std::string& temp, const std::string& path, const std::string& text);
std::string writeReplacing(const std::string& temp, const std::string& path,
                           const std::function<bool(std::FILE*)>& write);
std::string errnoText(int error);

// Whether `c` ends a folder's part of a path: '/' everywhere, and on
// Windows also '\\' and the drive's ':'.
bool isSeparator(char c);
// `name` in `folder`, with the system's own separator.
std::string inFolder(const std::string& folder, const std::string& name);
// Whether paths follow Windows' rules: device names, 259 characters.
bool windowsPaths();
// Pushes a flushed stdio file's data to the disk; true where the system
// has no such call to make.
bool flushToDisk(std::FILE* file);
// Whether the folder is known to have fewer than `bytes` free. Windows' C
// runtime may report a short write to a full disk as EINVAL with no system
// error kept; elsewhere errno says ENOSPC itself and this is false.
bool knownShortOfRoom(const std::string& folder, std::uint64_t bytes);
// A file's last change, seconds and nanoseconds since 1970 (UTC); false
// when it cannot be asked.
bool modifiedTime(const std::string& path, long long& seconds, long long& nanoseconds);
// "2026-12-23T20:57:49.123Z": a time as the manifest and DNG files write
// it (UTC); "" for a year outside 0000 to 9999.
std::string utcText(std::time_t t, int milliseconds);
}  // namespace files

}  // namespace zorvcap

#endif
