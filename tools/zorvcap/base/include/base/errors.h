// Exit statuses of zorvcap and the one exception type that carries them to
// main, which prints the message as a single line on stderr.
#ifndef ZORVCAP_BASE_ERRORS_H
#define ZORVCAP_BASE_ERRORS_H

#include <stdexcept>
#include <initializer_list>
#include <string>
#include <vector>

namespace zorvcap {

// Every status zorvcap ends with. What each means is said once, in
// exitMeanings(): --help (and so the man page) is made from it, and the
// README's table is checked against it.
enum Exit : int {
    kOk = 0,
    kSettings = 1,     // check found errors; settings unusable for the command
    kFailed = 1,       // test: a measurement failed
    kUsage = 2,        // bad arguments: unknown option, a number that does not parse, out of range
    kFile = 3,         // an input file missing, unreadable or no regular file; an output not
                       // writable, standard output and standard error included
    kNoBoard = 4,      // no board found, or no board of that name or index
    kCapture = 5,      // a frame never came, or frames could not be stored
    kBoardCall = 6,    // the board library refused a call; test: a board failed
    kSpooled = 7,      // records went to the results spool, not the database
    kUnmeasured = 8,   // test: a measurement could not be made, and none failed
    kInternal = 70,    // anything unexpected
    kStopped = 130,    // stopped by SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a closed
                       // console on Windows), or by its output closing
};

struct ExitMeaning {
    Exit status;
    const char* meaning;  // as --help says it
};

// The table of statuses, lowest first.
const std::vector<ExitMeaning>& exitMeanings();

// "Exit status: 0 done, 2 bad arguments, ..." for the statuses given, lowest
// first, in the table's words and folded to the help's width; every status
// with none given.
std::string exitHelp(std::initializer_list<Exit> statuses = {});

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
