/*
 * Splits one number over several registers of equal width, most significant part first.
 */
#include "board/register_list.h"

#include "check/register_modes.h"

namespace zorvcap {

RegisterList::RegisterList(std::vector<unsigned> addresses, int mode)
    : addresses_(std::move(addresses)), bits_(dataBits(mode)) {}

std::uint64_t RegisterList::maximum() const {
    const int total = totalBits();
    // Shifting a 64-bit value by 64 or more is undefined, so wide lists take all ones. An empty
    // list has maximum 0.
    return total >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << total) - 1;
}

std::optional<std::vector<unsigned>> RegisterList::parts(std::uint64_t value, TooLarge rule) const {
    if (value > maximum()) {
        if (rule == TooLarge::Refuse) return std::nullopt;
        value = maximum();
    }
    const std::uint64_t mask = (std::uint64_t{1} << bits_) - 1;
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < addresses_.size(); ++i) {
        // With two 8-bit registers 0x1234 uses shifts 8 and 0 and gives 0x12, 0x34. In a list of
        // nine, the first would need shift 64 and gets 0.
        const int shift = bits_ * static_cast<int>(addresses_.size() - 1 - i);
        out.push_back(shift < 64 ? static_cast<unsigned>((value >> shift) & mask) : 0u);
    }
    return out;
}

}  // namespace zorvcap
