#include "results/analytics.h"

#include <algorithm>
#include <cmath>
#include <map>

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
                      count("FAIL") + count("ERROR") + count("ABORTED") + count("INCOMPLETE") + count("UNMEASURED") +
                      " FROM runs r" +
                      s.where + " GROUP BY 1, 2, 3 ORDER BY 3, 1, 2";
    std::vector<YieldRow> rows;
    for (const Row& r : db.query(sql, s.params)) {
        YieldRow y{asText(r[0]), asText(r[1]), asText(r[2]), asInt(r[3]), asInt(r[4]), asInt(r[5]),
                   asInt(r[6]),  asInt(r[7]),  asInt(r[8]),  std::nullopt, asInt(r[9])};
        long long finished = y.runs - y.incomplete;
        if (finished > 0) y.yield = static_cast<double>(y.passed) / static_cast<double>(finished);
        rows.push_back(y);
    }
    return rows;
}

namespace {

// A measurement's first pass: its count, sums and failures.
struct Aggregate {
    Capability capability;
    long long failures = 0, marginals = 0;
};

// A full scan needs no index: SQLite is told so (it would walk the name index).
std::string scanOf(Database& db, const Scope& s) {
    if (s.filtered) return measurementsOf(s);
    return db.dialect() == Dialect::Sqlite ? " FROM measurements m NOT INDEXED WHERE 1 = 1" : measurementsOf(s);
}

std::vector<Aggregate> aggregates(Database& db, const Scope& s) {
    // Values only: a measurement that could not be made has none.
    std::string sql = "SELECT m.name, MAX(m.units), COUNT(m.value), AVG(m.value), MIN(m.value), MAX(m.value), MAX(m.low), "
                      "MIN(m.high), SUM(CASE WHEN m.outcome = 'FAIL' THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN m.outcome = 'MARGINAL' THEN 1 ELSE 0 END)" +
                      scanOf(db, s) + " GROUP BY m.name HAVING COUNT(m.value) > 0 ORDER BY m.name";
    std::vector<Aggregate> out;
    for (const Row& r : db.query(sql, scopeParams(s)))
        out.push_back({{asText(r[0]), asText(r[1]), asInt(r[2]), asDouble(r[3]), 0, asDouble(r[4]), asDouble(r[5]),
                        asOptionalDouble(r[6]), asOptionalDouble(r[7]), std::nullopt, std::nullopt},
                       asInt(r[8]), asInt(r[9])});
    return out;
}

Histogram emptyHistogram(const Capability& of, int bins) {
    Histogram h{of.measurement, of.units, 0, 0, std::vector<long long>(static_cast<size_t>(bins), 0), of.low, of.high};
    double lo = std::min(of.min, of.low.value_or(of.min)), hi = std::max(of.max, of.high.value_or(of.max));
    if (!(hi > lo)) hi = lo + 1;
    h.start = lo;
    h.width = (hi - lo) / bins;
    return h;
}

// The second pass, one scan for every measurement: squared deviations from
// the means of the first, and the histogram bins. Each measurement's mean,
// bin start and width travel as parameters in a table of constants.
void deviationsAndBins(Database& db, const Scope& s, std::vector<Capability>& caps, std::vector<Histogram>& hists) {
    if (caps.empty()) return;
    std::string constants = "WITH c (name, mean, start, width) AS (VALUES ";
    std::vector<SqlValue> params;
    for (size_t i = 0; i < caps.size(); ++i) {
        constants += i ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
        params.insert(params.end(), {caps[i].measurement, caps[i].mean, hists[i].start, hists[i].width});
    }
    // Values are never below the start, so truncation is the floor in both databases.
    std::string bin = db.dialect() == Dialect::Sqlite ? "CAST((m.value - c.start) / c.width AS INTEGER)"
                                                      : "CAST(FLOOR((m.value - c.start) / c.width) AS INTEGER)";
    std::string scan = scanOf(db, s);
    std::string from = scan.substr(0, scan.find(" WHERE "));
    std::string where = scan.substr(scan.find(" WHERE "));
    std::string sql = constants + ") SELECT m.name, " + bin + " AS b, COUNT(*), "
                      "SUM((m.value - c.mean) * (m.value - c.mean))" + from + " CROSS JOIN c" + where +
                      " AND c.name = m.name AND m.value IS NOT NULL GROUP BY m.name, b";
    std::map<std::string, size_t> index;  // the database's collation need not sort as bytes do
    for (size_t i = 0; i < caps.size(); ++i) index[caps[i].measurement] = i;
    std::vector<double> squares(caps.size(), 0);
    for (const Row& r : db.query(sql, plus(params, scopeParams(s)))) {
        auto it = index.find(asText(r[0]));
        if (it == index.end()) continue;
        size_t i = it->second;
        long long b = std::clamp<long long>(asInt(r[1]), 0, static_cast<long long>(hists[i].counts.size()) - 1);
        hists[i].counts[static_cast<size_t>(b)] += asInt(r[2]);
        squares[i] += asDouble(r[3]);
    }
    for (size_t i = 0; i < caps.size(); ++i) {
        if (caps[i].count > 1) caps[i].stddev = std::sqrt(squares[i] / static_cast<double>(caps[i].count - 1));
        judgeCapability(caps[i]);
    }
}

std::vector<ParetoRow> paretoOf(const std::vector<Aggregate>& aggs) {
    std::vector<ParetoRow> rows;
    long long total = 0;
    for (const Aggregate& a : aggs) {
        if (a.failures == 0 && a.marginals == 0) continue;
        rows.push_back({a.capability.measurement, a.failures, a.marginals, 0, 0});
        total += a.failures;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ParetoRow& x, const ParetoRow& y) {
        return x.failures != y.failures ? x.failures > y.failures : x.marginals > y.marginals;
    });
    double running = 0;
    for (ParetoRow& p : rows) {
        p.share = total ? static_cast<double>(p.failures) / static_cast<double>(total) : 0;
        running += p.share;
        p.cumulative = running;
    }
    return rows;
}

struct Profile {
    std::vector<ParetoRow> pareto;
    std::vector<Capability> capability;
    std::vector<Histogram> histograms;
};

// Two scans of the measurements answer the Pareto, capability and histograms.
Profile profile(Database& db, const Filter& filter, int bins) {
    Scope s = scopeOf(filter);
    Profile p;
    std::vector<Aggregate> aggs = aggregates(db, s);
    p.pareto = paretoOf(aggs);
    for (Aggregate& a : aggs) {
        p.histograms.push_back(emptyHistogram(a.capability, bins));
        p.capability.push_back(std::move(a.capability));
    }
    deviationsAndBins(db, s, p.capability, p.histograms);
    return p;
}

}  // namespace

std::vector<ParetoRow> failurePareto(Database& db, const Filter& filter) {
    return paretoOf(aggregates(db, scopeOf(filter)));
}

std::vector<Capability> capability(Database& db, const Filter& filter) { return profile(db, filter, 1).capability; }

std::vector<Histogram> histograms(Database& db, const Filter& filter, int bins) {
    return profile(db, filter, bins).histograms;
}

std::vector<double> measurementSeries(Database& db, const Filter& filter, const std::string& name,
                                      std::size_t limit) {
    Scope s = scopeOf(filter);
    // Runs newest first through their start index, each run's values by the
    // (name, run) index: the scan stops after `limit` values.
    std::string sql = "SELECT m.value FROM runs r CROSS JOIN measurements m" + s.where +
                      " AND m.run_id = r.id AND m.name = ? AND m.value IS NOT NULL"
                      " ORDER BY r.started_at DESC, r.id DESC, m.position DESC LIMIT ?";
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
    Profile p = profile(db, filter, options.histogramBins);
    report.pareto = std::move(p.pareto);
    report.capability = std::move(p.capability);
    report.histograms = std::move(p.histograms);
    for (const Capability& c : report.capability) {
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
