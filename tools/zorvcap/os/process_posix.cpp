// process.h on POSIX systems: posix_spawnp, then waitpid.
#include "os/process.h"

#include <cerrno>
#include <cstring>

#include <sys/wait.h>

#include "spawn_posix.h"

extern char** environ;

namespace zorvcap {

// Returns the exit status, or 128 plus the signal, so SIGKILL gives 137. On -1, `why` tells what
// failed.
int runProgram(const std::vector<std::string>& argv, std::string& why) {
    if (argv.empty()) {
        why = "no program named";
        return -1;
    }
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlives the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const SpawnAttributes attributes;
    pid_t pid = 0;
    // The error comes back as the result, not in errno.
    const int rc = posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ);
    if (rc != 0) {
        why = std::strerror(rc);
        return -1;
    }
    int status = 0;
    // A signal handled during the wait interrupts it without the child having ended.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            why = "its end was not seen: " + std::string(std::strerror(errno));
            return -1;
        }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace zorvcap
