// The command a real bench runs to cap its lens (or switch its light off)
// before the dark frames: split into words as a shell would split plain
// words and quotes, but run without a shell, so nothing in it is expanded.
#ifndef ZORVCAP_CHARACTERIZE_DARK_COMMAND_H
#define ZORVCAP_CHARACTERIZE_DARK_COMMAND_H

#include <string>
#include <vector>

namespace zorvcap {

// Words split at unquoted white space; '...' and "..." quote, and inside
// double quotes a backslash takes the quote or backslash after it as it is.
// Throws Error(kUsage) for an unclosed quote or no word.
std::vector<std::string> splitCommand(const std::string& command);

// Runs argv[0] (looked up in PATH) with the words, waits for it and returns
// its exit status; throws Error(kUsage) when it cannot be started.
int runCommand(const std::vector<std::string>& argv);

}  // namespace zorvcap

#endif
