/*
 * Makes bytes of unknown content fit to show in messages, reports and markup, and builds small
 * phrases for messages. utf8Sequence decides what counts as well-formed UTF-8; printable and
 * textOfBytes both walk their input by the lengths it returns and step one byte past whatever it
 * rejects. The functions keep no state, so they can be called in any order.
 */
#include "base/text.h"

namespace zorvcap {

// Returns the length of the well-formed sequence starting at i, or 0 when there is none. The
// caller must keep i below text.size(), since the first byte is read unchecked.
std::size_t utf8Sequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // 0x80 to 0xC1 cannot start a sequence: they are continuation bytes or would begin an overlong
    // two-byte form.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(i + 1);
    // The second byte settles what the lead byte leaves open: E0 and F0 could start overlong
    // forms, ED the surrogates, and F4 values above U+10FFFF.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

std::string hexDigits(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        unsigned char c = static_cast<unsigned char>(b);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string escapedByte(unsigned char c) {
    return "\\x" + hexDigits(std::string_view(reinterpret_cast<const char*>(&c), 1));
}

// A cap of 0 means no limit. The cap counts input bytes, not characters or output, so it may split
// a sequence: the two bytes C3 A9 with cap 1 come out as "\xc3... (2 bytes)".
std::string printable(std::string_view text, std::size_t cap) {
    std::string_view shown = cap > 0 && text.size() > cap ? text.substr(0, cap) : text;
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size();) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (std::size_t n = c >= 0x80 ? utf8Sequence(shown, i) : 0) {
            out.append(shown.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += escapedByte(c);
        }
        ++i;
    }
    if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Each bad byte becomes one U+FFFD, which loses its value, so hex then receives the whole input as
// digits: 41 FF gives "A" plus the replacement character, and "41ff". For well-formed input hex is
// cleared.
std::string textOfBytes(const std::string& bytes, std::string& hex) {
    std::string text;
    bool faithful = true;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8Sequence(bytes, i);
        if (n == 0) {
            text += "\xef\xbf\xbd";
            faithful = false;
            ++i;
        } else {
            text.append(bytes, i, n);
            i += n;
        }
    }
    hex = faithful ? std::string() : hexDigits(bytes);
    return text;
}

std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// last is the complete separator before the final name, spaces included: with " or ", three names
// give "a, b or c" and two give "a or b".
std::string joinNames(const std::vector<std::string>& names, const char* last) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? last : ", ";
        out += names[i];
    }
    return out;
}

std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string noneOf(const std::string& what, const std::string& shown, const std::string& choices) {
    return what + ": '" + shown + "' is none of " + choices;
}

}  // namespace zorvcap
