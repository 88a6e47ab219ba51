/*
 * Finds the simulator's extra functions in the board library by name and turns their answers into
 * text. A pointer can be null, so the code tests it before the call and falls back to an empty
 * string, no value or a plain number. The trace helpers read recorded calls by index: one searches
 * backwards for a function's latest result, one searches forwards for the first failure, and the
 * printer shows what was added since its last flush.
 */
#include "board/simhooks.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "os/libraries.h"

namespace zorvcap {

SimHooks findSimHooks() {
    SimHooks h;
    bindBoardSymbol(h.callCount, "ZorvSim_CallCount");
    bindBoardSymbol(h.traceSize, "ZorvSim_TraceSize");
    bindBoardSymbol(h.traceLine, "ZorvSim_TraceLine");
    bindBoardSymbol(h.traceResult, "ZorvSim_TraceResult");
    bindBoardSymbol(h.setTracing, "ZorvSim_SetTracing");
    bindBoardSymbol(h.streamBlocker, "ZorvSim_StreamBlocker");
    bindBoardSymbol(h.errorText, "ZorvSim_ErrorText");
    bindBoardSymbol(h.version, "ZorvSim_Version");
    bindBoardSymbol(h.setLight, "ZorvSim_SetLight");
    bindBoardSymbol(h.getLight, "ZorvSim_GetLight");
    bindBoardSymbol(h.truthJson, "ZorvSim_TruthJson");
    bindBoardSymbol(h.setTemperature, "ZorvSim_SetTemperature");
    bindBoardSymbol(h.setModuleJson, "ZorvSim_SetModuleJson");
    bindBoardSymbol(h.exposureSeconds, "ZorvSim_ExposureSeconds");
    return h;
}

// Looked up on the first call and kept for the rest of the run, so later callers see what that
// first lookup found. findSimHooks looks afresh each time.
const SimHooks& simHooks() {
    static const SimHooks hooks = findSimHooks();
    return hooks;
}

std::string describeBoardLibrary() {
    const SimHooks& hooks = simHooks();
    std::string path = boardLibraryPath();
    std::string where = path.empty() ? "" : " (" + printable(path, 500) + ")";
    if (!hooks.simulated()) return "board library: not the simulated one, version unknown" + where;
    return std::string("board library: simulated board ZorvSim ") +
           (hooks.version ? printable(hooks.version(), 50) : "(version unknown)") + where;
}

// Empty when no reason can be given: a function is absent, the code is 0, or the code has no text.
// Bench::grab then leaves the reason out of its message.
std::string SimHooks::whyNoFrame(int board) const {
    if (!streamBlocker || !errorText) return "";
    int code = streamBlocker(board);
    if (code == 0) return "";
    const char* text = errorText(code);
    return text ? text : "";
}

// The number comes first, and the text follows in brackets only for a nonzero code that has one:
// "0", "-3" or "-3 (some text)".
std::string SimHooks::describe(int code) const {
    std::string out = std::to_string(code);
    if (code == 0) return out;
    const char* text = errorText ? errorText(code) : nullptr;
    if (text && *text) out += std::string(" (") + printable(text, 200) + ")";
    return out;
}

std::optional<int> SimHooks::lastResult(const char* function) const {
    if (!traceSize || !traceLine || !traceResult) return std::nullopt;
    const std::size_t length = std::strlen(function);
    // The test comes before the decrement, so the unsigned index never wraps: a size of 3 visits
    // 2, 1, 0, and an empty trace skips the loop.
    for (std::size_t i = traceSize(); i-- > 0;) {
        const char* line = traceLine(i);
        // The bracket must follow the name directly, or a search for CV_Set would also match a
        // line of CV_SetPower(...).
        if (!line || std::strncmp(line, function, length) != 0 || line[length] != '(') continue;
        int result = 0;
        if (traceResult(i, &result)) return result;
        // The newest matching call settles the answer. When it has no result, older calls are not
        // searched.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string SimHooks::firstFailure(std::size_t from) const {
    if (!traceSize || !traceLine || !traceResult) return "";
    for (std::size_t i = from, n = traceSize(); i < n; ++i) {
        int result = 0;
        // Calls without a recorded result are passed over just like those that answered 0.
        if (!traceResult(i, &result) || result == 0) continue;
        const char* line = traceLine(i);
        const std::string call = line ? std::string(line, std::strcspn(line, "(")) : "a board call";
        return printable(call, 80) + " answered " + describe(result);
    }
    return "";
}

// Shortens each bracketed list to its first `shown` entries and adds the full count. With shown at
// 2, "f([1,2,3,4])" becomes "f([1,2,... 4 entries])". A list that is short enough, or a bracket
// that is not closed, is copied unchanged.
std::string foldArrays(const std::string& line, std::size_t shown) {
    std::string out;
    out.reserve(line.size() < 512 ? line.size() : 512);
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t open = line.find('[', i);
        std::size_t close = open == std::string::npos ? open : line.find(']', open);
        if (close == std::string::npos) {
            out.append(line, i, std::string::npos);
            break;
        }
        out.append(line, i, open + 1 - i);
        // The comma after the last entry shown, and the number of entries.
        std::size_t entries = 1, cut = std::string::npos;
        // The loop runs on after the cut is found, because entries must reach the full count for
        // the text below.
        for (std::size_t k = open + 1; k < close; ++k)
            if (line[k] == ',' && ++entries == shown + 1) cut = k;
        if (cut == std::string::npos) {
            out.append(line, open + 1, close + 1 - (open + 1));
        } else {
            out.append(line, open + 1, cut - (open + 1));
            out += ",... " + std::to_string(entries) + " entries]";
        }
        i = close + 1;
    }
    return out;
}

void TracePrinter::flush() {
    if (!hooks_.traces()) return;
    std::size_t n = hooks_.traceSize();
    if (n < printed_) printed_ = 0;  // trace was cleared meanwhile
    // printed_ is the index of the first line not yet shown, and it keeps its place between
    // flushes.
    for (; printed_ < n; ++printed_) {
        const char* line = hooks_.traceLine(printed_);
        std::string shown = printable(foldArrays(line ? line : "", kShown));
        int result = 0;
        if (hooks_.traceResult && hooks_.traceResult(printed_, &result))
            std::fprintf(stderr, "trace: %s = %s\n", shown.c_str(), hooks_.describe(result).c_str());
        else
            std::fprintf(stderr, "trace: %s\n", shown.c_str());
    }
    std::fflush(stderr);
}

}  // namespace zorvcap
