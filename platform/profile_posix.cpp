// Our profile reader, giving the integer GetPrivateProfileIntA gives for the
// same file: lines end at CR or LF; names and values are trimmed of space,
// tab, VT, FF and ^Z; section and key names match without regard to ASCII
// case and end at a NUL; only the first section of the name counts, and in
// it the first key of the name; a value is cut at a NUL, loses one pair of
// matching quotes, is read from at most 29 characters and converted as
// decimal, or 0x / 0o / 0b for hex, octal or binary, wrapping to 32 bits.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zorv::platform {

namespace {

// The Windows reader copies a value into 30 characters, terminator included.
constexpr std::size_t kValueBuffer = 30;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names and values are C strings to the Windows reader: they end at a NUL.
std::string_view untilNul(std::string_view s) {
    std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Regular files only, read through the platform's settings file.
bool readWhole(const char* path, std::string& out) {
    SettingsFile file(path);
    if (!file.isOpen()) return false;
    char chunk[65536];
    long long n;
    while ((n = file.read(chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    return n == 0;
}

// A UTF-8 mark is dropped; UTF-16 with a mark is narrowed: ASCII stays,
// anything else becomes a byte that matches no name, space or digit.
void decode(std::string& text) {
    auto starts = [&](const char* mark, std::size_t n) {
        return text.size() >= n && std::memcmp(text.data(), mark, n) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3)) {
        text.erase(0, 3);
        return;
    }
    bool little = starts("\xFF\xFE", 2);
    if (!little && !starts("\xFE\xFF", 2)) return;
    std::string narrow;
    narrow.reserve(text.size() / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        unsigned char lo = static_cast<unsigned char>(text[little ? i : i + 1]);
        unsigned char hi = static_cast<unsigned char>(text[little ? i + 1 : i]);
        narrow.push_back(hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '\x80');
    }
    text.swap(narrow);
}

// RtlUnicodeStringToInteger with base 0, as the Windows reader converts.
unsigned int toInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned int base = 10;
    if (s.size() - i >= 2 && s[i] == '0') {
        if (s[i + 1] == 'b') base = 2;
        else if (s[i + 1] == 'o') base = 8;
        else if (s[i + 1] == 'x') base = 16;
        if (base != 10) i += 2;
    }
    unsigned int total = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned int digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
        else break;
        if (digit >= base) break;
        total = total * base + digit;
    }
    return negative ? 0u - total : total;
}

}  // namespace

struct Profile::Impl {
    struct Key {
        std::string_view name;
        std::string_view value;
        bool hasValue;
    };
    std::string text;       // the file, decoded; keys point into it
    std::vector<Key> keys;  // of the first section of the wanted name, in file order

    void parse(std::string_view section);
};

void Profile::Impl::parse(std::string_view section) {
    const char* p = text.data();
    const char* end = p + text.size();
    bool inSection = false;
    while (p < end) {
        // The line ends at the first LF or CR: find the LF, then a CR before it.
        std::size_t left = static_cast<std::size_t>(end - p);
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', left));
        if (!eol) eol = end;
        if (const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(eol - p)))
            eol = static_cast<const char*>(cr);
        std::string_view line = trim(std::string_view(p, static_cast<std::size_t>(eol - p)));
        p = eol + (eol < end);
        if (line.empty()) continue;

        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                if (inSection) return;  // a later section of the same name does not count
                inSection = sameName(untilNul(trim(line.substr(1, close - 1))), section);
                continue;
            }
            // no "]": an ordinary line
        }
        if (!inSection) continue;

        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            keys.push_back({untilNul(line), {}, false});
        } else {
            keys.push_back({untilNul(trim(line.substr(0, eq))), trim(line.substr(eq + 1)), true});
        }
    }
}

Profile::Profile(const char* path, const char* section) : impl_(nullptr) {
    if (!path || !section) return;
    try {
        impl_ = new Impl;
        if (!readWhole(path, impl_->text)) {
            delete impl_;  // no file: no keys
            impl_ = nullptr;
            return;
        }
        decode(impl_->text);
        impl_->parse(section);
    } catch (const std::bad_alloc&) {
        delete impl_;  // a file too large to hold reads as no file
        impl_ = nullptr;
    }
}

Profile::~Profile() { delete impl_; }

bool Profile::loaded() const { return impl_ != nullptr; }

unsigned int Profile::getInt(const char* key, int fallback) const {
    const unsigned int none = static_cast<unsigned int>(fallback);
    if (!impl_ || !key) return none;
    std::string_view wanted(key);
    const Impl::Key* found = nullptr;
    for (const Impl::Key& k : impl_->keys) {
        if (sameName(k.name, wanted)) {
            found = &k;
            break;
        }
    }
    if (!found || !found->hasValue) return none;

    std::string_view value = untilNul(found->value);
    char quote = 0;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        quote = value.front();
        value.remove_prefix(1);
    }
    std::string_view copied = value.substr(0, kValueBuffer - 1);
    if (quote && kValueBuffer >= value.size()) copied.remove_suffix(1);  // the closing quote
    if (copied.empty()) return none;
    return toInteger(copied);
}

}  // namespace zorv::platform
