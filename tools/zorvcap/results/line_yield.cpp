#include "results/line_yield.h"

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
    std::string sql =
        "SELECT r.serial, r.station, r.plan_name, r.started_at, r.outcome, "
        "ROW_NUMBER() OVER (PARTITION BY r.serial ORDER BY r.started_at, r.id) AS from_first, "
        "ROW_NUMBER() OVER (PARTITION BY r.serial ORDER BY r.started_at DESC, r.id DESC) AS from_last, "
        "COUNT(*) OVER (PARTITION BY r.serial) AS runs "
        "FROM runs r WHERE r.outcome <> 'INCOMPLETE' AND r.serial IN (" + inWindow + ")";
    if (!f.plan.empty()) {
        sql += " AND r.plan_name = ?";   // a plan is one step of the line: its runs alone
        params.push_back(f.plan);
    }
    return sql;
}

}  // namespace

const char* yieldByName(YieldBy by) {
    switch (by) {
        case YieldBy::Line: return "line";
        case YieldBy::Station: return "station";
        case YieldBy::Plan: return "plan";
        case YieldBy::Hour: return "hour";
        case YieldBy::Day: return "day";
    }
    return "?";
}

std::vector<LineYieldRow> lineYield(Database& db, const Filter& filter, YieldBy by) {
    std::vector<SqlValue> params;
    std::string ranked = rankedRuns(filter, params);
    std::string key = keyColumn(by);
    std::string sql = "WITH ranked AS (" + ranked + ") SELECT " + key +
                      ", COUNT(*), SUM(CASE WHEN f.outcome IN ('PASS', 'MARGINAL') THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN l.outcome IN ('PASS', 'MARGINAL') THEN 1 ELSE 0 END), SUM(f.runs) "
                      "FROM ranked f JOIN ranked l ON l.serial = f.serial AND l.from_last = 1 "
                      "WHERE f.from_first = 1";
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
    sql += " GROUP BY 1 ORDER BY 1";
    std::vector<LineYieldRow> rows;
    for (const Row& r : db.query(sql, params)) {
        LineYieldRow y{asText(r[0]), asInt(r[1]), asInt(r[2]), asInt(r[3]), asInt(r[4])};
        double serials = static_cast<double>(y.serials);
        y.firstPassYield = static_cast<double>(y.firstPassed) / serials;
        y.finalYield = static_cast<double>(y.finalPassed) / serials;
        y.retestRate = static_cast<double>(y.runs - y.serials) / serials;
        rows.push_back(y);
    }
    return rows;
}

}  // namespace zorvcap::results
