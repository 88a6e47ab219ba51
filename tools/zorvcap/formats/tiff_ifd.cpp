/*
 * Each setter turns its values into little-endian bytes and stores them through put, which keeps
 * the entries sorted by tag. appendTo then walks the entries twice: first for the fixed-size
 * records, with offsets for the long values, then for those values themselves. size() applies the
 * same four-byte limit and padding, so the two must change together.
 */
#include "formats/tiff_ifd.h"

#include <algorithm>
#include <stdexcept>

namespace zorvcap {

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

namespace {

constexpr std::size_t kEntryBytes = 12;

std::size_t padded(std::size_t n) { return n + (n & 1); }

}  // namespace

// lower_bound finds either the entry with this tag, which is replaced along with its type and
// count, or the place that keeps the ascending order TIFF requires.
void TiffIfd::put(std::uint16_t tag, TiffType type, std::uint32_t count, std::vector<std::uint8_t> value) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), tag,
                               [](const Entry& e, std::uint16_t t) { return e.tag < t; });
    Entry entry{tag, type, count, std::move(value)};
    if (at != entries_.end() && at->tag == tag)
        *at = std::move(entry);
    else
        entries_.insert(at, std::move(entry));
}

void TiffIfd::bytes(std::uint16_t tag, const std::vector<std::uint8_t>& values, TiffType type) {
    put(tag, type, static_cast<std::uint32_t>(values.size()), values);
}

void TiffIfd::ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    // The closing NUL is part of the count: "abc" counts 4 and still fits in the entry, while
    // "abcd" counts 5 and moves behind the directory.
    v.push_back(0);
    const auto count = static_cast<std::uint32_t>(v.size());
    put(tag, TiffType::Ascii, count, std::move(v));
}

void TiffIfd::shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> v;
    for (auto x : values) appendU16(v, x);
    put(tag, TiffType::Short, static_cast<std::uint32_t>(values.size()), std::move(v));
}

void TiffIfd::longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> v;
    for (auto x : values) appendU32(v, x);
    put(tag, TiffType::Long, static_cast<std::uint32_t>(values.size()), std::move(v));
}

void TiffIfd::rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) {
    std::vector<std::uint8_t> v;
    for (auto [n, d] : values) {
        appendU32(v, n);
        appendU32(v, d);
    }
    // The count is of pairs, not of 32-bit numbers: one pair has count 1 and eight bytes.
    put(tag, TiffType::Rational, static_cast<std::uint32_t>(values.size()), std::move(v));
}

void TiffIfd::srationals(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& values) {
    std::vector<std::uint8_t> v;
    for (auto [n, d] : values) {
        appendU32(v, static_cast<std::uint32_t>(n));
        appendU32(v, static_cast<std::uint32_t>(d));
    }
    put(tag, TiffType::SRational, static_cast<std::uint32_t>(values.size()), std::move(v));
}

std::size_t TiffIfd::size() const {
    // Two bytes of entry count, the entries, then four bytes for the next directory's offset. Two
    // entries, one with a 5-byte value, take 2 + 24 + 4 + 6 = 36 bytes.
    std::size_t n = 2 + entries_.size() * kEntryBytes + 4;
    for (const auto& e : entries_)
        if (e.value.size() > 4) n += padded(e.value.size());
    return n;
}

void TiffIfd::appendTo(std::vector<std::uint8_t>& out, std::uint32_t next) const {
    const std::size_t start = out.size();
    // The directory's own length is even, so an even start is what puts the values on word
    // boundaries.
    if (start & 1) throw std::logic_error("TIFF directory at an odd offset");
    // Offset of the first long value: for two entries starting at 8, it is 8 + 2 + 24 + 4 = 38.
    std::size_t data = start + 2 + entries_.size() * kEntryBytes + 4;
    appendU16(out, static_cast<std::uint16_t>(entries_.size()));
    for (const auto& e : entries_) {
        appendU16(out, e.tag);
        appendU16(out, static_cast<std::uint16_t>(e.type));
        appendU32(out, e.count);
        if (e.value.size() <= 4) {
            out.insert(out.end(), e.value.begin(), e.value.end());
            // Short values fill the field from its first byte, with zeros after them.
            out.insert(out.end(), 4 - e.value.size(), 0);
        } else {
            appendU32(out, static_cast<std::uint32_t>(data));
            data += padded(e.value.size());
        }
    }
    appendU32(out, next);
    // Must keep the order and padding of the first pass, whose offsets are already written.
    for (const auto& e : entries_) {
        if (e.value.size() <= 4) continue;
        out.insert(out.end(), e.value.begin(), e.value.end());
        if (e.value.size() & 1) out.push_back(0);
    }
}

}  // namespace zorvcap
