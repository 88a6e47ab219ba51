#include "results/line_yield.h"

#include <array>
#include <map>
#include <utility>

namespace zorvcap::results {

namespace {

// The key of a serial's first run, over the ranked runs aliased `f`.
const char* keyColumn(YieldBy by) {
    switch (by) {
        case YieldBy::Line: return "''";
        case YieldBy::Station: return "f.station";
        case YieldBy::Plan: return "f.plan_name";
        case YieldBy::Hour: return "SUBSTR(f.started_at, 1, 13)";
        case YieldBy::Day: return "SUBSTR(f.started_at, 1, 10)";
        case YieldBy::Slot: return "COALESCE(f.slot, -1)";  // an integer, so slots sort alike on both backends
    }
    return "''";
}

// Each finished run of the serials that have one in the window, numbered
// from the first and from the last. Only those serials are ranked, so a
// day's figures do not rank a month of runs; a serial first tested before
// the window is ranked too, and left out by its first run's time.
std::string rankedRuns(const Filter& f, std::vector<SqlValue>& params) {
    std::string inWindow = "SELECT w.serial FROM runs w WHERE w.outcome <> 'INCOMPLETE' AND w.serial <> ''";
    if (!f.since.empty()) {
        inWindow += " AND w.started_at >= ?";
        params.push_back(f.since);
    }
    // One window, one sort: each run numbered from the serial's first, with
    // the first and last runs' outcomes and the count beside it.
    std::string sql =
        "SELECT r.serial, r.station, r.plan_name, r.started_at, r.slot, ROW_NUMBER() OVER w AS from_first, "
        "FIRST_VALUE(r.outcome) OVER w AS first_outcome, LAST_VALUE(r.outcome) OVER w AS last_outcome, "
        "COUNT(*) OVER w AS runs "
        "FROM runs r WHERE r.outcome <> 'INCOMPLETE' AND r.serial IN (" + inWindow + ")";
    if (!f.plan.empty()) {
        sql += " AND r.plan_name = ?";   // a plan is one step of the line: its runs alone
        params.push_back(f.plan);
    }
    return sql + " WINDOW w AS (PARTITION BY r.serial ORDER BY r.started_at, r.id "
                 "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)";
}

}  // namespace

const char* yieldByName(YieldBy by) {
    switch (by) {
        case YieldBy::Line: return "line";
        case YieldBy::Station: return "station";
        case YieldBy::Plan: return "plan";
        case YieldBy::Hour: return "hour";
        case YieldBy::Day: return "day";
        case YieldBy::Slot: return "slot";
    }
    return "?";
}

namespace {

// The units' first runs in the window, each with its last run's outcome,
// as a WHERE over the ranked runs `f`.
std::string unitsOf(const Filter& filter, const std::string& select, std::vector<SqlValue>& params) {
    std::string ranked = rankedRuns(filter, params);
    std::string sql = "WITH ranked AS (" + ranked + ") SELECT " + select +
                      " FROM ranked f WHERE f.from_first = 1";
    if (!filter.since.empty()) {
        sql += " AND f.started_at >= ?";
        params.push_back(filter.since);
    }
    if (!filter.station.empty()) {
        sql += " AND f.station = ?";
        params.push_back(filter.station);
    }
    if (!filter.serial.empty()) {
        sql += " AND f.serial = ?";
        params.push_back(filter.serial);
    }
    return sql;
}

LineYieldRow rowOf(std::string key, long long serials, long long firstPassed, long long finalPassed, long long runs) {
    LineYieldRow y{std::move(key), serials, firstPassed, finalPassed, runs};
    double n = static_cast<double>(y.serials);
    y.firstPassYield = static_cast<double>(y.firstPassed) / n;
    y.finalYield = static_cast<double>(y.finalPassed) / n;
    y.retestRate = static_cast<double>(y.runs - y.serials) / n;
    return y;
}

std::string slotKey(YieldBy by, const SqlValue& key) {
    if (by != YieldBy::Slot) return asText(key);
    const long long slot = asInt(key);
    return slot < 0 ? std::string() : std::to_string(slot);
}

const char* const kPassed = " IN ('PASS', 'MARGINAL') THEN 1 ELSE 0 END";

}  // namespace

std::vector<LineYieldRow> lineYield(Database& db, const Filter& filter, YieldBy by) {
    std::vector<SqlValue> params;
    std::string sql = unitsOf(filter,
                              std::string(keyColumn(by)) + ", COUNT(*), SUM(CASE WHEN f.first_outcome" + kPassed +
                                  "), SUM(CASE WHEN f.last_outcome" + kPassed + "), SUM(f.runs)",
                              params) +
                      " GROUP BY 1 ORDER BY 1";
    std::vector<LineYieldRow> rows;
    for (const Row& r : db.query(sql, params))
        rows.push_back(rowOf(slotKey(by, r[0]), asInt(r[1]), asInt(r[2]), asInt(r[3]), asInt(r[4])));
    return rows;
}

std::vector<std::vector<LineYieldRow>> lineYields(Database& db, const Filter& filter, const std::vector<YieldBy>& by) {
    // Units with the same first station, plan, hour and slot count
    // together; the keys are made of those.
    std::vector<SqlValue> params;
    std::string sql = unitsOf(filter,
                              "f.station, f.plan_name, SUBSTR(f.started_at, 1, 13), COALESCE(f.slot, -1), COUNT(*), SUM(CASE WHEN f.first_outcome" +
                                  std::string(kPassed) + "), SUM(CASE WHEN f.last_outcome" + kPassed + "), SUM(f.runs)",
                              params) +
                      " GROUP BY 1, 2, 3, 4";
    // Slots are ordered by number, the others by text.
    std::vector<std::map<std::pair<long long, std::string>, std::array<long long, 4>>> groups(by.size());
    for (const Row& r : db.query(sql, params)) {
        std::string hour = asText(r[2]);
        for (std::size_t k = 0; k < by.size(); ++k) {
            std::string key = by[k] == YieldBy::Station ? asText(r[0])
                              : by[k] == YieldBy::Plan  ? asText(r[1])
                              : by[k] == YieldBy::Hour  ? hour
                              : by[k] == YieldBy::Day   ? hour.substr(0, 10)
                              : by[k] == YieldBy::Slot  ? slotKey(by[k], r[3])
                                                        : std::string();
            const long long order = by[k] == YieldBy::Slot ? asInt(r[3]) : 0;
            auto& g = groups[k][{order, key}];
            for (int i = 0; i < 4; ++i) g[static_cast<std::size_t>(i)] += asInt(r[static_cast<std::size_t>(4 + i)]);
        }
    }
    std::vector<std::vector<LineYieldRow>> out(by.size());
    for (std::size_t k = 0; k < by.size(); ++k)
        for (const auto& [key, g] : groups[k]) out[k].push_back(rowOf(key.second, g[0], g[1], g[2], g[3]));
    return out;
}

}  // namespace zorvcap::results
