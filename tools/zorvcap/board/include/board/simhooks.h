// The simulated board's control functions, found at run time in the loaded
// board library. A real board library has none of them: every member is then
// null and the tool goes without traces and attempt counts.
#ifndef ZORVCAP_BOARD_SIMHOOKS_H
#define ZORVCAP_BOARD_SIMHOOKS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "os/libraries.h"  // boardLibraryPath, libraryPath
#include "sim/zorvsim.h"    // its types only: the simulator is reached at run time

namespace zorvcap {

// Black level of the simulated sensor (its BLACK_LEVEL register at reset and
// in the example settings), taken when nothing else says.
constexpr int kSimulatedBlackLevel = 64;

struct SimHooks {
    long (*callCount)(const char*) = nullptr;
    std::size_t (*traceSize)() = nullptr;
    const char* (*traceLine)(std::size_t) = nullptr;
    int (*traceResult)(std::size_t, int*) = nullptr;
    void (*setTracing)(int) = nullptr;
    int (*streamBlocker)(int) = nullptr;
    const char* (*errorText)(int) = nullptr;
    const char* (*version)() = nullptr;
    // The physical module's world: light, scene, exposure, truth (module
    // tests, characterization).
    int (*setLight)(int, const ZorvSimLight*) = nullptr;
    int (*getLight)(int, ZorvSimLight*) = nullptr;
    const char* (*truthJson)(int) = nullptr;
    int (*setModuleJson)(int, const char*) = nullptr;
    double (*exposureSeconds)(int) = nullptr;
    int (*setTemperature)(int, double) = nullptr;

    bool counts() const { return callCount != nullptr; }
    bool light() const { return setLight && getLight; }
    bool traces() const { return traceSize && traceLine && setTracing; }
    // The board library is the simulated one.
    bool simulated() const { return errorText != nullptr; }

    // Grab attempts so far, or -1 when the board library cannot say.
    long grabAttempts() const { return callCount ? callCount("Zorv_GrabFrame") : -1; }

    // Why simulated board `board` delivers no frame, "" when it cannot say.
    std::string whyNoFrame(int board) const;

    // A board library result as a message shows it: "-21 (nobody answers the
    // slave address)" on the simulated board, "-21" elsewhere.
    std::string describe(int code) const;

    // What the last traced call of `function` returned, when the trace says.
    std::optional<int> lastResult(const char* function) const;

    // The first traced call from trace line `from` on that failed, as
    // "Zorv_SetMipiParam answered -24 (...)"; "" when none did or the
    // board library keeps no trace.
    std::string firstFailure(std::size_t from) const;
};

// Looks the functions up in the board library that the process has loaded.
SimHooks findSimHooks();
// The same, looked up once.
const SimHooks& simHooks();


// One line on the board library: whether it is the simulated one, its
// version where known and where it was loaded from.
std::string describeBoardLibrary();

// Prints the trace lines that appeared since the last call (stderr), each
// with the call's result; arrays of more than kShown entries are folded to
// their first entries and their count.
class TracePrinter {
public:
    static constexpr std::size_t kShown = 8;

    explicit TracePrinter(const SimHooks& hooks) : hooks_(hooks) {}
    void flush();

private:
    const SimHooks& hooks_;
    std::size_t printed_ = 0;
};

// A trace line with its long arrays folded: "[0x1,0x2,... 318 entries]".
std::string foldArrays(const std::string& line, std::size_t shown);

}  // namespace zorvcap

#endif
