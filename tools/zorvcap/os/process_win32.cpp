// process.h on Windows: CreateProcess on the quoted command line.
#include "os/process.h"

#include <windows.h>

namespace zorvcap {

// Blocks until the program ends and returns its exit code; -1 with `why` set when it could not be
// started.
int runProgram(const std::vector<std::string>& argv, std::string& why) {
    if (argv.empty()) {
        why = "no program named";
        return -1;
    }
    std::string line = windowsCommandLine(argv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With no application name given, the system takes the program from the first word of `line`.
    // FALSE keeps inheritable handles from the child.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        why = "error " + std::to_string(GetLastError());
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace zorvcap
