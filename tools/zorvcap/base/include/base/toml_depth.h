// How deep a TOML text nests, judged before toml++ reads it. toml++ makes
// a table for each part of a dotted key or table header and recurses once
// per level as it builds and frees them, so one key of 300 000 parts
// overflows any stack. The tool's TOML files (plans, station
// configurations) nest a few levels; these bounds leave room to spare.
#ifndef ZORVCAP_BASE_TOML_DEPTH_H
#define ZORVCAP_BASE_TOML_DEPTH_H

#include <optional>
#include <string>
#include <string_view>

namespace zorvcap {

inline constexpr int kTomlMostKeyParts = 64;  // parts of one key: a.b.c is 3
inline constexpr int kTomlMostDepth = 64;     // tables, inline tables and arrays one in another

struct TomlTooDeep {
    int line = 0;      // 1-based, where the key or value that goes too deep begins
    std::string what;  // "a key of more than 64 parts"
};

// The first place where `text` passes either bound, or nothing. Strings
// and comments are skipped as TOML has them; a leading UTF-8 BOM too.
// Text that is no TOML is judged as far as it reads as TOML: the parser
// refuses it after.
std::optional<TomlTooDeep> tomlTooDeep(std::string_view text);

}  // namespace zorvcap

#endif
