// Runs a piece of a test in a child process whose files may not grow beyond
// a limit, so that a write past it falls short (SIGXFSZ is ignored) instead
// of succeeding. POSIX only.
#ifndef ZORV_TESTS_FILE_LIMIT_H
#define ZORV_TESTS_FILE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvtest {

// `body`'s result (0 to 255) as the child's exit status, or -1.
template <typename F>
int withFileSizeLimit(rlim_t limit, F body) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zorvtest

#endif
