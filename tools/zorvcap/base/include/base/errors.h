// Exit statuses of zorvcap and the one exception type that carries them to
// main, which prints the message as a single line on stderr.
#ifndef ZORVCAP_BASE_ERRORS_H
#define ZORVCAP_BASE_ERRORS_H

#include <stdexcept>
#include <string>

namespace zorvcap {

enum Exit : int {
    kOk = 0,
    kSettings = 1,   // check found errors; settings unusable for the command
    kUsage = 2,      // bad arguments: unknown option, a number that does not parse, out of range
    kFile = 3,       // an input file missing, unreadable or no regular file; an output not
                     // writable, standard output and standard error included
    kNoBoard = 4,    // no board found, or no board of that name or index
    kCapture = 5,    // a frame never came, or frames could not be stored
    kBoardCall = 6,  // the board library refused a register or current call
    kStopped = 130,  // a capture stopped by SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a
                     // closed console on Windows), or by its output closing; the frames stored
                     // so far are listed in a manifest that says "complete": false
    kInternal = 70,  // anything unexpected
};

class Error : public std::runtime_error {
public:
    Error(Exit status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    Exit status() const { return status_; }

private:
    Exit status_;
};

}  // namespace zorvcap

#endif
