// The register access modes the board library's I2C calls take: their
// numbers, names and address and data widths on the bus. Every width,
// name and help line the tool shows comes from this table.
#ifndef ZORVCAP_CHECK_REGISTER_MODES_H
#define ZORVCAP_CHECK_REGISTER_MODES_H

#include <cstddef>
#include <string>

namespace zorvcap {

struct RegisterMode {
    int number;
    int addressBits, dataBits;
    const char* name;  // "a16d8"
    const char* note;  // said after the widths in the help
};

inline constexpr RegisterMode kRegisterModes[] = {
    {0, 8, 8, "a8d8", ""},
    {1, 8, 16, "a8d16", ""},
    {2, 16, 16, "a16d16", " (two registers, high byte first)"},
    {3, 16, 8, "a16d8", ""},
};
inline constexpr std::size_t kRegisterModeCount = sizeof kRegisterModes / sizeof kRegisterModes[0];

// The mode of that number, nullptr for one the table does not define (such
// a mode goes to the board as it is).
const RegisterMode* registerMode(long long number);

// Data bits of a register in `mode`; a mode the table does not define
// writes 8, as the board does.
int dataBits(long long mode);

// "a8d8, a8d16, a16d16, a16d8"
std::string registerModeNames();

// One help line per mode: "  0 a8d8    8-bit register address,  8-bit data".
std::string registerModeHelp();

}  // namespace zorvcap

#endif
