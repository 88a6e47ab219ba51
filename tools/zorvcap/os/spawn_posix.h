// Spawn attributes for a program the tool starts: the signals the tool
// ignores (SIGPIPE, SIGXFSZ) go back to their defaults for it.
#ifndef ZORVCAP_OS_SPAWN_POSIX_H
#define ZORVCAP_OS_SPAWN_POSIX_H

#include <csignal>

#include <spawn.h>

namespace zorvcap {

class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t ignored;
        sigemptyset(&ignored);
        sigaddset(&ignored, SIGPIPE);
        sigaddset(&ignored, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes_, &ignored);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace zorvcap

#endif
