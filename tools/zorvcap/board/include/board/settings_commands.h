// The work of `info` and `check`: a settings file as the library will use
// it, and everything it would do silently with one; with a board, the
// main register list written entry by entry. They sit with the board, as
// check --board drives one; their command lines are cli's. Each prints its
// report on stdout and throws Error.
#ifndef ZORVCAP_BOARD_SETTINGS_COMMANDS_H
#define ZORVCAP_BOARD_SETTINGS_COMMANDS_H

#include <string>

namespace zorvcap {

// `zorvcap info SETTINGS [--json]`.
int runInfo(const std::string& path, bool json);

// `zorvcap check SETTINGS [--json]`; `board` not null: also on that board
// (a name or a position), the board calls shown with `verbose`. kSettings
// when the file has errors or the board refused an entry.
int runCheck(const std::string& path, const std::string* board, bool json, bool verbose);

}  // namespace zorvcap

#endif
