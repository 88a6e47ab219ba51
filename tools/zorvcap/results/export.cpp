/*
 * Writes finished runs and their measurements to a stream, as CSV or as one JSON object per line.
 * exportRuns fetches a page of runs at a time through the query pageOf builds, and resumes each
 * page after the start time and id of the last run seen. The query returns one row per
 * measurement, so exportRuns regroups rows by run id, relying on their order. The row writers read
 * columns by position and must stay in step with the SELECT list.
 */
#include "results/export.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace zorvcap::results {

namespace {

const char* const kCsvHead =
    "run_id,serial,station,plan_name,plan_hash,started_at,ended_at,run_outcome,phase,measurement,value,units,"
    "low,high,outcome,reason\n";

struct Page {
    std::string sql;
    std::vector<SqlValue> params;
};

// One page of runs after (lastStart, lastId) with their measurements in order.
Page pageOf(const Filter& f, const std::string& lastStart, const std::string& lastId, long long pageRuns) {
    Page p;
    std::string where = " WHERE r.outcome <> 'INCOMPLETE'";
    // Clause and value are added together, so the positional placeholders keep the order of
    // params. An empty filter value means no restriction.
    auto add = [&](const std::string& value, const char* clause) {
        if (value.empty()) return;
        where += clause;
        p.params.push_back(value);
    };
    add(f.since, " AND r.started_at >= ?");
    add(f.plan, " AND r.plan_name = ?");
    add(f.station, " AND r.station = ?");
    add(f.serial, " AND r.serial = ?");
    // The id breaks ties between runs with the same start time; comparing the time alone would
    // skip or repeat some of them at a page boundary. The first page has no lastId and so no such
    // clause.
    if (!lastId.empty()) {
        where += " AND (r.started_at > ? OR (r.started_at = ? AND r.id > ?))";
        p.params.insert(p.params.end(), {lastStart, lastStart, lastId});
    }
    p.params.push_back(pageRuns);
    // LIMIT sits in the inner query so that it counts runs, not measurement rows, and no run is
    // split across pages. The LEFT JOIN keeps runs that have no measurements.
    p.sql = "SELECT r.id, r.serial, r.station, r.plan_name, r.plan_hash, r.started_at, r.ended_at, r.outcome, "
            "m.phase, m.name, m.value, m.units, m.low, m.high, m.outcome, m.reason FROM (SELECT * FROM runs r" +
            where + " ORDER BY r.started_at, r.id LIMIT ?) r LEFT JOIN measurements m ON m.run_id = r.id "
                    "ORDER BY r.started_at, r.id, m.position";
    return p;
}

nlohmann::json optionalNumber(const SqlValue& v) {
    std::optional<double> d = asOptionalDouble(v);
    // JSON has no NaN or infinity, so these become null, as a missing number does.
    return d && std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json(nullptr);
}

std::string numberText(const SqlValue& v) {
    std::optional<double> d = asOptionalDouble(v);
    if (!d || !std::isfinite(*d)) return "";
    char text[32];
    // Seventeen significant digits let a double be read back exactly, at the price of text such as
    // 0.10000000000000001 for 0.1.
    std::snprintf(text, sizeof text, "%.17g", *d);
    return text;
}

nlohmann::json runJson(const Row& r) {
    return {{"id", asText(r[0])},         {"serial", asText(r[1])},    {"station", asText(r[2])},
            {"plan_name", asText(r[3])},  {"plan_hash", asText(r[4])}, {"started_at", asText(r[5])},
            {"ended_at", asText(r[6])},   {"outcome", asText(r[7])},   {"measurements", nlohmann::json::array()}};
}

nlohmann::json measurementJson(const Row& r) {
    return {{"phase", asText(r[8])},           {"name", asText(r[9])},    {"value", optionalNumber(r[10])},
            {"units", asText(r[11])},          {"low", optionalNumber(r[12])}, {"high", optionalNumber(r[13])},
            {"outcome", asText(r[14])},        {"reason", asText(r[15])}};
}

void writeJsonLine(const nlohmann::json& run, std::ostream& out) {
    // Bytes stored that are not UTF-8 become U+FFFD rather than ending the export.
    out << run.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// Repeats the eight run columns on each measurement row, so every line stands on its own.
void writeCsvRow(const Row& r, std::ostream& out) {
    for (int i = 0; i < 8; ++i) out << csvField(asText(r[static_cast<std::size_t>(i)])) << ',';
    out << csvField(asText(r[8])) << ',' << csvField(asText(r[9])) << ',' << numberText(r[10]) << ','
        << csvField(asText(r[11])) << ',' << numberText(r[12]) << ',' << numberText(r[13]) << ','
        << csvField(asText(r[14])) << ',' << csvField(asText(r[15])) << "\r\n";
}

}  // namespace

// Quotes a field only if it holds a comma, quote or line break, and doubles inner quotes: 5" pipe
// becomes "5"" pipe".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Returns the number of runs written. The loop ends only on an empty page, so one more query
// follows the last page with data.
long long exportRuns(Database& db, const Filter& filter, ExportFormat format, std::ostream& out,
                     long long pageRuns) {
    if (format == ExportFormat::Csv) out << kCsvHead;
    long long runs = 0;
    std::string lastStart, lastId;
    for (;;) {
        Page page = pageOf(filter, lastStart, lastId, pageRuns);
        std::vector<Row> rows = db.query(page.sql, page.params);
        if (rows.empty()) return runs;
        nlohmann::json run;   // the run being gathered, for jsonl
        std::string current;
        for (const Row& r : rows) {
            std::string id = asText(r[0]);
            bool first = id != current;
            if (first) {
                // A change of id means the previous run is complete. The last run of a page has no
                // successor to trigger this, so it is written after the loop.
                if (!current.empty() && format == ExportFormat::Jsonl) writeJsonLine(run, out);
                current = id;
                run = runJson(r);
                ++runs;
            }
            // A null measurement name marks the row the LEFT JOIN makes for a run without
            // measurements.
            bool hasMeasurement = !std::holds_alternative<std::monostate>(r[9]);
            if (format == ExportFormat::Csv) {
                if (hasMeasurement || first) writeCsvRow(r, out);   // a run without any: one row
            } else if (hasMeasurement) {
                run["measurements"].push_back(measurementJson(r));
            }
        }
        if (format == ExportFormat::Jsonl) writeJsonLine(run, out);
        // Moves the cursor past this page; without both values the next query would fetch the same
        // runs again.
        lastId = current;
        lastStart = asText(rows.back()[5]);
    }
}

}  // namespace zorvcap::results
