// The simulated board's control functions, found at run time in the loaded
// board library. A real board library has none of them: every member is then
// null and the tool goes without traces and attempt counts.
#ifndef ZORVCAP_SIMHOOKS_H
#define ZORVCAP_SIMHOOKS_H

#include <cstddef>
#include <string>
#include <vector>

namespace zorvcap {

struct SimHooks {
    long (*callCount)(const char*) = nullptr;
    std::size_t (*traceSize)() = nullptr;
    const char* (*traceLine)(std::size_t) = nullptr;
    void (*setTracing)(int) = nullptr;
    int (*streamBlocker)(int) = nullptr;
    const char* (*errorText)(int) = nullptr;

    bool counts() const { return callCount != nullptr; }
    bool traces() const { return traceSize && traceLine && setTracing; }

    // Grab attempts so far, or -1 when the board library cannot say.
    long grabAttempts() const { return callCount ? callCount("Zorv_GrabFrame") : -1; }

    // Why simulated board `board` delivers no frame, "" when it cannot say.
    std::string whyNoFrame(int board) const;
};

// Looks the functions up in the board library that the process has loaded.
SimHooks findSimHooks();

// Prints the trace lines that appeared since the last call (stderr).
class TracePrinter {
public:
    explicit TracePrinter(const SimHooks& hooks) : hooks_(hooks) {}
    void flush();

private:
    const SimHooks& hooks_;
    std::size_t printed_ = 0;
};

}  // namespace zorvcap

#endif
