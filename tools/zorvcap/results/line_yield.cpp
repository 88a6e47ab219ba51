#include "results/line_yield.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace zorvcap::results {

namespace {

// The key of a unit's first run, over its row `u` and that run `f`.
const char* keyColumn(YieldBy by) {
    switch (by) {
        case YieldBy::Line: return "''";
        case YieldBy::Station: return "u.first_station";
        case YieldBy::Plan: return "u.first_plan";
        case YieldBy::Hour: return "SUBSTR(u.first_started, 1, 13)";
        case YieldBy::Day: return "SUBSTR(u.first_started, 1, 10)";
        case YieldBy::Slot: return "COALESCE(f.slot, -1)";  // an integer, so slots sort alike on both backends
    }
    return "''";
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

// The units whose first finished run falls in the window, from the rows
// the store keeps of each unit's first and last runs: over every plan, or
// within the filter's (a plan is one step of the line: its runs alone).
// The first run itself is read only for its slot.
std::string unitsOf(const Filter& filter, const std::string& select, std::vector<SqlValue>& params, bool slot) {
    std::string sql = "SELECT " + select + " FROM units u" + (slot ? " JOIN runs f ON f.id = u.first_id" : "") +
                      " WHERE u.every_plan = ? AND u.plan_name = ?";
    params.push_back(filter.plan.empty() ? 1LL : 0LL);
    params.push_back(filter.plan);
    if (!filter.since.empty()) {
        sql += " AND u.first_started >= ?";
        params.push_back(filter.since);
        // The first run started when its unit's row says: bounding it too
        // lets PostgreSQL read the window's runs by their start, not all.
        if (slot) {
            sql += " AND f.started_at >= ?";
            params.push_back(filter.since);
        }
    }
    if (!filter.station.empty()) {
        sql += " AND u.first_station = ?";
        params.push_back(filter.station);
    }
    if (!filter.serial.empty()) {
        sql += " AND u.serial = ?";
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
                              std::string(keyColumn(by)) + ", COUNT(*), SUM(CASE WHEN u.first_outcome" + kPassed +
                                  "), SUM(CASE WHEN u.last_outcome" + kPassed + "), SUM(u.runs)",
                              params, by == YieldBy::Slot) +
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
    const bool slot = std::find(by.begin(), by.end(), YieldBy::Slot) != by.end();
    std::string sql = unitsOf(filter,
                              std::string("u.first_station, u.first_plan, SUBSTR(u.first_started, 1, 13), ") +
                                  (slot ? "COALESCE(f.slot, -1)" : "-1") + ", COUNT(*), SUM(CASE WHEN u.first_outcome" +
                                  kPassed + "), SUM(CASE WHEN u.last_outcome" + kPassed + "), SUM(u.runs)",
                              params, slot) +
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
