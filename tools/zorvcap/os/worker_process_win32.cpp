/*
 * Starts and controls one child process on Windows, and gives that child the calls to talk back to
 * its parent. The constructor makes the pipes, passes their handle numbers as a command-line
 * argument and starts the program; openParentEnds in the child parses that argument. Lines then go
 * from writeToParent to received, while the second pipe carries no data and only shows, by
 * breaking, that the parent let go. An exit seen by finished is cached, and stop and kill do
 * nothing after that.
 */
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "os/worker_process.h"
#include "os/process.h"
#include "worker_platform.h"

namespace zorvcap {

std::string WorkerExit::describe() const { return "exit status " + std::to_string(status); }

// Ctrl-Break ends a process that has no handler with this status.
bool WorkerExit::killed() const { return static_cast<unsigned>(status) == STATUS_CONTROL_C_EXIT; }

namespace {

// An inherited handle has the same value in the child, so its decimal number is enough to pass it
// on.
std::string handleText(HANDLE h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

HANDLE handleOf(const std::string& text) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull stops at the first character that is no digit, so "31x" leaves end at the x. Empty
    // text leaves end at the terminator and needs its own test.
    if (text.empty() || *end) throw std::runtime_error("no channel to the parent at " + text);
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

// The channel's ends the worker inherits (the parent's own are not
// inherited): the write end of its lines, the read end of a pipe the parent
// never writes, and a handle of the parent process to see it end.
struct Channel {
    HANDLE parentRead = nullptr, childWrite = nullptr;  // the worker's lines
    HANDLE childRead = nullptr, parentHold = nullptr;   // closed by the parent's end
    HANDLE parentProcess = nullptr;
    // Each handle is nulled once closed, so a second call does nothing.
    void closeChildEnds() {
        for (HANDLE* h : {&childWrite, &childRead, &parentProcess})
            if (*h) CloseHandle(*h), *h = nullptr;
    }
};

void makeChannel(Channel& c) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The && chain stops at the first failure; handles not yet made stay null and the cleanup
    // skips them. GetCurrentProcess gives a pseudo-handle that means "self" in whichever process
    // uses it, so it must be duplicated into a real one for the worker.
    bool ok = CreatePipe(&c.parentRead, &c.childWrite, &inherit, 0) &&
              CreatePipe(&c.childRead, &c.parentHold, &inherit, 0) &&
              DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &c.parentProcess,
                              SYNCHRONIZE, TRUE, 0);
    // CreatePipe made both ends inheritable. If the worker also held parentHold, its own copy
    // would keep that pipe open and parentEndClosed would never see it break.
    if (c.parentRead) SetHandleInformation(c.parentRead, HANDLE_FLAG_INHERIT, 0);
    if (c.parentHold) SetHandleInformation(c.parentHold, HANDLE_FLAG_INHERIT, 0);
    if (!ok) {
        c.closeChildEnds();
        for (HANDLE h : {c.parentRead, c.parentHold})
            if (h) CloseHandle(h);
        throw std::runtime_error("cannot make a worker's channel: error " + std::to_string(GetLastError()));
    }
}

}  // namespace

WorkerProcess::WorkerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& outputPath, const std::string& channelOption) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // Workers start one at a time from one thread, so the inheritable
    // handles made for this one reach no other.
    Channel channel;
    if (!channelOption.empty()) {
        makeChannel(channel);
        // The order is fixed by openParentEnds: write end, read end, parent process, for example
        // "312,316,320".
        words.insert(words.end(), {channelOption, handleText(channel.childWrite) + "," +
                                                      handleText(channel.childRead) + "," +
                                                      handleText(channel.parentProcess)});
    }
    std::string line = windowsCommandLine(words);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Reads from NUL meet end of file at once, so the worker cannot wait on the parent's console
    // input.
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        channel.closeChildEnds();
        for (HANDLE h : {channel.parentRead, channel.parentHold})
            if (h) CloseHandle(h);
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
    // Taken before the CloseHandle calls, which may overwrite the last error.
    DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(in);
    channel.closeChildEnds();
    if (!ok) {
        for (HANDLE h : {channel.parentRead, channel.parentHold})
            if (h) CloseHandle(h);
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
    }
    CloseHandle(pi.hThread);
    // While this handle is open Windows does not reuse the process id, so id_ stays right for
    // stop().
    handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    id_ = pi.dwProcessId;
    if (channel.parentRead) {
        channel_ = reinterpret_cast<std::intptr_t>(channel.parentRead);
        hold_ = reinterpret_cast<std::intptr_t>(channel.parentHold);
    }
}

// Does not return while the worker runs: one that has not finished is terminated and waited for,
// since TerminateProcess returns before the process is gone.
WorkerProcess::~WorkerProcess() {
    WorkerExit e;
    if (!finished(e)) {
        kill();
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    for (std::intptr_t h : {channel_, hold_})
        if (h != -1) CloseHandle(reinterpret_cast<HANDLE>(h));
}

bool WorkerProcess::finished(WorkerExit& exit) {
    if (!done_) {
        HANDLE h = reinterpret_cast<HANDLE>(handle_);
        // A zero timeout polls without blocking. The wait decides, not the exit code, because a
        // running process reports STILL_ACTIVE (259), which is also a possible exit status.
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
    // The id of a process started with CREATE_NEW_PROCESS_GROUP is also its group's id.
    if (!done_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
}

void WorkerProcess::kill() {
    if (!done_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
}

// Closing hold_ breaks the pipe that the worker's parentEndClosed() peeks at. Afterwards
// received() returns nothing.
void WorkerProcess::hangUp() {
    for (std::intptr_t* h : {&channel_, &hold_})
        if (*h != -1) CloseHandle(reinterpret_cast<HANDLE>(*h)), *h = -1;
}

// Never waits for data: it peeks first, since ReadFile on an empty pipe would block. After
// "ab\ncd" it returns "ab" and keeps "cd" in partial_ until a later call brings the newline.
std::vector<std::string> WorkerProcess::received() {
    std::vector<std::string> lines;
    if (channel_ == -1) return lines;
    HANDLE h = reinterpret_cast<HANDLE>(channel_);
    DWORD waiting = 0;
    char buffer[4096];
    while (PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &n, nullptr) || n == 0) break;
        partial_.append(buffer, n);
    }
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return lines;
}

void openParentEnds(const std::string& value, std::intptr_t ends[3]) {
    // With no comma, a + 1 would wrap to 0 and search from the start, so npos is passed on. For
    // "12,34,56", a is 2 and b is 5.
    std::size_t a = value.find(','), b = value.find(',', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos)
        throw std::runtime_error("no channel to the parent at " + value);
    HANDLE handles[3] = {handleOf(value.substr(0, a)), handleOf(value.substr(a + 1, b - a - 1)),
                         handleOf(value.substr(b + 1))};
    for (int i = 0; i < 3; ++i) {
        DWORD flags = 0;
        // Fails for a number that is no open handle in this process.
        if (!GetHandleInformation(handles[i], &flags)) throw std::runtime_error("no channel to the parent at " + value);
        SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, 0);  // not for what this worker starts
        ends[i] = reinterpret_cast<std::intptr_t>(handles[i]);
    }
}

// The bytes go out as given; received() splits on newlines, so the caller must supply them.
bool writeToParent(const std::intptr_t ends[3], const std::string& bytes) {
    DWORD done = 0;
    return WriteFile(reinterpret_cast<HANDLE>(ends[0]), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                     nullptr) &&
           done == bytes.size();
}

// True once the parent process has ended, or once it closed its hold end while still running.
// Other peek errors do not count as closed.
bool parentEndClosed(const std::intptr_t ends[3]) {
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(ends[2]), 0) == WAIT_OBJECT_0) return true;
    DWORD waiting = 0;
    return !PeekNamedPipe(reinterpret_cast<HANDLE>(ends[1]), nullptr, 0, nullptr, &waiting, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
}

void closeParentEnds(std::intptr_t ends[3]) {
    for (int i = 0; i < 3; ++i)
        if (ends[i] != -1) CloseHandle(reinterpret_cast<HANDLE>(ends[i])), ends[i] = -1;
}

std::string selfExecutable() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut short.
    if (n == 0 || n == MAX_PATH) throw std::runtime_error("cannot find the running executable");
    return std::string(path, n);
}

std::string hostName() {
    // The DNS host name, as the other systems give it; the NetBIOS name is
    // capitals, cut to 15 characters.
    char name[256] = {};
    DWORD n = sizeof name;
    if (GetComputerNameExA(ComputerNameDnsHostname, name, &n) && n > 0) return std::string(name, n);
    // The failed call may have changed n, so the size is set again.
    n = sizeof name;
    if (!GetComputerNameA(name, &n)) return "unknown";
    return std::string(name, n);
}

void pauseBriefly() { Sleep(10); }

}  // namespace zorvcap
