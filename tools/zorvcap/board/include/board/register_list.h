// A number written across the registers of a settings list (exposure,
// gain): most significant part first, each register as wide as the mode's
// data. What happens to a number the registers cannot hold is the caller's
// to say: the command line refuses it, the live view's slider clamps it.
#ifndef ZORVCAP_BOARD_REGISTER_LIST_H
#define ZORVCAP_BOARD_REGISTER_LIST_H

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvcap {

enum class TooLarge { Refuse, Clamp };

class RegisterList {
public:
    RegisterList() = default;
    RegisterList(std::vector<unsigned> addresses, int mode);

    const std::vector<unsigned>& addresses() const { return addresses_; }
    int bits() const { return bits_; }  // of one register
    int totalBits() const { return bits_ * static_cast<int>(addresses_.size()); }
    // The largest number the registers hold together (at most 2^64 - 1).
    std::uint64_t maximum() const;

    // The part of `value` each register gets, in list order; nothing when
    // it is above maximum() and the rule is Refuse, maximum()'s parts when
    // the rule is Clamp.
    std::optional<std::vector<unsigned>> parts(std::uint64_t value, TooLarge rule) const;

private:
    std::vector<unsigned> addresses_;
    int bits_ = 8;
};

}  // namespace zorvcap

#endif
