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
    // The same cut without holding a line: `piece(std::string_view text,
    // bool endsLine)` gets the decoded text as it comes, a piece at a time,
    // the line ends left out. One cutter is fed one way only.
    template <typename Piece>
    void feedPieces(const char* data, std::size_t size, Piece&& piece) {
        decode(data, size);
        cutPieces(false, piece);
    }
    template <typename Piece>
    void finishPieces(Piece&& piece) {
        decideEncoding(true);
        cutPieces(true, piece);
    }
    Encoding encoding() const { return encoding_; }
    // While a piece that ends a line is handed over: that line's end, as
    // Line::end says, and the file offset of the line's first byte.
    char lineEnd() const { return lineEnd_; }
    std::uint64_t lineOffset() const { return lineOffset_; }

private:
    void decode(const char* data, std::size_t size);
    void decideEncoding(bool atEnd);
    std::uint64_t fileOffset(std::uint64_t decoded) const;
    template <typename Sink>
    void cut(bool atEnd, Sink& sink);
    template <typename Piece>
    void cutPieces(bool atEnd, Piece& piece);

    bool decided_ = false;
    Encoding encoding_ = Encoding::Bytes;
    std::string head_;      // the first bytes, until the mark is known
    std::string text_;      // decoded text not yet handed out as lines
    std::uint64_t base_ = 0;  // decoded offset of text_[0]
    std::size_t scanned_ = 0;  // text_ before this holds no line end
    int odd_ = -1;          // a UTF-16 byte waiting for its pair
    bool inLine_ = false;   // pieces: a line has begun and not ended
    char lineEnd_ = 0;
    std::uint64_t lineOffset_ = 0;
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

// ---- Lines in bounded memory ---------------------------------------------------
// Names longer than this match no name: a line is read in pieces and only
// this much of a name is kept.
inline constexpr std::size_t kLongestName = 1024;

// What readLine makes of a line, from the line's pieces as they come, in
// memory bounded whatever the line's length: the first characters of a name
// or value, where it ends, and the last character a value's quotes need.
// A name longer than kLongestName comes out longer than kLongestName, but
// only its start is there; a value comes out as convert() reads it.
class LineDigest {
public:
    void add(std::string_view piece);
    // The line, read; its views hold until the next add. Starts the next line.
    LineRead finish();
    // Of the line finished last, for those who show it: how long its name is,
    // how long its value is before a NUL cuts it, and whether anything but
    // blanks comes after that NUL.
    std::uint64_t nameSize() const { return name_.end(); }
    std::uint64_t valueSize() const { return value_.rawEnd(); }
    bool textAfterNul() const { return value_.textAfterNul(); }

private:
    // One trimmed, NUL-ended field, of which the first `keep` characters are kept.
    class Field {
    public:
        explicit Field(std::size_t keep) : keep_(keep) {}
        void push(char c);
        void reset();
        // Characters up to the end (trailing blanks out, cut at a NUL).
        std::uint64_t end() const { return nul_ ? nulAt_ : lastEnd_; }
        std::string_view kept(std::uint64_t end) const;
        char last() const { return nul_ ? beforeNul_ : lastChar_; }
        std::uint64_t rawEnd() const { return rawEnd_; }
        bool textAfterNul() const { return nul_ && rawEnd_ > nulAt_ + 1; }
        bool started() const { return started_; }

    private:
        std::size_t keep_;
        std::string kept_;
        bool started_ = false, nul_ = false;
        std::uint64_t size_ = 0, nulAt_ = 0, lastEnd_ = 0, rawEnd_ = 0;
        char lastChar_ = 0, beforeNul_ = 0, previous_ = 0;
    };

    void push(char c);
    void restart();

    enum class State { Lead, Name, Value } state_ = State::Lead;
    bool bracket_ = false;  // the line starts with "["
    bool closed_ = false;   // and has a "]" after it
    bool finished_ = false; // the line was read: the next add starts the next
    std::uint64_t sectionEnd_ = 0;  // the section name's end before the last "]"
    Field name_{kLongestName + 1}, value_{kValueKept}, section_{kLongestName + 1};
    std::string valueText_;

    static constexpr std::size_t kValueKept = 64;  // more than convert() reads
};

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

// ---- LineCutter::cutPieces --------------------------------------------------
template <typename Piece>
void LineCutter::cutPieces(bool atEnd, Piece& piece) {
    std::size_t start = 0;
    const std::size_t n = text_.size();
    for (std::size_t i = 0; i < n; ++i) {
        char c = text_[i];
        if (c != '\r' && c != '\n') continue;
        if (!inLine_) lineOffset_ = fileOffset(base_ + start);
        lineEnd_ = c;
        piece(std::string_view(text_.data() + start, i - start), true);
        start = i + 1;
        inLine_ = false;
    }
    if (start < n) {
        if (!inLine_) lineOffset_ = fileOffset(base_ + start);
        piece(std::string_view(text_.data() + start, n - start), false);
        inLine_ = true;
    }
    if (atEnd && inLine_) {
        lineEnd_ = 0;
        piece(std::string_view(), true);
        inLine_ = false;
    }
    base_ += n;
    text_.clear();
}

}  // namespace zorv::profile

#endif
