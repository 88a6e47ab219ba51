// The command a real bench runs to cap its lens (or switch its light off)
// before the dark frames: split into words as a shell would split plain
// words and quotes, then run without a shell (os/process.h), so nothing in
// it is expanded.
#ifndef ZORVCAP_CHARACTERIZE_DARK_COMMAND_H
#define ZORVCAP_CHARACTERIZE_DARK_COMMAND_H

#include <string>
#include <vector>

namespace zorvcap {

// Words split at unquoted white space; '...' and "..." quote, and inside
// double quotes a backslash takes the quote or backslash after it as it is.
// Throws Error(kUsage) for an unclosed quote or no word.
std::vector<std::string> splitCommand(const std::string& command);

}  // namespace zorvcap

#endif
