// The register list grammar: how one line of a settings file is read, and the
// signed base-16 conversion. GetParaList uses it to fill the lists; zorvcap's
// settings check uses the same code to explain what each line does.
#ifndef ZORV_SETTINGS_PARALIST_H
#define ZORV_SETTINGS_PARALIST_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zorv::paralist {

// None, then the lists in the vocabulary's order.
enum class List { None, Main, Exposure, Gain };

enum class LineKind {
    Comment,       // "//" at the start: skipped
    BracketFirst,  // "]" at the start: skipped
    Header,        // one of the three list headers; `list` says which
    Empty,         // nothing left once comments and brackets are cut: skipped
    Skipped,       // starts with ",", ";" or "/": skipped
    OtherSection,  // starts with "[" but is no list header: ends the current list
    NoComma,       // data without a comma: skipped
    Pair,          // an address,value pair; `address` and `value` hold the texts
};

struct Line {
    LineKind kind = LineKind::Empty;
    List list = List::None;        // for Header
    std::string_view text;         // the line after the comment and bracket cuts
    std::string_view address;      // for Pair
    std::string_view value;        // for Pair
};

// Reads one line (without its line end) by the grammar's steps.
Line classify(std::string_view line);

struct Number {
    std::int32_t value = 0;   // stored as its 32-bit two's complement
    bool digits = false;      // false: no hexadecimal digit, value 0
    bool clamped = false;     // the magnitude was out of range
    std::uint64_t used = 0;   // bytes read: white space, sign, 0x, digits
};

// Signed base-16 conversion: white space, sign, optional 0x, hex digits up to
// the first other character; clamps to the signed 32-bit range.
Number toNumber(std::string_view text);

// toNumber() a byte at a time, for a text that comes in pieces.
class NumberReader {
public:
    // Reads on over `bytes`: how many were read before the number ended
    // (all of them while it goes on); once it has ended, later bytes change
    // nothing.
    std::size_t feed(std::string_view bytes);
    bool reading() const { return state_ != State::Done; }
    // The "x" of an "0x" no digit has followed, which is not part of the
    // number; 0 for none.
    char unusedX() const { return state_ == State::ZeroX ? x_ : unusedX_; }
    Number result() const;

private:
    bool advance(char c);
    enum class State { Space, Sign, Zero, ZeroX, Digits, Done } state_ = State::Space;
    bool negative_ = false, digits_ = false, over_ = false;
    std::uint32_t magnitude_ = 0;
    std::uint64_t used_ = 0;
    char x_ = 0, unusedX_ = 0;
};

// A line's parts as long as they are in the whole line (the views of a Line
// read in pieces hold only their starts), and a pair's texts converted.
struct Parts {
    std::uint64_t line = 0;     // the line
    std::uint64_t text = 0;     // Line::text
    std::uint64_t address = 0;  // Line::address, for Pair
    std::uint64_t value = 0;    // Line::value, for Pair
    bool commaBeforeText = false;       // a comma before the "[" that starts Line::text
    Number addressNumber, valueNumber;  // Pair: toNumber() of the whole texts
    // Pair: what follows each number in its text (the start; the size is
    // the text's less the number's `used`).
    std::string_view afterAddressNumber, afterValueNumber;
    // Pair with two commas or more: what follows the last one in Line::text
    // (its start), and its size.
    std::string_view afterLastComma;
    std::uint64_t afterLastCommaSize = 0;
};

// Reads a line handed over a piece at a time to the decision classify()
// makes on the whole line, in memory bounded whatever the line's length:
// of the line and of each of its parts only the first `keep` bytes are held.
class LineScanner {
public:
    static constexpr std::size_t kKept = 1 << 16;
    explicit LineScanner(std::size_t keep = kKept) : keep_(keep) {}

    void add(std::string_view piece);
    // The line, as classify() reads it; each view holds at least the first
    // `keep` bytes of its part (a header whole), until the next add. The
    // next add starts the next line.
    Line finish();
    // A line held whole, at once: classify() and the parts; the views are
    // of `line`, whole. Without `explained` only the sizes and the numbers
    // of the parts are worked out, which is all the lists need.
    Line readWhole(std::string_view line, bool explained = true);
    // Of the line read last: its first `keep` bytes (all of a line read
    // whole), and its parts.
    std::string_view text() const { return text_; }
    const Parts& parts() const { return parts_; }

private:
    static constexpr std::uint64_t npos = ~std::uint64_t(0);
    // The first bytes of a text that starts at `from` in the line.
    struct Kept {
        std::string bytes;
        std::uint64_t from = npos;
        std::size_t room = 0;
        void take(std::string_view piece, std::uint64_t pieceStart);
        std::string_view view(std::uint64_t start, std::uint64_t size) const;
    };
    void restart();
    void scan(std::string_view piece);
    void mark(char c, std::uint64_t at);
    static void read(NumberReader& number, Kept& after, std::string_view piece, std::uint64_t pieceStart,
                     std::uint64_t from);
    Line cutParts();
    Line keptPart(Line r, std::uint64_t start, std::uint64_t end);

    std::size_t keep_;
    bool finished_ = true;  // the next add starts a line
    std::uint64_t size_ = 0;
    char first_ = 0;
    bool slash_ = false;  // the byte before was a "/"
    bool scanned_ = false;  // no later byte changes the decision
    std::uint64_t slashes_ = npos, cut_ = npos, close_ = npos, open_ = npos, firstComma_ = npos, lastComma_ = npos;
    Kept line_, opened_, value_, tail_, afterAddress_, afterValue_;
    NumberReader addressNumber_, valueNumber_;
    Parts parts_;
    std::string_view text_;
};

// One list as the reader fills it: two parallel arrays of `capacity` words
// and the count. Null arrays take no entries.
struct Target {
    unsigned int* addr = nullptr;
    unsigned int* value = nullptr;
    unsigned int* count = nullptr;
    unsigned int capacity = 0;
};

struct Targets {
    Target main, exposure, gain;
};

// What the reader did with one line, for those who explain it.
struct Step {
    enum Action {
        Nothing,   // the line changes nothing
        Opens,     // a header: `list` becomes current and restarts, `index` entries before it dropped
        Ends,      // a section that is no list: `list` is no longer current
        Stored,    // a pair stored in `list` at `index`
        Full,      // a pair for `list`, which is full: dropped
        Outside,   // a pair with no current list: dropped
    };
    std::uint64_t offset = 0;  // of the line's first byte in the input
    // The line's first LineScanner::kKept bytes, without its end (and the CR before it).
    std::string_view text;
    Line line;                 // as classify() reads the whole line, its views cut as `text` is
    Parts parts;               // the whole line's sizes and a pair's numbers
    bool whole() const { return text.size() == parts.line; }  // `text` is all of the line
    Action action = Nothing;
    List list = List::None;
    unsigned int index = 0;
    std::uint32_t address = 0, value = 0;  // Stored: the words
};

class Observer {
public:
    virtual ~Observer() = default;
    // The bytes of the line being read as they come (the CR before its end
    // left out); its step() follows once the line has ended.
    virtual void piece(std::string_view) {}
    virtual void step(const Step& step) = 0;
    // The input ended at `offset`: at its end, or at a ^Z there.
    virtual void end(std::uint64_t offset, bool ctrlZ) = 0;
};

// Reads every line of `in` and fills the lists: a header resets its count,
// pairs go to the current list until it is full (later pairs are dropped).
// A CR before the line end is not part of the line; a ^Z ends the input, as
// text mode does on Windows. `observer`, when given, hears of every line.
// Memory stays a few blocks whatever the lines' length. Short of memory for
// its block it reads nothing and sets `in`'s badbit.
void readLists(std::istream& in, const Targets& lists, Observer* observer = nullptr);

}  // namespace zorv::paralist

#endif
