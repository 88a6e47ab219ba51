// The Windows profile reader's rules: lines end at CR or LF; names and
// values are trimmed of space, tab, VT, FF and ^Z; section and key names
// match without regard to ASCII case and end at a NUL; only the first section
// of the name counts, and in it the first key of the name; a value is cut at
// a NUL, loses one pair of matching quotes, is read from at most 29
// characters and converted as decimal, or 0x / 0o / 0b for hex, octal or
// binary, wrapping to 32 bits.
#include "platform/profile_model.h"

#include <algorithm>
#include <cstring>

namespace zorv::profile {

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

// A UTF-16 unit narrowed: ASCII stays, anything else matches no name, space or digit.
char narrow(unsigned char lo, unsigned char hi) {
    return hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '\x80';
}

}  // namespace

// ---- LineCutter ---------------------------------------------------------------

void LineCutter::decideEncoding(bool atEnd) {
    if (decided_) return;
    if (head_.size() < 3 && !atEnd) return;
    decided_ = true;
    std::string head;
    head.swap(head_);
    if (head.size() >= 3 && std::memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0) {
        encoding_ = Encoding::Utf8;
        text_.append(head, 3, std::string::npos);
    } else if (head.size() >= 2 && (std::memcmp(head.data(), "\xFF\xFE", 2) == 0 ||
                                    std::memcmp(head.data(), "\xFE\xFF", 2) == 0)) {
        encoding_ = head[0] == '\xFF' ? Encoding::Utf16Le : Encoding::Utf16Be;
        decode(head.data() + 2, head.size() - 2);
    } else {
        text_.append(head);
    }
}

void LineCutter::decode(const char* data, std::size_t size) {
    if (!decided_) {
        std::size_t take = size < 3 - head_.size() ? size : 3 - head_.size();
        head_.append(data, take);
        data += take;
        size -= take;
        decideEncoding(false);
        if (!decided_) return;
    }
    if (encoding_ == Encoding::Bytes || encoding_ == Encoding::Utf8) {
        text_.append(data, size);
        return;
    }
    const bool little = encoding_ == Encoding::Utf16Le;
    std::size_t i = 0;
    if (odd_ >= 0 && size > 0) {
        unsigned char first = static_cast<unsigned char>(odd_), second = static_cast<unsigned char>(data[0]);
        text_.push_back(little ? narrow(first, second) : narrow(second, first));
        odd_ = -1;
        i = 1;
    }
    for (; i + 1 < size; i += 2) {
        unsigned char a = static_cast<unsigned char>(data[i]), b = static_cast<unsigned char>(data[i + 1]);
        text_.push_back(little ? narrow(a, b) : narrow(b, a));
    }
    if (i < size) odd_ = static_cast<unsigned char>(data[i]);  // a last odd byte is never read
}

std::uint64_t LineCutter::fileOffset(std::uint64_t decoded) const {
    switch (encoding_) {
        case Encoding::Bytes: return decoded;
        case Encoding::Utf8: return decoded + 3;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: return 2 + 2 * decoded;
    }
    return decoded;
}

// ---- LineDigest -------------------------------------------------------------------

void LineDigest::Field::push(char c) {
    if (!started_) {
        if (isBlank(c)) return;
        started_ = true;
    }
    ++size_;
    if (!isBlank(c)) rawEnd_ = size_;
    if (nul_) return;  // a name or value ends at a NUL
    if (c == '\0') {
        nul_ = true;
        nulAt_ = size_ - 1;
        beforeNul_ = previous_;
        return;
    }
    if (kept_.size() < keep_) kept_.push_back(c);
    if (!isBlank(c)) {
        lastEnd_ = size_;
        lastChar_ = c;
    }
    previous_ = c;
}

void LineDigest::Field::reset() {
    kept_.clear();
    started_ = nul_ = false;
    size_ = nulAt_ = lastEnd_ = rawEnd_ = 0;
    lastChar_ = beforeNul_ = previous_ = 0;
}

std::string_view LineDigest::Field::kept(std::uint64_t end) const {
    return std::string_view(kept_).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(end, kept_.size())));
}

void LineDigest::add(std::string_view piece) {
    if (finished_) restart();
    for (char c : piece) push(c);
}

void LineDigest::push(char c) {
    if (state_ == State::Lead) {
        if (isBlank(c)) return;
        state_ = State::Name;
        bracket_ = c == '[';
        if (c == '=') state_ = State::Value;  // a key without a name
        else name_.push(c);
        return;
    }
    if (bracket_) {  // after a "[" every character may be the section name's
        if (c == ']') {
            closed_ = true;
            sectionEnd_ = section_.end();
        }
        section_.push(c);
    }
    if (state_ == State::Value) value_.push(c);
    else if (c == '=') state_ = State::Value;
    else name_.push(c);
}

LineRead LineDigest::finish() {
    if (finished_) restart();  // an empty line after another
    LineRead r;
    if (state_ == State::Lead) {
        r.kind = LineRead::Blank;
    } else if (bracket_ && closed_) {
        r.kind = LineRead::Section;
        r.name = section_.kept(sectionEnd_);
    } else {
        r.kind = LineRead::Key;
        r.name = name_.kept(name_.end());
        r.hasValue = state_ == State::Value;
        // Past what convert() reads, only the last character counts (for quotes).
        const std::uint64_t end = value_.end();
        valueText_.assign(value_.kept(end));
        if (end > kValueKept) {
            valueText_.resize(31);
            valueText_.push_back(value_.last());
        }
        r.value = valueText_;
    }
    finished_ = true;  // the fields are emptied when the next line comes, not under r's views
    return r;
}

void LineDigest::restart() {
    state_ = State::Lead;
    bracket_ = closed_ = finished_ = false;
    sectionEnd_ = 0;
    name_.reset();
    value_.reset();
    section_.reset();
}

// ---- Lines and the section ------------------------------------------------------

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

LineRead readLine(std::string_view text) {
    LineRead r;
    std::string_view line = trim(text);
    if (line.empty()) return r;
    if (line.front() == '[') {
        std::size_t close = line.rfind(']');
        if (close != std::string_view::npos) {
            r.kind = LineRead::Section;
            r.name = untilNul(trim(line.substr(1, close - 1)));
            return r;
        }
        // no "]": an ordinary line
    }
    r.kind = LineRead::Key;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        r.name = untilNul(line);
    } else {
        r.name = untilNul(trim(line.substr(0, eq)));
        r.value = trim(line.substr(eq + 1));
        r.hasValue = true;
    }
    return r;
}

SectionScan::Role SectionScan::line(const LineRead& line) {
    switch (state_) {
        case State::Before:
            if (line.kind == LineRead::Section && sameName(line.name, section_)) {
                state_ = State::Inside;
                return Role::Opens;
            }
            return Role::Before;
        case State::Inside:
            if (line.kind == LineRead::Section) {
                state_ = State::Done;
                return Role::Closes;
            }
            return line.kind == LineRead::Blank ? Role::Blank : Role::Key;
        case State::Done:
            break;
    }
    return Role::After;
}

// ---- Values ----------------------------------------------------------------------

// RtlUnicodeStringToInteger with base 0, as the Windows reader converts.
Conversion convert(std::string_view raw) {
    Conversion c;
    std::string_view value = untilNul(raw);
    c.cutAtNul = value.size() != raw.size();
    char quote = 0;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        quote = value.front();
        value.remove_prefix(1);
    }
    std::string_view copied = value.substr(0, kValueBuffer - 1);
    if (quote && kValueBuffer >= value.size()) copied.remove_suffix(1);  // the closing quote
    c.quoted = quote != 0;
    c.shortened = copied.size() < value.size() - (quote ? 1 : 0);
    c.read = copied;
    if (copied.empty()) {
        c.fallback = true;
        return c;
    }

    const std::string_view s = copied;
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
    std::uint32_t total = 0;
    std::uint64_t exact = 0;  // saturates once past 32 bits
    const std::size_t first = i;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        unsigned int digit;
        if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
        else if (ch >= 'A' && ch <= 'Z') digit = static_cast<unsigned>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'z') digit = static_cast<unsigned>(ch - 'a' + 10);
        else break;
        if (digit >= base) break;
        total = total * base + digit;
        if (exact <= 0xFFFFFFFFull) exact = exact * base + digit;
    }
    c.digits = i > first;
    // A prefix with no digit after it: the "0" alone is the number.
    c.used = c.digits || base == 10 ? i : first - 1;
    c.wrapped = exact > 0xFFFFFFFFull;
    c.negative = negative;
    c.magnitude = exact;
    c.value = negative ? 0u - total : total;
    if (!c.digits && base != 10) c.digits = true;  // the "0" of the prefix
    return c;
}

std::uint32_t valueIn(std::string_view text, std::string_view section, std::string_view key, int fallback) {
    const std::uint32_t none = static_cast<std::uint32_t>(fallback);
    LineCutter cutter;
    SectionScan scan(section);
    bool found = false;
    std::uint32_t result = none;
    auto sink = [&](const Line& l) {
        if (found || scan.done()) return;
        LineRead r = readLine(l.text);
        if (scan.line(r) != SectionScan::Role::Key || !sameName(r.name, key)) return;
        found = true;
        if (!r.hasValue) return;
        Conversion c = convert(r.value);
        if (!c.fallback) result = c.value;
    };
    cutter.feed(text.data(), text.size(), sink);
    cutter.finish(sink);
    return result;
}

}  // namespace zorv::profile
