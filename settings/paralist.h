// The register list grammar: how one line of a settings file is read, and the
// signed base-16 conversion. GetParaList uses it to fill the lists; zorvcap's
// settings check uses the same code to explain what each line does.
#ifndef ZORV_SETTINGS_PARALIST_H
#define ZORV_SETTINGS_PARALIST_H

#include <cstdint>
#include <iosfwd>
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
};

// Signed base-16 conversion: white space, sign, optional 0x, hex digits up to
// the first other character; clamps to the signed 32-bit range.
Number toNumber(std::string_view text);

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
    std::string_view text;     // the line without its end (and the CR before it)
    Line line;                 // as classify() reads `text`
    Action action = Nothing;
    List list = List::None;
    unsigned int index = 0;
    std::uint32_t address = 0, value = 0;  // Stored: the words
};

class Observer {
public:
    virtual ~Observer() = default;
    virtual void step(const Step& step) = 0;
    // The input ended at `offset`: at its end, or at a ^Z there.
    virtual void end(std::uint64_t offset, bool ctrlZ) = 0;
};

// Reads every line of `in` and fills the lists: a header resets its count,
// pairs go to the current list until it is full (later pairs are dropped).
// A CR before the line end is not part of the line; a ^Z ends the input, as
// text mode does on Windows. `observer`, when given, hears of every line.
// Short of memory for its block it reads nothing and sets `in`'s badbit.
void readLists(std::istream& in, const Targets& lists, Observer* observer = nullptr);

}  // namespace zorv::paralist

#endif
