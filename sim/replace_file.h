// Puts a complete file in place of another in one step.
#ifndef ZORV_SIM_REPLACE_FILE_H
#define ZORV_SIM_REPLACE_FILE_H

#include <string>

namespace zorvsim {
// Renames `from` over `to`, replacing it if it exists. False on failure.
bool replaceFile(const std::string& from, const std::string& to);
}

#endif
