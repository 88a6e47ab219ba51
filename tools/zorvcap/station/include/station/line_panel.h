// The line panel: what the results store says of today on this station's
// line, for the supervisor beside the operator's slots.
#ifndef ZORVCAP_STATION_LINE_PANEL_H
#define ZORVCAP_STATION_LINE_PANEL_H

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "results/database.h"

namespace zorvcap::station {

// Today's (UTC day of `now`, as utcNow writes it) first-pass and final
// yield of the line and of `station`, per hour and per slot of `station`
// (by each unit's first run), the top failures and the last values of a
// few key measurements (the most failed ones, else the first the store
// knows): {"day", "line", "station", "hours": [...], "slots": [{"key": "0",
// ...}], "pareto": [...], "trends": [{"name", "units", "low", "high", "values"}]}.
nlohmann::json linePanel(results::Database& db, const std::string& station, const std::string& now,
                         std::size_t trends = 3, std::size_t points = 30);

}  // namespace zorvcap::station

#endif
