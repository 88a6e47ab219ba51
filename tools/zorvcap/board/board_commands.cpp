/*
 * Two commands that print to standard output, as text or JSON: one lists the boards and the
 * libraries in use, the other reads the rail currents. Each sets up tracing before its first board
 * call and flushes it before printing results. Failures leave as exceptions, so a normal return is
 * kOk.
 */
#include "board/board_commands.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "base/text.h"
#include "board/bench.h"
#include "board/board.h"
#include "os/libraries.h"

namespace zorvcap {

Tracing::Tracing(bool wanted) : on(wanted) {
    // Tracing is switched off explicitly when not wanted, so an earlier setting in the library
    // does not carry over.
    if (hooks.traces()) hooks.setTracing(wanted ? 1 : 0);
    if (wanted && !hooks.traces())
        std::fprintf(stderr, "zorvcap: note: this board library keeps no call trace\n");
}

int runList(const ListOptions& o) {
    Tracing tracing(o.board.trace);
    auto boards = listBoards();
    tracing.flush();
    const SimHooks& hooks = simHooks();
    if (o.board.json) {
        nlohmann::json out;
        out["boards"] = nlohmann::json::array();
        for (std::size_t i = 0; i < boards.size(); ++i)
            out["boards"].push_back({{"index", i}, {"name", printable(boards[i])}});
        out["board_library"] = {{"simulated", hooks.simulated()},
                                {"version", hooks.version ? nlohmann::json(hooks.version()) : nlohmann::json()},
                                {"path", boardLibraryPath()}};
        out["library"] = {{"path", libraryPath()}, {"built_with", o.builtWith}};
        // Library paths may hold bytes that are not UTF-8, on which dump would throw by default;
        // the replace handler substitutes them.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return kOk;
    }
    for (std::size_t i = 0; i < boards.size(); ++i) std::printf("%zu  %s\n", i, printable(boards[i], 200).c_str());
    std::printf("%s\n", describeBoardLibrary().c_str());
    return kOk;
}

int runCurrent(const BoardOptions& o) {
    Tracing tracing(o.trace);
    int currents[5] = {};
    int voltages[5] = {};
    int total = 0;
    {
        // Only the path is filled in: the readout needs no slave, mode or register lists. The
        // block ends the bench before the flush, so the calls that close the board have been made
        // by then.
        BenchSettings settings;
        settings.path = o.settings;
        BoardBench bench(settings, o.board);
        // Without a settings file the camera stays off, and the readout shows the board as opening
        // left it.
        if (!o.settings.empty()) bench.startCamera();
        // The five rails: current in uA, voltage in mV, and the sum, as the
        // simulated board fills them; a real board library may differ.
        int rc = bench.currents(currents, voltages, total);
        if (rc != 0)
            throw Error(kBoardCall, "current readout failed: the board library answered " + simHooks().describe(rc));
    }
    tracing.flush();
    if (o.json) {
        nlohmann::json rails = nlohmann::json::array();
        for (int i = 0; i < 5; ++i)
            rails.push_back({{"rail", kRailNames[i]}, {"voltage_mv", voltages[i]}, {"current_ua", currents[i]}});
        std::printf("%s\n", nlohmann::json{{"rails", rails}, {"total_ua", total}}.dump(2).c_str());
        return kOk;
    }
    for (int i = 0; i < 5; ++i) std::printf("%-6s %5d mV  %8d uA\n", kRailNames[i], voltages[i], currents[i]);
    // The label is 17 wide to line up with the rail rows: 6 for the name, 1 space, 5 digits, " mV"
    // and 2 spaces.
    std::printf("%-17s%8d uA\n", "total", total);
    return kOk;
}

}  // namespace zorvcap
