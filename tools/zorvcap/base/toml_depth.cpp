#include "base/toml_depth.h"

#include <vector>

namespace zorvcap {
namespace {

bool bareKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One pass over the text that follows only what nests: keys (their parts
// add levels under the table they are in), table headers, inline tables
// and arrays. Every other value is skipped.
class DepthScan {
public:
    explicit DepthScan(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    }

    std::optional<TomlTooDeep> run() {
        bool keyPlace = true;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                ++line_, ++i_;
                keyPlace = keyPlace || open_.empty();
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
            } else if (keyPlace && open_.empty() && c == '[') {
                if (auto deep = header()) return deep;
                keyPlace = false;
            } else if (keyPlace && (bareKeyChar(c) || c == '"' || c == '\'')) {
                if (auto deep = key()) return deep;
                keyPlace = false;
            } else if (c == '"' || c == '\'') {
                skipString();
            } else if (c == '{' || c == '[') {
                const int depth = open_.empty() || open_.back().kind == '{' ? keyDepth_ : open_.back().depth + 1;
                if (depth > kTomlMostDepth) return tooDeep(line_);
                open_.push_back({c, depth});
                ++i_;
                keyPlace = c == '{';
            } else {
                if ((c == '}' || c == ']') && !open_.empty()) open_.pop_back();
                keyPlace = c == ',' && !open_.empty() && open_.back().kind == '{';
                ++i_;
            }
        }
        return std::nullopt;
    }

private:
    struct Open {
        char kind;  // '{' or '['
        int depth;  // the level of the table or array itself
    };

    static TomlTooDeep tooDeep(int line) {
        return {line, "tables and arrays nested more than " + std::to_string(kTomlMostDepth) + " levels deep"};
    }

    // [a.b] or [[a.b]]: the keys after it are under its parts.
    std::optional<TomlTooDeep> header() {
        const int line = line_;
        ++i_;
        const bool array = i_ < text_.size() && text_[i_] == '[';
        if (array) ++i_;
        const int parts = chain();
        if (parts > kTomlMostKeyParts) return tooLong(line);
        tableDepth_ = parts + (array ? 1 : 0);
        if (tableDepth_ > kTomlMostDepth) return tooDeep(line);
        return std::nullopt;
    }

    std::optional<TomlTooDeep> key() {
        const int line = line_;
        const int parts = chain();
        if (parts > kTomlMostKeyParts) return tooLong(line);
        keyDepth_ = (open_.empty() ? tableDepth_ : open_.back().depth) + parts;
        if (keyDepth_ > kTomlMostDepth) return tooDeep(line);
        return std::nullopt;
    }

    static TomlTooDeep tooLong(int line) {
        return {line, "a key of more than " + std::to_string(kTomlMostKeyParts) + " parts"};
    }

    // The parts of a dotted key (bare or quoted), counted as they are passed.
    int chain() {
        int parts = 0;
        for (;;) {
            skipBlanks();
            if (i_ >= text_.size()) break;
            const char c = text_[i_];
            if (c == '"' || c == '\'') {
                skipString();
            } else if (bareKeyChar(c)) {
                while (i_ < text_.size() && bareKeyChar(text_[i_])) ++i_;
            } else {
                break;
            }
            ++parts;
            skipBlanks();
            if (i_ >= text_.size() || text_[i_] != '.') break;
            ++i_;
        }
        return parts;
    }

    void skipBlanks() {
        while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
    }

    // A string of any of TOML's four kinds; one left open ends at its line
    // (one-line kinds) or at the end of the text.
    void skipString() {
        const char quote = text_[i_];
        const bool triple = text_.compare(i_, 3, std::string(3, quote)) == 0;
        i_ += triple ? 3 : 1;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                if (!triple) return;
                ++line_;
            } else if (c == '\\' && quote == '"' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
                ++i_;
            } else if (c == quote && !triple) {
                ++i_;
                return;
            } else if (c == quote && text_.compare(i_, 3, std::string(3, quote)) == 0) {
                i_ += 3;
                // Up to two more quotes belong to the string: """a""""" ends in a"".
                for (int extra = 0; extra < 2 && i_ < text_.size() && text_[i_] == quote; ++extra) ++i_;
                return;
            }
            ++i_;
        }
    }

    std::string_view text_;
    std::size_t i_ = 0;
    int line_ = 1;
    int tableDepth_ = 0;  // parts of the last table header
    int keyDepth_ = 0;    // the level of the last key's value
    std::vector<Open> open_;
};

}  // namespace

std::optional<TomlTooDeep> tomlTooDeep(std::string_view text) { return DepthScan(text).run(); }

}  // namespace zorvcap
