// The libraries the tool runs on, as the system loaded them: the board
// library (for the simulator's extra calls), the library itself, and the
// PostgreSQL client library.
#ifndef ZORVCAP_OS_LIBRARIES_H
#define ZORVCAP_OS_LIBRARIES_H

#include <string>

namespace zorvcap {

// A function the loaded board library exports, nullptr when it has none.
void* boardLibrarySymbol(const char* name);

// Points `slot` at that function, typed as the slot is.
template <typename F>
void bindBoardSymbol(F& slot, const char* name) {
    slot = reinterpret_cast<F>(boardLibrarySymbol(name));
}

// Where the loaded board library and library files are, "" when unknown.
std::string boardLibraryPath();
std::string libraryPath();

// Why the PostgreSQL client library cannot be used, "" when it can. Where
// the tool opens it on first use rather than at start, this opens it.
std::string postgresLibraryProblem();

}  // namespace zorvcap

#endif
