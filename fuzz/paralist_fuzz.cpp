// The register list reader on arbitrary text. The input's length picks a
// small main-list capacity, so short inputs reach the capacity of every
// list; the arrays are exactly that large, so a write past them is caught.
// Each line is also fed to the piecewise scanner, cut where the input's own
// bytes say, and must read as classify() reads it whole.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "settings/paralist.h"
#include "settings/vocabulary.h"

namespace pl = zorv::paralist;

namespace {

// The line steps written out one by one, to hold the one-scan classify to.
pl::Line reference(std::string_view line) {
    pl::Line r;
    // The order of the cuts matters: with the comment gone first, a bracket behind "//" has no
    // effect. "x[A]y//z]" becomes "x[A]y", then "x[A]", then "[A]".
    std::size_t comment = line.find("//");
    if (comment == 0) return r.kind = pl::LineKind::Comment, r;
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    std::size_t close = line.find(']');
    if (close == 0) return r.kind = pl::LineKind::BracketFirst, r;
    if (close != std::string_view::npos) line = line.substr(0, close + 1);
    std::size_t open = line.find('[');
    // No ']' is needed for this cut: "1,2[3" becomes "[3" and ends as OtherSection, not as a pair.
    if (open != std::string_view::npos && open > 0) line = line.substr(open);
    // Set before the remaining tests, so each kind returned from here on carries the trimmed text;
    // the two earlier returns leave it empty.
    r.text = line;
    using zorv::vocabulary::List;
    using zorv::vocabulary::listSpec;
    if (line == listSpec(List::Main).header) return r.kind = pl::LineKind::Header, r.list = pl::List::Main, r;
    if (line == listSpec(List::Exposure).header) return r.kind = pl::LineKind::Header, r.list = pl::List::Exposure, r;
    if (line == listSpec(List::Gain).header) return r.kind = pl::LineKind::Header, r.list = pl::List::Gain, r;
    // Must come before the tests of line[0], which need at least one character.
    if (line.empty()) return r.kind = pl::LineKind::Empty, r;
    if (line[0] == ',' || line[0] == ';' || line[0] == '/') return r.kind = pl::LineKind::Skipped, r;
    if (line[0] == '[') return r.kind = pl::LineKind::OtherSection, r;
    std::size_t first = line.find(',');
    if (first == std::string_view::npos) return r.kind = pl::LineKind::NoComma, r;
    std::size_t last = line.rfind(',');
    r.kind = pl::LineKind::Pair;
    r.address = line.substr(0, first);
    // The value lies between the first and the last comma: "1,2,c" gives "2" and "1,2,3,4" gives
    // "2,3". With a single comma the two positions are equal and the rest of the line is the
    // value.
    r.value = last > first ? line.substr(first + 1, last - first - 1) : line.substr(first + 1);
    return r;
}

// The conversion written out: strtol's rules, clamped to 32 bits.
std::int32_t referenceNumber(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // The prefix is skipped only when a hex digit follows. "0xg" therefore reads as the number 0,
    // stopping at the 'x'.
    if (i + 2 < t.size() && t[i] == '0' && (t[i + 1] | 0x20) == 'x' && digit(t[i + 2]) >= 0) i += 2;
    std::uint64_t m = 0;
    // Capping at 2^32 in each round keeps the 64-bit product from wrapping however many digits
    // follow. Once reached, the cap holds, and it is still large enough for both clamps below.
    for (; i < t.size() && digit(t[i]) >= 0; ++i) m = std::min<std::uint64_t>(m * 16 + static_cast<unsigned>(digit(t[i])), 1ull << 32);
    // A magnitude of exactly 0x80000000 is not clamped, since its negative is INT32_MIN itself.
    if (negative) return m > 0x80000000u ? INT32_MIN : static_cast<std::int32_t>(-static_cast<std::int64_t>(m));
    // Large hex values do not wrap to negative ones: "FFFFFFFF" gives INT32_MAX, not -1.
    return m > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(m);
}

void same(const pl::Line& a, const pl::Line& b) {
    if (a.kind != b.kind || a.list != b.list) std::abort();
    // For these two kinds only the kind and the list must agree; their text fields are not
    // compared.
    if (a.kind == pl::LineKind::Comment || a.kind == pl::LineKind::BracketFirst) return;
    if (a.text != b.text || a.address != b.address || a.value != b.value) std::abort();
}

// `part` is the start of `whole`, at least `keep` bytes of it.
void startOf(std::string_view part, std::string_view whole, std::size_t keep) {
    if (part != whole.substr(0, part.size()) || part.size() < std::min(keep, whole.size())) std::abort();
}

void sameNumber(const pl::Number& a, std::string_view text) {
    pl::Number b = pl::toNumber(text);
    if (a.value != b.value || a.digits != b.digits || a.clamped != b.clamped || a.used != b.used) std::abort();
}

// `line` in pieces of 1 to 8 bytes, as the bytes of `cuts` say in turn.
void scannedAsWhole(pl::LineScanner& scanner, std::size_t keep, std::string_view line, std::string_view cuts) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < line.size(); ++i) {
        // A cut byte of 10 gives a piece of 1 + 10 % 8 = 3 bytes. Without the unsigned cast, a
        // byte above 127 could give a negative remainder and so a zero or huge length.
        std::size_t n = cuts.empty() ? line.size() : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]) % 8;
        scanner.add(line.substr(at, n));
        // This may step past the end on the last piece; substr has already shortened that piece,
        // and the loop then stops.
        at += n;
    }
    pl::Line got = scanner.finish();
    pl::Line want = pl::classify(line);
    const pl::Parts& parts = scanner.parts();
    {  // the line read whole reads the same
        // This scanner uses its default keep, so sizes and kinds must match exactly, while kept
        // text is compared only as a start.
        pl::LineScanner whole;
        pl::Line w = whole.readWhole(line);
        const pl::Parts& p = whole.parts();
        if (w.kind != got.kind || w.list != got.list || p.line != parts.line || p.text != parts.text ||
            p.address != parts.address || p.value != parts.value || p.afterLastCommaSize != parts.afterLastCommaSize ||
            p.commaBeforeText != parts.commaBeforeText || p.valueNumber.used != parts.valueNumber.used)
            std::abort();
        startOf(parts.afterValueNumber, p.afterValueNumber, keep);
        startOf(parts.afterLastComma, p.afterLastComma, keep);
    }
    // The sizes count the full line and text even when the scanner keeps fewer bytes of them.
    if (got.kind != want.kind || got.list != want.list || parts.line != line.size() || parts.text != want.text.size())
        std::abort();
    startOf(scanner.text(), line, keep);
    startOf(got.text, want.text, keep);
    if (want.kind != pl::LineKind::Pair) return;
    if (parts.address != want.address.size() || parts.value != want.value.size()) std::abort();
    startOf(got.address, want.address, keep);
    startOf(got.value, want.value, keep);
    // Numbers must match in full although the address and value texts may be cut to `keep` bytes,
    // so conversion cannot rely on the kept text alone.
    sameNumber(parts.addressNumber, want.address);
    sameNumber(parts.valueNumber, want.value);
    // `used` is where the number ended in the whole text, so the remainder is checked from that
    // offset.
    startOf(parts.afterAddressNumber, want.address.substr(pl::toNumber(want.address).used), keep);
    startOf(parts.afterValueNumber, want.value.substr(pl::toNumber(want.value).used), keep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The capacity runs from 0 to 16: 20 bytes of input give 3, while 17 or 34 give a main list
    // with no room at all.
    const unsigned int mainCapacity = static_cast<unsigned int>(size % 17);
    const unsigned int shortCapacity = 10;
    std::string text(reinterpret_cast<const char*>(data), size);

    auto mainAddr = std::make_unique<unsigned int[]>(mainCapacity);
    auto mainValue = std::make_unique<unsigned int[]>(mainCapacity);
    auto expAddr = std::make_unique<unsigned int[]>(shortCapacity);
    auto expValue = std::make_unique<unsigned int[]>(shortCapacity);
    auto gainAddr = std::make_unique<unsigned int[]>(shortCapacity);
    auto gainValue = std::make_unique<unsigned int[]>(shortCapacity);
    unsigned int counts[3] = {0, 0, 0};

    pl::Targets lists;
    lists.main = {mainAddr.get(), mainValue.get(), &counts[0], mainCapacity};
    lists.exposure = {expAddr.get(), expValue.get(), &counts[1], shortCapacity};
    lists.gain = {gainAddr.get(), gainValue.get(), &counts[2], shortCapacity};
    std::istringstream in(text);
    pl::readLists(in, lists);

    // The counts are checked too, because a count beyond its capacity would mislead a caller even
    // if no write went past the array.
    if (counts[0] > mainCapacity || counts[1] > shortCapacity || counts[2] > shortCapacity) std::abort();

    // Each line on its own: the pieces lie inside the line.
    const std::size_t keep = size % 3 == 0 ? pl::LineScanner::kKept : size % 7;
    // One scanner serves all the lines, so state left over from an earlier line would show up as a
    // mismatch.
    pl::LineScanner scanner(keep);
    std::size_t start = 0;
    // With <= the empty line after a final newline is tested too, as is an entirely empty input.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        pl::Line l = pl::classify(line);
        same(l, reference(line));
        for (std::string_view piece : {l.text, l.address, l.value}) {
            // Empty pieces are exempt, since a default view points at no part of the line.
            if (!piece.empty() && (piece.data() < line.data() || piece.data() + piece.size() > line.data() + line.size()))
                std::abort();
        }
        if (l.kind == pl::LineKind::Pair) {
            // Only the value is held to the independent conversion; the other fields of Number are
            // compared in sameNumber().
            if (pl::toNumber(l.address).value != referenceNumber(l.address)) std::abort();
            if (pl::toNumber(l.value).value != referenceNumber(l.value)) std::abort();
        }
        // The cuts are up to 16 bytes starting at the line's own newline, so its first piece is at
        // most 3 bytes (newline is 10). A last line without a newline takes them from the start of
        // the text.
        scannedAsWhole(scanner, keep, line, std::string_view(text).substr(end < text.size() ? end : 0, 16));
        start = end + 1;
    }
    return 0;
}
