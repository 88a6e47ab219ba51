/*
 * Copies the simulator's call trace into strings that stay usable after the trace is cleared,
 * whole or filtered by function.
 */
#include "support/sim_fixture.h"

namespace zorvtest {

std::vector<std::string> trace() {
    std::vector<std::string> lines;
    for (size_t i = 0, n = ZorvSim_TraceSize(); i < n; ++i) lines.emplace_back(ZorvSim_TraceLine(i));
    return lines;
}

// The opening bracket is part of the comparison, so a function whose longer name merely starts the
// same does not match.
std::vector<std::string> traceOf(const std::string& function) {
    std::vector<std::string> lines;
    for (const std::string& line : trace())
        if (line.compare(0, function.size() + 1, function + "(") == 0) lines.push_back(line);
    return lines;
}

}  // namespace zorvtest
