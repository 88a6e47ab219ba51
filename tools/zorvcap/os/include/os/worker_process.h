// The operating system's part of testing boards side by side: starting a
// worker process (this tool again) with its output in a file, seeing it
// end, asking it to stop, and the channel between the two: the worker's
// lines (a heartbeat, what it has begun) reach the parent, and the worker
// sees its parent end. POSIX and Windows each have their file.
#ifndef ZORVCAP_OS_WORKER_PROCESS_H
#define ZORVCAP_OS_WORKER_PROCESS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvcap {

// How a worker ended: its exit status, or the signal that ended it (POSIX).
struct WorkerExit {
    int status = 0;
    int signal = 0;  // nonzero: killed by this signal
    std::string describe() const;  // "exit status 1", "killed by signal 9"
    // Ended from outside (SIGINT, SIGTERM, SIGHUP, SIGKILL), not by a fault of its own.
    bool killed() const;
};

class WorkerProcess {
public:
    // Starts `program` with `args` (no shell: each argument reaches it as
    // given), standard input from the null device, standard output and error
    // into the file `outputPath`. With a `channelOption`, the worker is also
    // given `channelOption VALUE`, its end of a channel for ParentChannel.
    // Throws std::runtime_error.
    WorkerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                  const std::string& channelOption = "");
    ~WorkerProcess();  // a worker still running is stopped and waited for
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // True once it has ended; `exit` then says how.
    bool finished(WorkerExit& exit);
    // Asks it to stop as Ctrl-C would (SIGTERM; a Ctrl-Break event on Windows).
    void stop();
    // Ends it at once.
    void kill();
    // Closes the parent's end of the channel: the worker sees its parent
    // gone, a stop that needs no signal (a console event may not reach it).
    // Nothing is received after.
    void hangUp();
    // The whole lines the worker sent since the last call, without their
    // newlines; none without a channel. Never waits.
    std::vector<std::string> received();

private:
    std::intptr_t handle_ = 0;  // pid, or the process handle
    std::uint32_t id_ = 0;
    bool done_ = false;
    WorkerExit exit_;
    std::intptr_t channel_ = -1;  // the parent's end: the worker's lines come in here
    std::intptr_t hold_ = -1;     // Windows: the end whose closing tells the worker
    std::string partial_;         // a line not yet whole
};

// The worker's end of the channel, from the value its parent gave: a
// heartbeat goes out every `beatSeconds` from a thread of its own, so a
// worker that stops (SIGSTOP, a frozen process) falls silent while a long
// phase does not. On Linux the worker also asks for SIGTERM when its parent
// dies; everywhere parentGone() sees the parent's end closed.
// Threads: send and parentGone from any thread (the worker's main thread
// and its bench), under sending_; the heartbeat thread sends beats until
// the destructor, run on the owner's thread, ends and joins it.
class ParentChannel {
public:
    // Throws std::runtime_error when `value` names no channel.
    explicit ParentChannel(const std::string& value, double beatSeconds = 0.5);
    ~ParentChannel();
    ParentChannel(const ParentChannel&) = delete;
    ParentChannel& operator=(const ParentChannel&) = delete;

    // Sends one line (no newline in it); from any thread. Lost once the
    // parent is gone.
    void send(const std::string& line);
    // Whether the parent has ended (killed, crashed). Never waits.
    bool parentGone();

private:
    void beat(double seconds);

    std::intptr_t ends_[3] = {-1, -1, -1};  // the system's handles (platform file)
    std::mutex sending_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool gone_ = false;
    std::thread beat_;
};

// The running executable's path, for starting it again as a worker.
std::string selfExecutable();
// This machine's host name as the system gives it (see defaultStation).
std::string hostName();
// Waits a little between looks at the workers.
void pauseBriefly();

}  // namespace zorvcap

#endif
