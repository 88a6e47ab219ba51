// The operating system's part of testing boards side by side: starting a
// worker process (this tool again) with its output in a file, seeing it
// end, asking it to stop. POSIX and Windows each have their file.
#ifndef ZORVCAP_OS_WORKER_PROCESS_H
#define ZORVCAP_OS_WORKER_PROCESS_H

#include <cstdint>
#include <string>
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
    // into the file `outputPath`. Throws std::runtime_error.
    WorkerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath);
    ~WorkerProcess();  // a worker still running is stopped and waited for
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // True once it has ended; `exit` then says how.
    bool finished(WorkerExit& exit);
    // Asks it to stop as Ctrl-C would (SIGTERM; a Ctrl-Break event on Windows).
    void stop();
    // Ends it at once.
    void kill();

private:
    std::intptr_t handle_ = 0;  // pid, or the process handle
    std::uint32_t id_ = 0;
    bool done_ = false;
    WorkerExit exit_;
};

// The running executable's path, for starting it again as a worker.
std::string selfExecutable();
// This machine's name, the station of a record when none is given.
std::string hostName();
// Waits a little between looks at the workers.
void pauseBriefly();

}  // namespace zorvcap

#endif
