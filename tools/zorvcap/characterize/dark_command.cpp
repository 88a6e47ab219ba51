/*
 * Splits a command line into words in one pass, much as a shell does with quotes but without
 * expanding anything.
 */
#include "dark_command.h"

#include "base/errors.h"

namespace zorvcap {

std::vector<std::string> splitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that '' still yields an empty argument.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else word += c;
        } else if (quote == '"') {
            // A backslash escapes only a quote or another backslash here; elsewhere it stays as
            // written.
            if (c == '"') quote = 0;
            else if (c == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) word += command[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            // Quotes may open inside a word: a'b c'd is one word, "ab cd".
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) throw Error(kUsage, "--dark-command: a quote is not closed");
    if (inWord) words.push_back(word);
    // Callers can thus rely on a first word.
    if (words.empty()) throw Error(kUsage, "--dark-command: no command given");
    return words;
}

}  // namespace zorvcap
