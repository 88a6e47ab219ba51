// terminal.h on POSIX systems.
#include "os/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zorvcap {

bool isTerminal(std::FILE* out) { return isatty(fileno(out)) != 0; }

int terminalWidth(std::FILE* out) {
    winsize ws{};
    // A failed query, as on a pipe, and a reported width of 0 both give 0.
    return ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 0;
}

}  // namespace zorvcap
