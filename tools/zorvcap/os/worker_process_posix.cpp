/*
 * Starts workers with posix_spawn, collects their exit with waitpid and carries their lines over a
 * socket pair. The constructor makes the pair, puts the worker's end at descriptor 3 and names
 * that number in the arguments, which openParentEnds checks in the worker. Lines then flow from
 * writeToParent to received, and closing the parent's end is what parentEndClosed sees. finished
 * collects the exit once and keeps it for later calls.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "os/worker_process.h"
#include "worker_platform.h"

extern char** environ;

namespace zorvcap {

std::string WorkerExit::describe() const {
    return signal ? "killed by signal " + std::to_string(signal) : "exit status " + std::to_string(status);
}

bool WorkerExit::killed() const {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGKILL;
}

namespace {

// The worker's end of the channel is its descriptor 3.
constexpr int kChildEnd = 3;

// A socket pair rather than pipes: one descriptor each way, and a write to
// a parent that is gone fails with EPIPE instead of raising SIGPIPE.
void makeChannel(int& parentEnd, int& childEnd) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(std::string("cannot make a worker's channel: ") + std::strerror(errno));
    parentEnd = ends[0];
    childEnd = ends[1];
    // dup2 onto the same number would leave close-on-exec set.
    if (childEnd == kChildEnd) {
        // Takes the lowest free number from 4 up, so the dup2 at spawn has two different numbers
        // and leaves 3 open across exec.
        childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, kChildEnd + 1);
        close(ends[1]);
    }
    // Set on the parent's socket alone: the worker's writes may still wait when the buffer is
    // full.
    fcntl(parentEnd, F_SETFL, fcntl(parentEnd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

WorkerProcess::WorkerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputPath, const std::string& channelOption) {
    int parentEnd = -1, childEnd = -1;
    std::vector<std::string> words = args;
    if (!channelOption.empty()) {
        makeChannel(parentEnd, childEnd);
        words.insert(words.end(), {channelOption, std::to_string(kChildEnd)});
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    // argv points into program and words, so neither may change until posix_spawn has returned.
    for (const std::string& a : words) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicated rather than opened again: both streams share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (childEnd >= 0) posix_spawn_file_actions_adddup2(&files, childEnd, kChildEnd);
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
    // The path is used as given, without a PATH search. The error comes back as the result, not in
    // errno.
    int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // The worker has its own copy by now; left open here, this one would keep the parent from
    // seeing the stream end.
    if (childEnd >= 0) close(childEnd);
    if (rc != 0) {
        if (parentEnd >= 0) close(parentEnd);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    handle_ = pid;
    channel_ = parentEnd;
}

WorkerProcess::~WorkerProcess() {
    WorkerExit e;
    if (!finished(e)) {
        // SIGKILL cannot be caught or ignored, so the wait below needs no cooperation from the
        // worker.
        kill();
        while (!finished(e)) pauseBriefly();
    }
    if (channel_ >= 0) close(static_cast<int>(channel_));
}

bool WorkerProcess::finished(WorkerExit& exit) {
    if (!done_) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) return false;
        // The pid may be reused once it is collected, so from here on done_ keeps stop and kill
        // from signalling it and waitpid from being called again. If waitpid itself failed, the
        // status reads -1.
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

void WorkerProcess::hangUp() {
    if (channel_ >= 0) close(static_cast<int>(channel_));
    // Makes received return nothing and keeps the destructor from closing the descriptor twice.
    channel_ = -1;
}

std::vector<std::string> WorkerProcess::received() {
    std::vector<std::string> lines;
    if (channel_ < 0) return lines;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(static_cast<int>(channel_), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // Either nothing is waiting or the worker's end has closed; lines already read are still
        // returned below.
        if (n <= 0) break;
        partial_.append(buffer, static_cast<std::size_t>(n));
    }
    // After "be" the list is empty and partial_ keeps it; when "at\nx" follows, "beat" is returned
    // and "x" stays for the next call.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return lines;
}

void openParentEnds(const std::string& value, std::intptr_t ends[3]) {
    // F_GETFD only tells whether descriptor 3 is open, so a worker started by hand with the option
    // is refused unless something is there.
    if (value != std::to_string(kChildEnd) || fcntl(kChildEnd, F_GETFD) < 0)
        throw std::runtime_error("no channel to the parent at " + value);
    ends[0] = kChildEnd;
    fcntl(kChildEnd, F_SETFD, FD_CLOEXEC);  // not for what this worker starts
#ifdef __linux__
    // The stop a Ctrl-C would be; the channel's end shows it too, and covers
    // a parent that ended before this call.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}

bool writeToParent(const std::intptr_t ends[3], const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // May take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed parent's
        // end into an error instead of SIGPIPE.
        ssize_t n = ::send(static_cast<int>(ends[0]), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool parentEndClosed(const std::intptr_t ends[3]) {
    pollfd p{static_cast<int>(ends[0]), POLLIN, 0};
    // A zero timeout returns at once; no event, or a failed poll, counts as a parent still there.
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    // The parent never writes: anything to read is the end of the stream.
    char c;
    return recv(static_cast<int>(ends[0]), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void closeParentEnds(std::intptr_t ends[3]) {
    if (ends[0] >= 0) close(static_cast<int>(ends[0]));
    ends[0] = -1;
}

std::string selfExecutable() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot find the running executable");
    // readlink adds no terminating zero, so the length bounds the string.
    return std::string(path, static_cast<std::size_t>(n));
}

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

void pauseBriefly() {
    // 10,000,000 ns, that is 10 ms; a signal may end the sleep sooner, which only makes the next
    // look come earlier.
    timespec t{0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

}  // namespace zorvcap
