// What keeps a capture's output its own: a lock that two captures to one
// prefix cannot both hold, and a private folder beside the output whose
// name nobody can predict or plant in (mkdtemp on POSIX, a random name
// created exclusively on Windows).
#ifndef ZORVCAP_OS_OUTPUT_LOCK_H
#define ZORVCAP_OS_OUTPUT_LOCK_H

#include <cstdint>
#include <string>

namespace zorvcap {

class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock() { release(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // Takes the lock file `path` for `prefix`; `here` names the folder in
    // messages. Throws Error(kUsage) while another capture holds it,
    // Error(kFile) when it cannot be made.
    void acquire(const std::string& path, const std::string& prefix, const std::string& here);
    // Lets go, removing the file; nothing when not held.
    void release();

private:
    std::string path_;
    std::intptr_t handle_ = -1;  // the system's, -1 when not held
};

// Makes a new private folder in `folder` ("" for the working folder) and
// returns its path; Error(kFile) naming `here` when it cannot.
std::string makePrivateFolder(const std::string& folder, const std::string& here);

}  // namespace zorvcap

#endif
