/*
 * Answers lookups by mode number and builds the name and help texts, each by walking the one mode
 * table.
 */
#include "check/register_modes.h"

#include <cstdio>
#include <vector>

#include "base/text.h"

namespace zorvcap {

const RegisterMode* registerMode(long long number) {
    // By reference, so the returned pointer aims into the static table, not at a loop copy.
    for (const auto& m : kRegisterModes)
        if (m.number == number) return &m;
    return nullptr;
}

int dataBits(long long mode) {
    const RegisterMode* m = registerMode(mode);
    return m ? m->dataBits : 8;
}

std::string registerModeNames() {
    std::vector<std::string> names;
    for (const auto& m : kRegisterModes) names.emplace_back(m.name);
    return joinNames(names, ", ");
}

std::string registerModeHelp() {
    std::string help;
    for (const auto& m : kRegisterModes) {
        char line[128];
        // Output past 127 characters is cut, losing the newline first, so notes must stay short.
        std::snprintf(line, sizeof line, "  %d %-6s %2d-bit register address, %2d-bit data%s\n", m.number, m.name,
                      m.addressBits, m.dataBits, m.note);
        help += line;
    }
    return help;
}

}  // namespace zorvcap
