// `zorvcap station PLAN -b 0 -b 1 ...`: the station page served until
// Ctrl-C, the slots tested by the module test's workers.
#ifndef ZORVCAP_STATION_STATION_COMMAND_H
#define ZORVCAP_STATION_STATION_COMMAND_H

#include <functional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "moduletest/test_command.h"

namespace zorvcap::station {

struct StationOptions {
    moduletest::TestOptions test;  // plan, boards (the slots), station, out, worker timeout, wiring
    std::string bind = "127.0.0.1";
    std::string port = "0";
    bool noBrowser = false;
    // The line panel's figures, asked for every few seconds and after each
    // record; null: no panel.
    std::function<nlohmann::json()> line;
    // The station's own preview of one slot's board (idle_preview.h), when 0 or more.
    int previewSlot = -1;
    int previewIntervalMs = 150;
};

// Serves the page until a stop signal, then stops every slot (ABORTED,
// camera off) and waits for their records; with a previewSlot, is that
// slot's preview instead. Returns the exit status.
int runStation(StationOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zorvcap::station

#endif
