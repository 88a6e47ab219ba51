// The Windows profile reader as a portable model: how it decodes a file,
// cuts it into lines, finds its section and keys and converts a value.
// The POSIX build of the library reads settings keys with it; zorvcap's
// check and info use it on every system to say where a key stands and what
// the library makes of it (the profile table holds it to the system's own
// reader under Wine).
#ifndef ZORV_SETTINGS_PROFILE_MODEL_H
#define ZORV_SETTINGS_PROFILE_MODEL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::profile {

// ---- Decoding and lines -----------------------------------------------------
enum class Encoding {
    Bytes,     // no mark: read as it is
    Utf8,      // UTF-8 mark, dropped
    Utf16Le,   // UTF-16 with a mark: ASCII kept, anything else a byte no name matches
    Utf16Be,
};

// One line as the reader cuts them: decoded, without its end.
struct Line {
    std::string_view text;
    std::uint64_t offset = 0;  // of its first byte in the file
    char end = 0;              // '\r', '\n', or 0 at the end of the file
};

// Cuts a file handed over in pieces into lines at every CR and every LF.
// Only the line that runs across pieces is copied.
class LineCutter {
public:
    // `sink(const Line&)` gets each complete line.
    template <typename Sink>
    void feed(const char* data, std::size_t size, Sink&& sink) {
        decode(data, size);
        cut(false, sink);
    }
    template <typename Sink>
    void finish(Sink&& sink) {
        decideEncoding(true);
        cut(true, sink);
    }
    Encoding encoding() const { return encoding_; }

private:
    void decode(const char* data, std::size_t size);
    void decideEncoding(bool atEnd);
    std::uint64_t fileOffset(std::uint64_t decoded) const;
    template <typename Sink>
    void cut(bool atEnd, Sink& sink);

    bool decided_ = false;
    Encoding encoding_ = Encoding::Bytes;
    std::string head_;      // the first bytes, until the mark is known
    std::string text_;      // decoded text not yet handed out as lines
    std::uint64_t base_ = 0;  // decoded offset of text_[0]
    std::size_t scanned_ = 0;  // text_ before this holds no line end
    int odd_ = -1;          // a UTF-16 byte waiting for its pair
};

// ---- What one line is to the reader -----------------------------------------
struct LineRead {
    enum Kind {
        Blank,    // nothing but white space
        Section,  // "[" ... last "]": `name` is the section
        Key,      // anything else: `name`, and `value` after the first "="
    } kind = Blank;
    std::string_view name;   // trimmed, cut at a NUL
    std::string_view value;  // trimmed; not yet cut at a NUL
    bool hasValue = false;   // there was a "="
};

LineRead readLine(std::string_view line);

// Names match without regard to ASCII case.
bool sameName(std::string_view a, std::string_view b);

// ---- The section ------------------------------------------------------------
// Follows the lines for one section: only the first section of the name
// counts, and the reader stops at the next section header after it.
class SectionScan {
public:
    enum class Role {
        Before,   // before the section: not read
        Opens,    // the section's header
        Key,      // a line of the section: a key, with or without a value
        Blank,    // a blank line in the section
        Closes,   // the header after the section: reading stops here
        After,    // after that: not read
    };
    explicit SectionScan(std::string_view section) : section_(section) {}
    Role line(const LineRead& line);
    bool done() const { return state_ == State::Done; }

private:
    enum class State { Before, Inside, Done };
    std::string section_;
    State state_ = State::Before;
};

// ---- A value ----------------------------------------------------------------
// How a key's value text becomes the integer the reader hands back.
struct Conversion {
    bool fallback = false;   // nothing to read: the caller's default
    std::uint32_t value = 0;
    bool quoted = false;     // one pair of matching quotes was removed
    bool cutAtNul = false;   // a NUL ended the value
    bool shortened = false;  // longer than the reader's buffer: only its start is read
    std::string_view read;   // the text the number is read from
    std::size_t used = 0;    // characters of `read` the number took (blanks, sign, prefix, digits)
    bool digits = false;     // at least one digit was read
    bool wrapped = false;    // the number needs more than 32 bits: `value` is its low 32
    bool negative = false;   // a "-" before it
    std::uint64_t magnitude = 0;  // as written, up to a little past 32 bits
};

// `value` as readLine gives it.
Conversion convert(std::string_view value);

// The value of `key`, or `fallback`, for a whole file held in `text`.
std::uint32_t valueIn(std::string_view text, std::string_view section, std::string_view key,
                      int fallback);

// ---- LineCutter::cut --------------------------------------------------------
template <typename Sink>
void LineCutter::cut(bool atEnd, Sink& sink) {
    std::size_t start = 0;
    const std::size_t n = text_.size();
    // A line that runs across pieces is scanned once, not again with each piece.
    for (std::size_t i = scanned_; i < n; ++i) {
        char c = text_[i];
        if (c != '\r' && c != '\n') continue;
        sink(Line{std::string_view(text_.data() + start, i - start), fileOffset(base_ + start), c});
        start = i + 1;
    }
    if (atEnd && start < n) {
        sink(Line{std::string_view(text_.data() + start, n - start), fileOffset(base_ + start), 0});
        start = n;
    }
    text_.erase(0, start);
    base_ += start;
    scanned_ = text_.size();
}

}  // namespace zorv::profile

#endif
