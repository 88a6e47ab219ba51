// The terminal a stream writes to, if any.
#ifndef ZORVCAP_OS_TERMINAL_H
#define ZORVCAP_OS_TERMINAL_H

#include <cstdio>

namespace zorvcap {

bool isTerminal(std::FILE* out);
// Columns of the terminal `out` writes to; 0 when the system cannot say.
int terminalWidth(std::FILE* out);

}  // namespace zorvcap

#endif
