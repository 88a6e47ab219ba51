#include "analytics.h"

#include <algorithm>
#include <cmath>

namespace zorvcap::results {

namespace {

// The runs a filter selects, as a WHERE clause over runs aliased `r`, and its parameters.
struct Scope {
    std::string where = " WHERE 1 = 1";
    std::vector<SqlValue> params;
    bool filtered = false;
};

Scope scopeOf(const Filter& f) {
    Scope s;
    auto add = [&](const std::string& value, const char* clause) {
        if (value.empty()) return;
        s.where += clause;
        s.params.push_back(value);
        s.filtered = true;
    };
    add(f.since, " AND r.started_at >= ?");
    add(f.plan, " AND r.plan_name = ?");
    add(f.station, " AND r.station = ?");
    add(f.serial, " AND r.serial = ?");
    return s;
}

// Measurements of the selected runs; no join when every run counts.
std::string measurementsOf(const Scope& s) {
    return s.filtered ? " FROM measurements m JOIN runs r ON r.id = m.run_id" + s.where
                      : std::string(" FROM measurements m WHERE 1 = 1");
}

std::vector<SqlValue> plus(std::vector<SqlValue> params, const std::vector<SqlValue>& more) {
    params.insert(params.end(), more.begin(), more.end());
    return params;
}

std::vector<SqlValue> scopeParams(const Scope& s) { return s.filtered ? s.params : std::vector<SqlValue>{}; }

RunSummary summaryOf(const Row& r) {
    return {asText(r[0]), asText(r[1]), asText(r[2]), asText(r[3]), asText(r[4]), asText(r[5]),
            parseOutcome(asText(r[6])).value_or(Outcome::Incomplete), asInt(r[7])};
}

const char* const kRunColumns =
    "SELECT r.id, r.serial, r.station, r.plan_name, r.started_at, r.ended_at, r.outcome, "
    "(SELECT COUNT(*) FROM measurements f WHERE f.run_id = r.id AND f.outcome = 'FAIL') FROM runs r";

void judgeCapability(Capability& c) {
    if (c.count < 2 || !(c.stddev > 0)) return;
    if (c.low && c.high) c.cp = (*c.high - *c.low) / (6 * c.stddev);
    std::optional<double> upper, lower;
    if (c.high) upper = (*c.high - c.mean) / (3 * c.stddev);
    if (c.low) lower = (c.mean - *c.low) / (3 * c.stddev);
    if (upper && lower) c.cpk = std::min(*upper, *lower);
    else c.cpk = upper ? upper : lower;
}

}  // namespace

long long countRuns(Database& db, const Filter& filter) {
    Scope s = scopeOf(filter);
    return asInt(db.query("SELECT COUNT(*) FROM runs r" + s.where, s.params).at(0).at(0));
}

std::vector<RunSummary> listRuns(Database& db, const Filter& filter, std::size_t limit) {
    Scope s = scopeOf(filter);
    std::vector<RunSummary> runs;
    for (const Row& r : db.query(std::string(kRunColumns) + s.where + " ORDER BY r.started_at DESC, r.id LIMIT ?",
                                 plus(s.params, {static_cast<long long>(limit)})))
        runs.push_back(summaryOf(r));
    return runs;
}

std::vector<RunSummary> serialHistory(Database& db, const std::string& serial) {
    std::vector<RunSummary> runs;
    for (const Row& r : db.query(std::string(kRunColumns) + " WHERE r.serial = ? ORDER BY r.started_at, r.id",
                                 {serial}))
        runs.push_back(summaryOf(r));
    return runs;
}

std::vector<YieldRow> yieldByPlanStationDay(Database& db, const Filter& filter) {
    Scope s = scopeOf(filter);
    auto count = [](const char* outcome) {
        return std::string(", SUM(CASE WHEN r.outcome = '") + outcome + "' THEN 1 ELSE 0 END)";
    };
    std::string sql = "SELECT r.plan_name, r.station, SUBSTR(r.started_at, 1, 10), COUNT(*)" + count("PASS") +
                      count("FAIL") + count("ERROR") + count("ABORTED") + count("INCOMPLETE") + " FROM runs r" +
                      s.where + " GROUP BY 1, 2, 3 ORDER BY 3, 1, 2";
    std::vector<YieldRow> rows;
    for (const Row& r : db.query(sql, s.params)) {
        YieldRow y{asText(r[0]), asText(r[1]), asText(r[2]), asInt(r[3]), asInt(r[4]), asInt(r[5]),
                   asInt(r[6]),  asInt(r[7]),  asInt(r[8]),  std::nullopt};
        long long finished = y.runs - y.incomplete;
        if (finished > 0) y.yield = static_cast<double>(y.passed) / static_cast<double>(finished);
        rows.push_back(y);
    }
    return rows;
}

std::vector<ParetoRow> failurePareto(Database& db, const Filter& filter) {
    Scope s = scopeOf(filter);
    std::string sql = "SELECT m.name, SUM(CASE WHEN m.outcome = 'FAIL' THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN m.outcome = 'MARGINAL' THEN 1 ELSE 0 END)" +
                      measurementsOf(s) + " AND m.outcome <> 'PASS' GROUP BY m.name ORDER BY 2 DESC, 3 DESC, 1";
    std::vector<ParetoRow> rows;
    long long total = 0;
    for (const Row& r : db.query(sql, scopeParams(s))) {
        rows.push_back({asText(r[0]), asInt(r[1]), asInt(r[2]), 0, 0});
        total += rows.back().failures;
    }
    double running = 0;
    for (ParetoRow& p : rows) {
        p.share = total ? static_cast<double>(p.failures) / static_cast<double>(total) : 0;
        running += p.share;
        p.cumulative = running;
    }
    return rows;
}

// Two passes in the database: the means, then the squared deviations from them.
std::vector<Capability> capability(Database& db, const Filter& filter) {
    Scope s = scopeOf(filter);
    std::string selected = "SELECT m.name AS name, m.value AS value, m.units AS units, m.low AS low, "
                           "m.high AS high" + measurementsOf(s);
    std::string sql = "WITH sel AS (" + selected + "), agg AS (SELECT name, COUNT(*) AS n, AVG(value) AS mean, "
                      "MIN(value) AS lo, MAX(value) AS hi, MAX(low) AS low, MIN(high) AS high, MAX(units) AS units "
                      "FROM sel GROUP BY name) "
                      "SELECT agg.name, agg.units, agg.n, agg.mean, agg.lo, agg.hi, agg.low, agg.high, "
                      "SUM((sel.value - agg.mean) * (sel.value - agg.mean)) FROM sel JOIN agg ON agg.name = sel.name "
                      "GROUP BY agg.name, agg.units, agg.n, agg.mean, agg.lo, agg.hi, agg.low, agg.high "
                      "ORDER BY agg.name";
    std::vector<Capability> out;
    for (const Row& r : db.query(sql, scopeParams(s))) {
        Capability c{asText(r[0]), asText(r[1]), asInt(r[2]), asDouble(r[3]), 0, asDouble(r[4]), asDouble(r[5]),
                     asOptionalDouble(r[6]), asOptionalDouble(r[7]), std::nullopt, std::nullopt};
        if (c.count > 1) c.stddev = std::sqrt(asDouble(r[8]) / static_cast<double>(c.count - 1));
        judgeCapability(c);
        out.push_back(c);
    }
    return out;
}

Histogram histogram(Database& db, const Filter& filter, const Capability& of, int bins) {
    Histogram h{of.measurement, of.units, 0, 0, std::vector<long long>(static_cast<size_t>(bins), 0), of.low, of.high};
    double lo = std::min(of.min, of.low.value_or(of.min)), hi = std::max(of.max, of.high.value_or(of.max));
    if (!(hi > lo)) hi = lo + 1;
    h.start = lo;
    h.width = (hi - lo) / bins;
    Scope s = scopeOf(filter);
    // Values are never below `lo`, so truncation is the floor in both databases.
    std::string bin = db.dialect() == Dialect::Sqlite ? "CAST((m.value - ?) / ? AS INTEGER)"
                                                      : "CAST(FLOOR((m.value - ?) / ?) AS INTEGER)";
    std::string sql = "SELECT " + bin + " AS b, COUNT(*)" + measurementsOf(s) + " AND m.name = ? GROUP BY b";
    std::vector<SqlValue> params{h.start, h.width};
    params = plus(params, scopeParams(s));
    params.push_back(of.measurement);
    for (const Row& r : db.query(sql, params)) {
        long long b = std::clamp<long long>(asInt(r[0]), 0, bins - 1);
        h.counts[static_cast<size_t>(b)] += asInt(r[1]);
    }
    return h;
}

std::vector<double> measurementSeries(Database& db, const Filter& filter, const std::string& name,
                                      std::size_t limit) {
    Scope s = scopeOf(filter);
    std::string sql = "SELECT m.value FROM measurements m JOIN runs r ON r.id = m.run_id" + s.where +
                      " AND m.name = ? ORDER BY r.started_at DESC, r.id DESC, m.position DESC LIMIT ?";
    std::vector<double> values;
    for (const Row& r : db.query(sql, plus(s.params, {name, static_cast<long long>(limit)})))
        values.push_back(asDouble(r[0]));
    std::reverse(values.begin(), values.end());
    return values;
}

Report analyse(Database& db, const Filter& filter, const AnalysisOptions& options) {
    Report report;
    report.filter = filter;
    report.runs = countRuns(db, filter);
    report.yield = yieldByPlanStationDay(db, filter);
    report.pareto = failurePareto(db, filter);
    report.capability = capability(db, filter);
    for (const Capability& c : report.capability) {
        report.histograms.push_back(histogram(db, filter, c, options.histogramBins));
        std::vector<double> series = measurementSeries(db, filter, c.measurement, options.chartPoints);
        ControlChart chart =
            options.subgroupSize > 1 ? xbarRChart(series, options.subgroupSize) : individualsChart(series);
        chart.measurement = c.measurement;
        chart.units = c.units;
        report.charts.push_back(std::move(chart));
    }
    if (!filter.serial.empty()) report.history = serialHistory(db, filter.serial);
    return report;
}

}  // namespace zorvcap::results
