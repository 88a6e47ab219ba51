/*
 * Builds the JSON for the page's line panel from the results database, read afresh on each call.
 * Two filters steer the queries: one covers the day for the whole line, its copy narrows that to
 * this station. The trend names are chosen first, failing measurements before the rest, and then
 * each gets its limits and its series of values.
 */
#include "station/line_panel.h"

#include <algorithm>

#include "results/analytics.h"
#include "results/line_yield.h"

namespace zorvcap::station {
namespace {

using nlohmann::json;

json yieldJson(const results::LineYieldRow& r) {
    return {{"key", r.key},
            {"serials", r.serials},
            {"firstPassed", r.firstPassed},
            {"finalPassed", r.finalPassed},
            {"firstPassYield", r.firstPassYield},
            {"finalYield", r.finalYield},
            {"retestRate", r.retestRate}};
}

// An empty result becomes null, so the page can tell a day without units from a yield of 0.
json firstOr(const std::vector<results::LineYieldRow>& rows) {
    return rows.empty() ? json(nullptr) : yieldJson(rows.front());
}

json limit(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json linePanel(results::Database& db, const std::string& station, const std::string& now, std::size_t trends,
               std::size_t points) {
    results::Filter today;
    // The first ten characters of the time are its date: "2024-05-01T08:30:00Z" gives
    // "2024-05-01".
    today.since = now.substr(0, 10);
    results::Filter here = today;
    here.station = station;
    json hours = json::array(), slots = json::array();
    for (const auto& r : results::lineYield(db, here, results::YieldBy::Hour)) hours.push_back(yieldJson(r));
    for (const auto& r : results::lineYield(db, here, results::YieldBy::Slot)) slots.push_back(yieldJson(r));

    json pareto = json::array();
    std::vector<std::string> names;
    for (const auto& p : results::failurePareto(db, here)) {
        if (p.failures == 0) continue;
        // Rows without failures were skipped above, and the two lists have separate caps. With
        // trends at 8 and six failing measurements, the pareto gets five rows and names gets six.
        if (pareto.size() < 5)
            pareto.push_back({{"measurement", p.measurement}, {"failures", p.failures}, {"share", p.share}});
        if (names.size() < trends) names.push_back(p.measurement);
    }
    const std::vector<results::Capability> known = results::capability(db, here);
    // Free places go to measurements that have not failed; the search keeps a name from being
    // charted twice.
    for (const auto& c : known)
        if (names.size() < trends && std::find(names.begin(), names.end(), c.measurement) == names.end())
            names.push_back(c.measurement);

    json series = json::array();
    for (const std::string& name : names) {
        // These defaults stay when capability has no row for the name.
        json entry = {{"name", name}, {"units", ""}, {"low", nullptr}, {"high", nullptr}};
        for (const auto& c : known)
            if (c.measurement == name) {
                entry = {{"name", name}, {"units", c.units}, {"low", limit(c.low)}, {"high", limit(c.high)}};
                break;
            }
        entry["values"] = results::measurementSeries(db, here, name, points);
        series.push_back(entry);
    }
    return {{"day", today.since},
            {"line", firstOr(results::lineYield(db, today, results::YieldBy::Line))},
            {"station", firstOr(results::lineYield(db, here, results::YieldBy::Line))},
            {"hours", hours},
            {"slots", slots},
            {"pareto", pareto},
            {"trends", series}};
}

}  // namespace zorvcap::station
