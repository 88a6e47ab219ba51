// The register list grammar: how one line of a settings file is read, and the
// signed base-16 conversion. GetParaList uses it to fill the lists; zorvcap's
// settings check uses the same code to explain what each line does.
#ifndef ZORV_SETTINGS_PARALIST_H
#define ZORV_SETTINGS_PARALIST_H

#include <cstdint>
#include <string_view>

namespace zorv::paralist {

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

}  // namespace zorv::paralist

#endif
