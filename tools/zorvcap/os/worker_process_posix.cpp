/*
 * Runs a worker as a child process with its output in a file, and polls it to its end. The
 * constructor spawns the child; finished() reaps it once, then answers from exit_ with done_ set.
 * stop() and kill() send signals only while done_ is false, because a reaped pid may be given to
 * another process. The destructor kills a worker that is still running and polls until it is
 * reaped, so no zombie is left.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "os/worker_process.h"

extern char** environ;

namespace zorvcap {

std::string WorkerExit::describe() const {
    return signal ? "killed by signal " + std::to_string(signal) : "exit status " + std::to_string(status);
}

bool WorkerExit::killed() const {
    // A crash such as SIGSEGV is not in this list and gives false.
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGKILL;
}

WorkerProcess::WorkerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in order, so 1 must be open before it is duplicated. Sharing one open file
    // gives both streams one offset, and they do not overwrite each other.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // The worker starts with default dispositions, whatever this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, which is why `rc` and not errno goes into the
    // message.
    int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    handle_ = pid;
}

WorkerProcess::~WorkerProcess() {
    WorkerExit e;
    if (finished(e)) return;
    kill();
    while (!finished(e)) pauseBriefly();
}

bool WorkerProcess::finished(WorkerExit& exit) {
    if (!done_) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
        // An interrupted call counts as still running, and the next poll asks again. Any other
        // failure ends as status -1, so the destructor's loop cannot spin forever.
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        done_ = true;
        if (r > 0 && WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
        else if (r > 0) exit_.status = WEXITSTATUS(status);
        else exit_.status = -1;
    }
    exit = exit_;
    return true;
}

void WorkerProcess::stop() {
    if (!done_) ::kill(static_cast<pid_t>(handle_), SIGTERM);
}

void WorkerProcess::kill() {
    if (!done_) ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

std::string selfExecutable() {
    char path[PATH_MAX];
    // readlink adds no terminator; the length comes from `n`.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot find the running executable");
    return std::string(path, static_cast<std::size_t>(n));
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

void pauseBriefly() {
    timespec t{0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

}  // namespace zorvcap
