/*
 * Starts the capping program through CreateProcess, which takes one command line and not a list of
 * words. Each word is therefore quoted by the C runtime's rules before the words are joined, and
 * the call waits for the exit code.
 */
#include <windows.h>

#include "dark_command.h"
#include "base/errors.h"

namespace zorvcap {

namespace {

// One word as the C runtime splits a command line back into argv.
std::string quoted(const std::string& word) {
    // An empty word must still be quoted, or it would vanish between two spaces.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote: there the run is doubled and one more
        // escapes the quote, so one backslash and a quote become three and the quote.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace

int runCommand(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        throw Error(kUsage, "--dark-command: " + argv[0] + " could not be started (error " +
                                std::to_string(GetLastError()) + ")");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace zorvcap
