/*
 * Runs a worker as a child process with its output in a file, and keeps its process handle until
 * destruction. The constructor opens the files and starts the process; finished() polls the handle
 * and, once it is signalled, caches the exit status and sets done_. stop() asks with a Ctrl-Break
 * and kill() terminates, both only while done_ is false. The destructor kills a worker that is
 * still running, waits for its end and then closes the handle.
 */
#include <windows.h>

#include <stdexcept>

#include "os/worker_process.h"
#include "os/process.h"

namespace zorvcap {

std::string WorkerExit::describe() const { return "exit status " + std::to_string(status); }

// Ctrl-Break ends a process that has no handler with this status.
bool WorkerExit::killed() const { return static_cast<unsigned>(status) == STATUS_CONTROL_C_EXIT; }

WorkerProcess::WorkerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputPath) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::string line = windowsCommandLine(words);
    // TRUE makes the handles inheritable; without it the child could not use them as its standard
    // streams.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        // One of the two may have opened, and it must be closed before the throw.
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        throw std::runtime_error("cannot open " + outputPath + " for a worker's output");
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // Its own process group, so a Ctrl-Break can be sent to it alone.
    BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                             nullptr, nullptr, &si, &pi);
    // The child has inherited its own copies, so these are no longer needed here, whether or not
    // it started.
    CloseHandle(out);
    CloseHandle(in);
    if (!ok) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    // The process leads its own group, so its id is also the group id that stop() needs.
    id_ = pi.dwProcessId;
}

WorkerProcess::~WorkerProcess() {
    WorkerExit e;
    if (!finished(e)) {
        kill();
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool WorkerProcess::finished(WorkerExit& exit) {
    if (!done_) {
        HANDLE h = reinterpret_cast<HANDLE>(handle_);
        // A timeout of 0 makes this a poll: a process handle is signalled once the process has
        // ended.
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        exit_.status = static_cast<int>(code);
        done_ = true;
    }
    exit = exit_;
    return true;
}

void WorkerProcess::stop() {
    if (!done_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
}

void WorkerProcess::kill() {
    if (!done_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
}

std::string selfExecutable() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut off.
    if (n == 0 || n == MAX_PATH) throw std::runtime_error("cannot find the running executable");
    return std::string(path, n);
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // On entry `n` is the buffer's size with room for the terminator; on success it is the length
    // without it.
    DWORD n = sizeof name;
    if (!GetComputerNameA(name, &n)) return "unknown";
    return std::string(name, n);
}

void pauseBriefly() { Sleep(10); }

}  // namespace zorvcap
