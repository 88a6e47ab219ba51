// The register list grammar. Every line of a settings file passes through
// classify(), so it works on views of the caller's line and allocates nothing.
#include "settings/paralist.h"

#include <istream>
#include <string>

namespace zorv::paralist {

namespace {

constexpr std::string_view kMainHeader = "[ParaList]";
constexpr std::string_view kExposureHeader = "[Exposure_ParaList]";
constexpr std::string_view kGainHeader = "[Gain_ParaList]";

// The C locale's white space; no byte above 0x7F counts.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

List headerList(std::string_view text) {
    if (text == kMainHeader) return List::Main;
    if (text == kExposureHeader) return List::Exposure;
    if (text == kGainHeader) return List::Gain;
    return List::None;
}

}  // namespace

Line classify(std::string_view line) {
    Line r;
    r.text = line;

    std::size_t comment = line.find("//");
    if (comment == 0) {
        r.kind = LineKind::Comment;
        return r;
    }
    if (comment != std::string_view::npos) line = line.substr(0, comment);

    std::size_t close = line.find(']');
    if (close == 0) {
        r.text = line;
        r.kind = LineKind::BracketFirst;
        return r;
    }
    if (close != std::string_view::npos) line = line.substr(0, close + 1);

    std::size_t open = line.find('[');
    if (open != std::string_view::npos && open > 0) line = line.substr(open);
    r.text = line;

    if (List list = headerList(line); list != List::None) {
        r.kind = LineKind::Header;
        r.list = list;
        return r;
    }
    if (line.empty()) {
        r.kind = LineKind::Empty;
        return r;
    }
    switch (line.front()) {
        case ',':
        case ';':
        case '/':
            r.kind = LineKind::Skipped;
            return r;
        case '[':
            r.kind = LineKind::OtherSection;
            return r;
        default:
            break;
    }

    std::size_t first = line.find(',');
    if (first == std::string_view::npos) {
        r.kind = LineKind::NoComma;
        return r;
    }
    std::size_t last = line.rfind(',');
    r.kind = LineKind::Pair;
    r.address = line.substr(0, first);
    r.value = last > first ? line.substr(first + 1, last - first - 1) : line.substr(first + 1);
    return r;
}

Number toNumber(std::string_view text) {
    constexpr std::uint64_t kLimit = 0x80000000u;  // largest magnitude that fits (negative)
    Number n;
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only before a digit; otherwise its "0" is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigit(text[i + 2]) >= 0)
        i += 2;

    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        n.digits = true;
        if (magnitude <= kLimit) magnitude = magnitude * 16 + static_cast<unsigned>(d);
    }

    if (negative) {
        if (magnitude > kLimit) {
            n.clamped = true;
            magnitude = kLimit;
        }
        n.value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    } else {
        if (magnitude > kLimit - 1) {
            n.clamped = true;
            magnitude = kLimit - 1;
        }
        n.value = static_cast<std::int32_t>(magnitude);
    }
    return n;
}

void readLists(std::istream& in, const Targets& lists) {
    const Target* current = nullptr;
    std::string buffer;  // one buffer for every line
    bool more = true;
    while (more && std::getline(in, buffer)) {
        std::string_view text(buffer);
        // Text mode on Windows ends the file at a ^Z; end it there everywhere.
        if (std::size_t eof = text.find('\x1a'); eof != std::string_view::npos) {
            text = text.substr(0, eof);
            more = false;
        }
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);

        Line line = classify(text);
        switch (line.kind) {
            case LineKind::Header:
                current = line.list == List::Main       ? &lists.main
                          : line.list == List::Exposure ? &lists.exposure
                                                        : &lists.gain;
                if (current->count) *current->count = 0;
                break;
            case LineKind::OtherSection:
                current = nullptr;
                break;
            case LineKind::Pair: {
                if (!current || !current->count) break;
                unsigned int& count = *current->count;
                if (count >= current->capacity || !current->addr || !current->value) break;
                current->addr[count] = static_cast<unsigned int>(toNumber(line.address).value);
                current->value[count] = static_cast<unsigned int>(toNumber(line.value).value);
                ++count;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace zorv::paralist
