// Running another program without a shell: its words go to it as they are,
// so nothing in them is expanded, redirected or chained.
#ifndef ZORVCAP_OS_PROCESS_H
#define ZORVCAP_OS_PROCESS_H

#include <string>
#include <vector>

namespace zorvcap {

// Runs argv[0] (looked up in PATH) with the other words as its arguments,
// on the tool's standard streams, and waits for it. Returns its exit status
// (128 + the signal that ended it, on POSIX systems), or -1 with the
// system's reason in `why` when it could not be started.
int runProgram(const std::vector<std::string>& argv, std::string& why);

// The Windows command line that hands `argv` to a program as the C runtime
// splits it back: each word quoted where it must be, backslashes doubled
// before a quote.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace zorvcap

#endif
