/*
 * Joins the values of a register list into one 32-bit number and splits such a number back into
 * register writes. The constructor derives the part width and the starting number, after which the
 * object stays unchanged: the caller keeps the current number and passes it to afterWrite(), which
 * returns what a single register write makes of it.
 */
#include "view/list_control.h"

#include "base/errors.h"
#include "check/register_modes.h"

namespace zorvcap::view {

namespace {

// Bits of the number held by register i of n (0 is the highest part).
unsigned shiftOf(std::size_t i, std::size_t n, unsigned bits) {
    // Three registers of 8 bits get the shifts 16, 8 and 0.
    return static_cast<unsigned>(n - 1 - i) * bits;
}

}  // namespace

ListControl::ListControl(std::vector<RegisterPair> list, int mode)
    : list_(std::move(list)), registers_(addressesOf(list_), mode), bits_(static_cast<unsigned>(dataBits(mode))) {
    std::uint64_t v = 0;
    const std::uint64_t mask = (1ull << bits_) - 1;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        unsigned shift = shiftOf(i, list_.size(), bits_);
        // Parts from bit 32 up do not fit the result, and a shift of 64 or more would be
        // undefined.
        if (shift < 32) v |= (list_[i].value & mask) << shift;
    }
    initial_ = static_cast<std::uint32_t>(v > maximum() ? maximum() : v);
}

std::uint32_t ListControl::maximum() const {
    std::uint64_t total = static_cast<std::uint64_t>(bits_) * list_.size();
    // Two 8-bit registers give 65535, an empty list gives 0.
    return total >= 32 ? 0xffffffffu : static_cast<std::uint32_t>((1ull << total) - 1);
}

std::vector<RegisterPair> ListControl::writes(std::uint32_t value) const {
    const std::vector<unsigned> parts = *registers_.parts(value, TooLarge::Clamp);
    std::vector<RegisterPair> out;
    for (std::size_t i = 0; i < list_.size(); ++i) out.push_back({list_[i].address, parts[i]});
    return out;
}

std::optional<std::uint32_t> ListControl::afterWrite(std::uint32_t current, unsigned address, unsigned value) const {
    std::optional<std::uint32_t> out;
    const std::uint64_t mask = (1ull << bits_) - 1;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].address != address) continue;
        const unsigned shift = shiftOf(i, list_.size(), bits_);
        if (shift >= 32) continue;  // above the number's 32 bits
        // An address listed twice changes both of its parts, so the second match builds on the
        // first.
        std::uint64_t v = out ? *out : current;
        // With two 8-bit registers, writing 0x02 to the first turns 0x01F4 into 0x02F4.
        v = (v & ~(mask << shift)) | ((value & mask) << shift);
        out = static_cast<std::uint32_t>(v > maximum() ? maximum() : v);
    }
    return out;
}

}  // namespace zorvcap::view
