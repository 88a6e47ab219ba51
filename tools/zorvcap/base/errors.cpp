/*
 * One table pairs exit statuses with their wording, and the help's exit status paragraph is built
 * from it. exitHelp walks the table, keeps the rows asked for, joins them with commas and has
 * folded wrap the result. The table is built on first use and lives until the program ends, so
 * references to it stay valid.
 */
#include "base/errors.h"

#include <algorithm>

namespace zorvcap {

const std::vector<ExitMeaning>& exitMeanings() {
    static const std::vector<ExitMeaning> table = {
        {kOk, "done"},
        {kSettings, "check found errors, settings unusable, or (test) a measurement failed"},
        {kUsage, "bad arguments"},
        {kFile, "a file missing, unreadable or not a regular file, or an output that cannot be written "
                "(standard output included)"},
        {kNoBoard, "no such board"},
        {kCapture, "capture failed"},
        {kBoardCall, "the board refused a call, or (test) a board failed"},
        {kSpooled, "records left in the results spool"},
        {kUnmeasured, "(test) a measurement could not be made and none failed"},
        {kInternal, "internal error"},
        {kStopped, "stopped by a signal or a closed output"},
    };
    return table;
}

namespace {

// `text` folded at spaces into lines of at most `width` characters.
std::string folded(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t lineStart = 0, at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at + 1);
        if (end == std::string::npos) end = text.size();
        // A word that would pass the width moves to a new line, unless it is the first on its
        // line, so an overlong word stands alone. With width 5, "ab cd ef" becomes "ab cd" and
        // "ef".
        if (at > lineStart && end - lineStart > width) {
            out += '\n';
            lineStart = ++at;  // the space becomes the line break
        }
        out.append(text, at, end - at);
        at = end;
    }
    return out;
}

}  // namespace

std::string exitHelp(std::initializer_list<Exit> statuses) {
    std::string text = "Exit status:";
    const char* separator = " ";
    for (const ExitMeaning& m : exitMeanings()) {
        // The table sets the order, so repeats or another order in `statuses` change nothing.
        // kFailed finds the kSettings row, as both are 1.
        if (statuses.size() && std::find(statuses.begin(), statuses.end(), m.status) == statuses.end()) continue;
        // A status and its first word stay on one line (joined by a stand-in for the space).
        text += separator + std::to_string(m.status) + '\x01' + m.meaning;
        separator = ", ";
    }
    text = folded(text + ".", 96);
    std::replace(text.begin(), text.end(), '\x01', ' ');
    return text;
}

}  // namespace zorvcap
