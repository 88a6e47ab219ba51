// terminal.h on Windows.
#include "os/terminal.h"

#include <io.h>
#include <windows.h>

namespace zorvcap {

bool isTerminal(std::FILE* out) { return _isatty(_fileno(out)) != 0; }

int terminalWidth(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    // Both edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns. The buffer
    // itself may be wider.
    if (GetConsoleScreenBufferInfo(h, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

}  // namespace zorvcap
