// Exposure and gain as the settings file names them: the registers of its
// exposure or gain list, in list order, hold one number high part first
// (8 bits a register in modes 0 and 3, 16 in modes 1 and 2).
#ifndef ZORVCAP_VIEW_LIST_CONTROL_H
#define ZORVCAP_VIEW_LIST_CONTROL_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/register_list.h"
#include "board/run_settings.h"  // RegisterPair

namespace zorvcap::view {

class ListControl {
public:
    ListControl() = default;
    ListControl(std::vector<RegisterPair> list, int mode);

    bool empty() const { return list_.empty(); }
    const std::vector<RegisterPair>& list() const { return list_; }
    std::uint32_t initial() const { return initial_; }  // the number the list writes
    std::uint32_t maximum() const;
    const RegisterList& registers() const { return registers_; }
    // The register writes that set `value` (clamped to maximum()), in list order.
    std::vector<RegisterPair> writes(std::uint32_t value) const;
    // The number after `value` was written to `address` alone, when that is
    // one of the list's registers: a write from the register panel moves the control.
    std::optional<std::uint32_t> afterWrite(std::uint32_t current, unsigned address, unsigned value) const;

private:
    std::vector<RegisterPair> list_;
    RegisterList registers_;
    unsigned bits_ = 8;
    std::uint32_t initial_ = 0;
};

}  // namespace zorvcap::view

#endif
