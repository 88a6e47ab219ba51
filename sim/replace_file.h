// Puts a complete file in place of another in one step.
#ifndef ZORV_SIM_REPLACE_FILE_H
#define ZORV_SIM_REPLACE_FILE_H

#include <string>

namespace zorvsim {
// Renames `from` over `to`, replacing it if it exists. False on failure.
bool replaceFile(const std::string& from, const std::string& to);

// Holds the file `path` against every other holder, in this process or
// another, until destroyed: a read, change and rewrite of a file that
// several processes share then loses no one's change. The system drops it
// with a process that dies holding it, and nothing is left on disk (the
// lock is the file's folder's on POSIX, a mutex named by the path on
// Windows). When no lock can be had it holds nothing.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    void* handle_ = nullptr;
    int fd_ = -1;
};
}

#endif
