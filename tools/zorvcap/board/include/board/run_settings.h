// Registers set for one run without editing the settings file: --set
// REG=VALUE, and --exposure/--gain written through the registers that the
// settings file's exposure and gain lists name.
#ifndef ZORVCAP_BOARD_RUN_SETTINGS_H
#define ZORVCAP_BOARD_RUN_SETTINGS_H

#include <string>
#include <vector>

namespace zorvcap {

// A register written for this run only, after the camera started.
struct RegisterSetting {
    int address = 0;
    int value = 0;
    std::string option;  // the option it came from: "--set 0x3000=0x12"
};

// "REG=VALUE", numbers as on the command line; the value must fit the
// mode's data width. Throws Error(kUsage).
RegisterSetting parseRegisterSetting(const std::string& text, int mode);

// One entry of a register list: a register and the value the file gives it.
struct RegisterPair {
    unsigned address = 0;
    unsigned value = 0;
};

// The exposure and gain lists, in file order, as the library's list reader
// fills them; Error(kFile) when the file cannot be read.
struct RunLists {
    std::vector<RegisterPair> exposure, gain;
};
RunLists readRunLists(const std::string& settings);

// The registers of a list, in its order.
std::vector<unsigned> addressesOf(const std::vector<RegisterPair>& list);

// The writes that put `value` into `registers`, most significant part
// first (the lists give wide quantities high byte first), each register
// taking the mode's data width. Throws Error(kUsage) when it does not fit,
// Error(kSettings) when the list is empty. `option` is "--exposure 500".
std::vector<RegisterSetting> throughList(const std::vector<unsigned>& registers, long long value, int mode,
                                         const std::string& option, const std::string& listName);

}  // namespace zorvcap

#endif
