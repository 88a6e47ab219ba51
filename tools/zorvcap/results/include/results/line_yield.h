// The line's yields, counted by unit rather than by run: first-pass yield
// (each serial's first run), final yield (its last run) and the retest rate,
// by station, plan, hour or day. A unit tested three times is one unit.
#ifndef ZORVCAP_RESULTS_LINE_YIELD_H
#define ZORVCAP_RESULTS_LINE_YIELD_H

#include "results/database.h"
#include "results/filter.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvcap::results {

// What a row of line yield gathers: the key is taken from each serial's
// first run (where and when the unit was first tested). Slot is the
// side-by-side slot of that run, "" for records kept before they had one;
// filter by station to read one station's slots.
enum class YieldBy { Line, Station, Plan, Hour, Day, Slot };
const char* yieldByName(YieldBy by);

// Serials whose first finished run falls in the filter's window (`since`
// selects by the first run's time; plan, station and serial by the first
// run's). A run counts once it is finished: INCOMPLETE runs are left out,
// ERROR and ABORTED runs count as runs that did not pass.
struct LineYieldRow {
    std::string key;   // the station, plan, "YYYY-MM-DDTHH" hour, "YYYY-MM-DD" day or slot; "" for the line
    long long serials = 0, firstPassed = 0, finalPassed = 0, runs = 0;
    double firstPassYield = 0, finalYield = 0;
    double retestRate = 0;   // runs beyond the first per serial
};

// Rows in key order (time order for hours and days, so a trend reads left
// to right; slots by number, those without one first).
std::vector<LineYieldRow> lineYield(Database& db, const Filter& filter, YieldBy by);
// The same by several keys at once, one list per key, from one reading of
// the units (each serial's first and last runs).
std::vector<std::vector<LineYieldRow>> lineYields(Database& db, const Filter& filter, const std::vector<YieldBy>& by);

}  // namespace zorvcap::results

#endif
