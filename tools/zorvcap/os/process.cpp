/*
 * Joins argument words into one Windows command line, quoting those the C runtime's parser would
 * otherwise split or lose, such as an empty word.
 */
#include "os/process.h"

namespace zorvcap {

namespace {

// One word as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote: two and a quote become five and a quote.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Doubled, or the last would escape the closing quote.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + quoted(word);
    return line;
}

}  // namespace zorvcap
