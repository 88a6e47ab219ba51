/*
 * Starts the capping program directly from its words: they become a null-ended argument list, the
 * program is looked up on PATH and inherits this process's environment, and the call waits for its
 * end.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "dark_command.h"
#include "base/errors.h"

extern char** environ;

namespace zorvcap {

int runCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw Error(kUsage, "--dark-command: " + argv[0] + " could not be started: " + std::strerror(rc));
    int status = 0;
    // A signal caught by this process can interrupt the wait while the child still runs, so EINTR
    // only waits again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw Error(kUsage, "--dark-command: " + argv[0] + ": its end was not seen");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal gives 128 plus its number, as shells report it: SIGKILL, 9, gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace zorvcap
