#include "results/analytics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace zorvcap::results {

namespace {

// The runs a filter selects, as a WHERE clause over runs aliased `r`, and its parameters.
struct Scope {
    // Always true, so that each added clause can start with AND.
    std::string where = " WHERE 1 = 1";
    std::vector<SqlValue> params;
    // Set once a clause is added; measurement queries join the runs table only then.
    bool filtered = false;
};

Scope scopeOf(const Filter& f) {
    Scope s;
    // Adds a condition for a non-empty value only. The value is bound as a parameter and never
    // becomes part of the SQL text.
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

std::vector<SqlValue> plus(std::vector<SqlValue> params, const std::vector<SqlValue>& more) {
    params.insert(params.end(), more.begin(), more.end());
    return params;
}


RunSummary summaryOf(const Row& r) {
    // Reads the columns in the order of kRunColumns; the two must change together. An outcome that
    // cannot be parsed counts as Incomplete.
    return {asText(r[0]), asText(r[1]), asText(r[2]), asText(r[3]), asText(r[4]), asText(r[5]),
            parseOutcome(asText(r[6])).value_or(Outcome::Incomplete), asInt(r[7])};
}

const char* const kRunColumns =
    "SELECT r.id, r.serial, r.station, r.plan_name, r.started_at, r.ended_at, r.outcome, "
    "(SELECT COUNT(*) FROM measurements f WHERE f.run_id = r.id AND f.outcome = 'FAIL') FROM runs r";

void judgeCapability(Capability& c) {
    c.spread = c.count >= 2 && hasSpread(c.stddev, c.mean);
    if (!c.spread) return;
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
    // The id breaks ties between equal start times, so the cut at the limit is repeatable.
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

// Every measurement with its run, for the plan each value is of. A full
// scan needs no index: SQLite is told so (it would walk the name index).
// A filtered one starts from the runs the filter's index selects, then each
// run's measurements (SQLite keeps a CROSS JOIN's order; it would walk the
// name index over every run of the database and drop most). `joins` come
// after the measurements and runs.
std::string scanOf(Database& db, const Scope& s, const std::string& joins = "") {
    if (s.filtered) return " FROM runs r CROSS JOIN measurements m" + joins + s.where + " AND m.run_id = r.id";
    std::string measurements = db.dialect() == Dialect::Sqlite ? " FROM measurements m NOT INDEXED"
                                                               : " FROM measurements m";
    return measurements + " JOIN runs r ON r.id = m.run_id" + joins + s.where;
}

// Stands for an open limit where limits are compared as keys.
constexpr double kOpen = -1.5e308;

// A measurement's values are figures together only under one plan (its
// hash: the plan file as it was) and one limit set: name, hash, low, high.
using GroupKey = std::tuple<std::string, std::string, double, double>;

GroupKey keyOf(const std::string& name, const std::string& hash, const std::optional<double>& low,
               const std::optional<double>& high) {
    return {name, hash, low.value_or(kOpen), high.value_or(kOpen)};
}

// Equal bins from the lower of the least value and the low limit to the
// higher of the greatest value and the high limit.
struct Edges {
    double start = 0, width = 0;
    bool operator==(const Edges& o) const { return start == o.start && width == o.width; }
};

Edges edgesOf(const std::optional<double>& low, const std::optional<double>& high, double min, double max,
              int bins) {
    double lo = std::min(min, low.value_or(min)), hi = std::max(max, high.value_or(max));
    if (!(hi > lo)) hi = lo + 1;
    return {lo, (hi - lo) / bins};
}

// The failed and marginal measurements per station, slot, measurement, plan
// and limit set, read through their own index: the rankings by station and
// slot, and how far values went beyond their limits.
struct FailedRow {
    std::string station;
    long long slot = 0;
    GroupKey group;
    long long failures = 0, marginals = 0;
    std::optional<double> min, max;
};

std::vector<FailedRow> failedRows(Database& db, const Scope& s) {
    std::string sql = "SELECT r.station, r.slot, m.name, r.plan_hash, m.low, m.high, "
                      "SUM(CASE WHEN m.outcome = 'FAIL' THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN m.outcome = 'MARGINAL' THEN 1 ELSE 0 END), MIN(m.value), MAX(m.value) "
                      "FROM measurements m JOIN runs r ON r.id = m.run_id" + s.where +
                      " AND m.outcome IN ('FAIL', 'MARGINAL') GROUP BY 1, 2, 3, 4, 5, 6";
    std::vector<FailedRow> rows;
    for (const Row& r : db.query(sql, s.params))
        rows.push_back({asText(r[0]), asInt(r[1]),
                        keyOf(asText(r[2]), asText(r[3]), asOptionalDouble(r[4]), asOptionalDouble(r[5])),
                        asInt(r[6]), asInt(r[7]), asOptionalDouble(r[8]), asOptionalDouble(r[9])});
    return rows;
}

// Per measurement, plan and limit set with both limits: the histogram edges
// its failed values give, the limits widened to the furthest of them.
std::map<GroupKey, Edges> edgesOfFailures(const std::vector<FailedRow>& failed, int bins) {
    std::map<GroupKey, std::pair<double, double>> reach;
    for (const FailedRow& f : failed) {
        auto [name, hash, low, high] = f.group;
        if (low == kOpen || high == kOpen || !f.min) continue;
        auto [at, fresh] = reach.try_emplace(f.group, *f.min, *f.max);
        if (!fresh) at->second = {std::min(at->second.first, *f.min), std::max(at->second.second, *f.max)};
    }
    std::map<GroupKey, Edges> edges;
    for (const auto& [group, r] : reach)
        edges[group] = edgesOf(std::get<2>(group), std::get<3>(group), r.first, r.second, bins);
    return edges;
}

// A measurement's figures under one plan and limit set, and its histogram
// when the edges the scan counted against were its own.
struct Aggregate {
    Capability capability;
    long long failures = 0, marginals = 0;
    std::vector<long long> bins;
    bool binned = false;
};

// A PostgreSQL session's planner setting while it lives; the name and value
// are the code's own, never outside input.
class WithSetting {
public:
    WithSetting(Database& db, std::string name, const std::string& value) : db_(db), name_(std::move(name)) {
        db_.exec("SET " + name_ + " = " + value);
    }
    ~WithSetting() {
        try {
            db_.exec("RESET " + name_);
        } catch (...) {  // a lost connection takes the setting with it
        }
    }
    WithSetting(const WithSetting&) = delete;
    WithSetting& operator=(const WithSetting&) = delete;

private:
    Database& db_;
    std::string name_;
};

// A group's rows, one per bin, as they come.
struct Accumulating {
    Aggregate aggregate;
    double sum = 0;
    struct Part { long long n; double sum, m2; };
    std::vector<Part> parts;
    std::optional<Edges> counted;  // the edges its bins were counted against
};

// One scan of the measurements for every figure: per plan, limit set and
// bin, the count, sum, extremes and spread of the values and the failures.
// The bins' edges must be known before the scan: the limits, widened to the
// failed values beyond them (`known`); a measurement whose values reach
// further, or with a limit open, has its bins counted again (binsAgain).
std::vector<Aggregate> aggregates(Database& db, const Scope& s, int bins, const std::map<GroupKey, Edges>& known) {
    std::string constants, start = "m.low";
    std::string width = "CASE WHEN m.high > m.low THEN (m.high - m.low) / ? ELSE (m.low + 1 - m.low) / ? END";
    std::string joins;
    std::vector<SqlValue> params;
    if (!known.empty()) {
        constants = "c (name, hash, low, high, start, width) AS (VALUES ";
        for (const auto& [group, e] : known) {
            constants += params.empty() ? "(?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?)";
            params.insert(params.end(), {std::get<0>(group), std::get<1>(group), std::get<2>(group),
                                         std::get<3>(group), e.start, e.width});
        }
        constants += ")";
        start = "COALESCE(c.start, m.low)";
        width = "COALESCE(c.width, " + width + ")";
        joins = " LEFT JOIN c ON c.name = m.name AND c.hash = r.plan_hash AND c.low = m.low AND c.high = m.high";
    }
    params.insert(params.end(), {static_cast<double>(bins), static_cast<double>(bins)});
    std::string bin;
    if (db.dialect() == Dialect::Sqlite) {
        // A value below the start makes its group's edges wrong and its bins
        // counted again, so truncation stands for the floor.
        bin = "CAST((m.value - " + start + ") / " + width + " AS INTEGER)";
    } else {
        // Each value joins its bin's number: grouped by a computed bin,
        // PostgreSQL takes every value for a group of its own, and sorts or
        // hashes a day's values in one process instead of in each worker.
        std::string numbers = "k (i) AS (VALUES (0)";
        for (int i = 1; i <= bins; ++i) numbers += ", (" + std::to_string(i) + ")";
        constants += (constants.empty() ? "" : ", ") + numbers + ")";
        joins += " LEFT JOIN k ON k.i = FLOOR((m.value - " + start + ") / " + width + ")";
        bin = "k.i";
    }
    // Values only: a measurement that could not be made has none.
    std::string sql = (constants.empty() ? "" : "WITH " + constants + " ") +
                      "SELECT m.name, MAX(r.plan_name), r.plan_hash, m.low, m.high, MAX(m.units), "
                      "COUNT(m.value), SUM(m.value), MIN(m.value), MAX(m.value), VAR_POP(m.value), "
                      "SUM(CASE WHEN m.outcome = 'FAIL' THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN m.outcome = 'MARGINAL' THEN 1 ELSE 0 END), " + bin + " AS b" +
                      scanOf(db, s, joins) + " GROUP BY m.name, r.plan_hash, m.low, m.high, b";
    // The scan is the report's time: per value, two joins and the grouping.
    // Four workers (the server's default allows two) take a day's values
    // in two thirds of the time.
    std::optional<WithSetting> workers;
    if (db.dialect() == Dialect::Postgres) workers.emplace(db, "max_parallel_workers_per_gather", "4");
    std::map<GroupKey, Accumulating> groups;
    for (const Row& r : db.query(sql, plus(params, s.params))) {
        std::optional<double> low = asOptionalDouble(r[3]), high = asOptionalDouble(r[4]);
        GroupKey key = keyOf(asText(r[0]), asText(r[2]), low, high);
        auto [at, fresh] = groups.try_emplace(key);
        Accumulating& g = at->second;
        Aggregate& a = g.aggregate;
        Capability& c = a.capability;
        if (fresh) {
            c.measurement = asText(r[0]);
            c.planHash = asText(r[2]);
            c.low = low;
            c.high = high;
            a.bins.assign(static_cast<size_t>(bins), 0);
            if (low && high) {
                auto edges = known.find(key);
                g.counted = edges != known.end() ? edges->second : edgesOf(low, high, *low, *high, bins);
            }
        }
        c.plan = std::max(c.plan, asText(r[1]));
        c.units = std::max(c.units, asText(r[5]));
        a.failures += asInt(r[11]);
        a.marginals += asInt(r[12]);
        long long n = asInt(r[6]);
        if (n == 0) continue;
        double min = asDouble(r[8]), max = asDouble(r[9]), sum = asDouble(r[7]);
        c.min = c.count ? std::min(c.min, min) : min;
        c.max = c.count ? std::max(c.max, max) : max;
        c.count += n;
        g.sum += sum;
        g.parts.push_back({n, sum, asDouble(r[10]) * static_cast<double>(n)});
        if (std::holds_alternative<std::monostate>(r[13])) g.counted.reset();
        else a.bins[static_cast<size_t>(std::clamp<long long>(asInt(r[13]), 0, bins - 1))] += n;
    }
    std::vector<Aggregate> out;
    for (auto& [key, g] : groups) {
        Aggregate& a = g.aggregate;
        Capability& c = a.capability;
        if (c.count == 0) continue;
        // The spread within each bin and that of the bins' means about the whole mean.
        c.mean = g.sum / static_cast<double>(c.count);
        double m2 = 0;
        for (const Accumulating::Part& p : g.parts) {
            double off = p.sum / static_cast<double>(p.n) - c.mean;
            m2 += p.m2 + static_cast<double>(p.n) * off * off;
        }
        if (c.count > 1) c.stddev = std::sqrt(m2 / static_cast<double>(c.count - 1));
        judgeCapability(c);
        a.binned = g.counted && *g.counted == edgesOf(c.low, c.high, c.min, c.max, bins);
        out.push_back(std::move(a));
    }
    // In bytes' order whatever the database's collation, newest limits not preferred.
    std::sort(out.begin(), out.end(), [](const Aggregate& x, const Aggregate& y) {
        const Capability &a = x.capability, &b = y.capability;
        return std::tie(a.measurement, a.plan, a.planHash, a.low, a.high) <
               std::tie(b.measurement, b.plan, b.planHash, b.low, b.high);
    });
    return out;
}

Histogram emptyHistogram(const Capability& of, int bins) {
    Histogram h{of.measurement, of.units, of.plan, of.planHash, 0, 0,
                std::vector<long long>(static_cast<size_t>(bins), 0), of.low, of.high};
    Edges e = edgesOf(of.low, of.high, of.min, of.max, bins);
    h.start = e.start;
    h.width = e.width;
    return h;
}

// The bins of the histograms the first scan could not count, against their
// own edges, in a second scan of those measurements alone. Each one's bin
// start and width travel as parameters in a table of constants.
void binsAgain(Database& db, const Scope& s, const std::vector<std::size_t>& which, std::vector<Histogram>& hists) {
    if (which.empty()) return;
    std::string constants = "WITH c (i, name, hash, low, high, start, width) AS (VALUES ";
    std::string names;
    std::vector<SqlValue> params, nameParams;
    std::set<std::string> named;
    for (std::size_t i : which) {
        const Histogram& h = hists[i];
        constants += params.empty() ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
        params.insert(params.end(), {static_cast<long long>(i), h.measurement, h.planHash, h.low.value_or(kOpen),
                                     h.high.value_or(kOpen), h.start, h.width});
        if (named.insert(h.measurement).second) {
            names += names.empty() ? "?" : ", ?";
            nameParams.push_back(h.measurement);
        }
    }
    // Values are never below the start, so truncation is the floor in both databases.
    std::string bin = db.dialect() == Dialect::Sqlite ? "CAST((m.value - c.start) / c.width AS INTEGER)"
                                                      : "CAST(FLOOR((m.value - c.start) / c.width) AS INTEGER)";
    // The values first, by the runs' index (a fence keeps PostgreSQL from
    // probing the name index once per run and constant), then the constants.
    std::string fence = db.dialect() == Dialect::Postgres ? " OFFSET 0" : "";
    std::string sql = constants + ") SELECT c.i, " + bin + " AS b, COUNT(*) FROM (SELECT m.name, m.value, m.low, "
                      "m.high, r.plan_hash" + scanOf(db, s) + " AND m.value IS NOT NULL AND m.name IN (" + names +
                      ")" + fence + ") m JOIN c ON c.name = m.name AND c.hash = m.plan_hash"
                      " AND c.low = COALESCE(m.low, ?) AND c.high = COALESCE(m.high, ?) GROUP BY c.i, b";
    std::optional<WithSetting> hashed;
    if (db.dialect() == Dialect::Postgres) hashed.emplace(db, "enable_sort", "off");
    for (const Row& r : db.query(sql, plus(plus(plus(params, s.params), nameParams), {kOpen, kOpen}))) {
        long long at = asInt(r[0]);
        if (at < 0 || at >= static_cast<long long>(hists.size())) continue;
        Histogram& h = hists[static_cast<size_t>(at)];
        long long b = std::clamp<long long>(asInt(r[1]), 0, static_cast<long long>(h.counts.size()) - 1);
        h.counts[static_cast<size_t>(b)] += asInt(r[2]);
    }
}

// Failures count by measurement, whatever the plan.
std::vector<ParetoRow> paretoOf(const std::vector<Aggregate>& aggs) {
    std::vector<ParetoRow> rows;
    long long total = 0;
    for (const Aggregate& a : aggs) {
        if (a.failures == 0 && a.marginals == 0) continue;
        if (!rows.empty() && rows.back().measurement == a.capability.measurement) {
            rows.back().failures += a.failures;
            rows.back().marginals += a.marginals;
        } else {
            rows.push_back({a.capability.measurement, a.failures, a.marginals, 0, 0});
        }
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

// One scan of the measurements answers the Pareto, capability and most
// histograms; those whose values went beyond what the failures showed, or
// with an open limit, take a second scan of their own values. `failed`:
// the scope's failed rows, when already read.
Profile profile(Database& db, const Filter& filter, int bins, bool withHistograms,
                const std::vector<FailedRow>* failed = nullptr) {
    Scope s = scopeOf(filter);
    std::map<GroupKey, Edges> known;
    if (withHistograms) known = edgesOfFailures(failed ? *failed : failedRows(db, s), bins);
    std::vector<Aggregate> aggs = aggregates(db, s, bins, known);
    Profile p;
    p.pareto = paretoOf(aggs);
    std::vector<std::size_t> again;
    for (Aggregate& a : aggs) {
        p.histograms.push_back(emptyHistogram(a.capability, bins));
        if (a.binned) p.histograms.back().counts = std::move(a.bins);
        else again.push_back(p.histograms.size() - 1);
        p.capability.push_back(std::move(a.capability));
    }
    if (withHistograms) binsAgain(db, s, again, p.histograms);
    return p;
}

}  // namespace

std::vector<ParetoRow> failurePareto(Database& db, const Filter& filter) {
    return paretoOf(aggregates(db, scopeOf(filter), 1, {}));
}

std::vector<Capability> capability(Database& db, const Filter& filter) {
    return profile(db, filter, 1, false).capability;
}

std::vector<Histogram> histograms(Database& db, const Filter& filter, int bins) {
    return profile(db, filter, bins, true).histograms;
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

namespace {

// One measurement's values under one plan and limit set, oldest first, with
// their runs' start times.
struct Series {
    std::vector<double> values;
    std::vector<std::string> times;
};

Series seriesOf(Database& db, const Filter& filter, const Capability& c, std::size_t limit,
               const std::optional<std::pair<std::string, int>>& place = std::nullopt) {
    Scope s = scopeOf(filter);
    if (place) {
        s.where += " AND r.station = ? AND r.slot = ?";
        s.params.push_back(place->first);
        s.params.push_back(static_cast<long long>(place->second));
    }
    std::string sql = "SELECT m.value, r.started_at FROM runs r CROSS JOIN measurements m" + s.where +
                      " AND m.run_id = r.id AND m.name = ? AND m.value IS NOT NULL"
                      " AND r.plan_hash = ? AND COALESCE(m.low, ?) = ? AND COALESCE(m.high, ?) = ?"
                      " ORDER BY r.started_at DESC, r.id DESC, m.position DESC LIMIT ?";
    Series series;
    for (const Row& r : db.query(sql, plus(s.params, {c.measurement, c.planHash, kOpen, c.low.value_or(kOpen),
                                                      kOpen, c.high.value_or(kOpen),
                                                      static_cast<long long>(limit)}))) {
        series.values.push_back(asDouble(r[0]));
        series.times.push_back(asText(r[1]));
    }
    std::reverse(series.values.begin(), series.values.end());
    std::reverse(series.times.begin(), series.times.end());
    return series;
}

// Every chart's series at once: the values of the most recent `limit` runs
// in one query; a series those runs leave short (a plan tested less often)
// is read on its own.
std::vector<Series> recentSeries(Database& db, const Filter& filter, const std::vector<Capability>& caps,
                                 std::size_t limit) {
    std::map<GroupKey, std::size_t> index;
    for (std::size_t i = 0; i < caps.size(); ++i)
        index[keyOf(caps[i].measurement, caps[i].planHash, caps[i].low, caps[i].high)] = i;
    std::vector<Series> out(caps.size());
    Scope s = scopeOf(filter);
    std::string sql = "SELECT m.name, r.plan_hash, m.low, m.high, m.value, r.started_at FROM runs r "
                      "JOIN measurements m ON m.run_id = r.id WHERE m.value IS NOT NULL AND r.id IN "
                      "(SELECT r.id FROM runs r" + s.where + " ORDER BY r.started_at DESC, r.id DESC LIMIT ?) "
                      "ORDER BY r.started_at DESC, r.id DESC, m.position DESC";
    for (const Row& r : db.query(sql, plus(s.params, {static_cast<long long>(limit)}))) {
        auto at = index.find(keyOf(asText(r[0]), asText(r[1]), asOptionalDouble(r[2]), asOptionalDouble(r[3])));
        if (at == index.end() || out[at->second].values.size() >= limit) continue;
        out[at->second].values.push_back(asDouble(r[4]));
        out[at->second].times.push_back(asText(r[5]));
    }
    for (std::size_t i = 0; i < caps.size(); ++i) {
        Series& series = out[i];
        if (series.values.size() < std::min<std::size_t>(limit, static_cast<std::size_t>(caps[i].count))) {
            series = seriesOf(db, filter, caps[i], limit);
            continue;
        }
        std::reverse(series.values.begin(), series.values.end());
        std::reverse(series.times.begin(), series.times.end());
    }
    return out;
}

// Counts get a c chart; a code the plan expects one value of (an id) gets
// none; variables an individuals or X-bar/R chart. Without spread a chart
// keeps its points and has no limits or rules.
ControlChart chartOf(const Capability& c, const Series& values, const AnalysisOptions& options) {
    const std::vector<double>& series = values.values;
    ControlChart chart;
    if (c.units == "code" && !(c.low && c.high && *c.low < *c.high)) chart.kind = ChartKind::None;
    else if (c.units == "count") chart = cChart(series);
    else chart = options.subgroupSize > 1 ? xbarRChart(series, options.subgroupSize) : individualsChart(series);
    if (chart.kind == ChartKind::None) chart.hasLimits = false;
    else if (!hasSpread(series)) withoutLimits(chart);
    // A subgroup is placed at its first run.
    std::size_t step = chart.kind == ChartKind::XbarR ? static_cast<std::size_t>(chart.subgroupSize) : 1;
    for (std::size_t i = 0; i < chart.points.size() && i * step < values.times.size(); ++i)
        chart.times.push_back(values.times[i * step]);
    chart.measurement = c.measurement;
    chart.units = c.units;
    chart.plan = c.plan;
    chart.planHash = c.planHash;
    return chart;
}

// Lowest Cpk first, those without one last; capability, histograms and
// charts stay index for index.
void sortByRisk(Report& report) {
    std::vector<std::size_t> order(report.capability.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto &x = report.capability[a].cpk, &y = report.capability[b].cpk;
        if (x.has_value() != y.has_value()) return x.has_value();
        return x && *x < *y;
    });
    auto reorder = [&order](auto& items) {
        if (items.size() != order.size()) return;
        std::remove_reference_t<decltype(items)> sorted;
        for (std::size_t i : order) sorted.push_back(std::move(items[i]));
        items = std::move(sorted);
    };
    reorder(report.capability);
    reorder(report.histograms);
    reorder(report.charts);
}

}  // namespace

namespace {

// Failures ranked within each station, or each station's slot.
std::vector<StationPareto> paretoByPlace(const std::vector<FailedRow>& failed, bool bySlot) {
    std::map<std::pair<std::string, long long>, std::map<std::string, std::pair<long long, long long>>> byPlace;
    for (const FailedRow& f : failed) {
        auto& counts = byPlace[{f.station, bySlot ? f.slot : 0}][std::get<0>(f.group)];
        counts.first += f.failures;
        counts.second += f.marginals;
    }
    std::vector<StationPareto> out;
    for (auto& [place, counts] : byPlace) {
        StationPareto p{place.first, 0, {}, std::nullopt};
        if (bySlot) p.slot = static_cast<int>(place.second);
        for (const auto& [name, c] : counts) p.rows.push_back({name, c.first, c.second, 0, 0});
        std::sort(p.rows.begin(), p.rows.end(), [](const ParetoRow& x, const ParetoRow& y) {
            return std::tie(y.failures, y.marginals, x.measurement) < std::tie(x.failures, x.marginals, y.measurement);
        });
        for (const ParetoRow& row : p.rows) p.failures += row.failures;
        double running = 0;
        for (ParetoRow& row : p.rows) {
            row.share = p.failures ? static_cast<double>(row.failures) / static_cast<double>(p.failures) : 0;
            running += row.share;
            row.cumulative = running;
        }
        out.push_back(std::move(p));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StationPareto& x, const StationPareto& y) { return x.failures > y.failures; });
    return out;
}

}  // namespace

std::vector<StationPareto> failureParetoByStation(Database& db, const Filter& filter) {
    return paretoByPlace(failedRows(db, scopeOf(filter)), false);
}

std::vector<StationPareto> failureParetoBySlot(Database& db, const Filter& filter) {
    return paretoByPlace(failedRows(db, scopeOf(filter)), true);
}

Report analyse(Database& db, const Filter& filter, const AnalysisOptions& options) {
    Report report;
    report.filter = filter;
    std::vector<std::vector<LineYieldRow>> units;
    {
        // A window's runs and units grouped by hashing, not by sorting their
        // text keys through the database's collation: the planner expects
        // few rows and sorts them, a third of each query's time on a line.
        std::optional<WithSetting> hashed;
        if (db.dialect() == Dialect::Postgres) hashed.emplace(db, "enable_sort", "off");
        report.yield = yieldByPlanStationDay(db, filter);
        units = lineYields(db, filter, {YieldBy::Line, YieldBy::Station, YieldBy::Day, YieldBy::Hour, YieldBy::Slot});
    }
    for (const YieldRow& y : report.yield) report.runs += y.runs;
    report.unitYield = std::move(units[0]);
    report.unitYieldByStation = std::move(units[1]);
    report.unitYieldByDay = std::move(units[2]);
    report.unitYieldByHour = std::move(units[3]);
    report.unitYieldBySlot = std::move(units[4]);
    // The failed rows once: the rankings by station and slot, and the edges
    // the histograms are counted against in the one scan of every value.
    std::vector<FailedRow> failed = failedRows(db, scopeOf(filter));
    Profile p = profile(db, filter, options.histogramBins, true, &failed);
    report.pareto = std::move(p.pareto);
    report.paretoByStation = paretoByPlace(failed, false);
    report.paretoBySlot = paretoByPlace(failed, true);
    report.capability = std::move(p.capability);
    report.histograms = std::move(p.histograms);
    std::vector<Series> series = recentSeries(db, filter, report.capability, options.chartPoints);
    for (std::size_t i = 0; i < report.capability.size(); ++i)
        report.charts.push_back(chartOf(report.capability[i], series[i], options));
    sortByRisk(report);
    if (options.bySlot) {
        Scope s = scopeOf(filter);
        std::vector<std::pair<std::string, int>> places;
        for (const Row& r : db.query("SELECT DISTINCT r.station, r.slot FROM runs r" + s.where +
                                         " AND r.slot IS NOT NULL ORDER BY 1, 2", s.params))
            places.emplace_back(asText(r[0]), static_cast<int>(asInt(r[1])));
        for (const Capability& c : report.capability)
            for (const auto& place : places) {
                Series values = seriesOf(db, filter, c, options.chartPoints, place);
                if (values.values.empty()) continue;
                ControlChart chart = chartOf(c, values, options);
                chart.station = place.first;
                chart.slot = place.second;
                report.slotCharts.push_back(std::move(chart));
            }
    }
    if (!filter.serial.empty()) report.history = serialHistory(db, filter.serial);
    return report;
}

}  // namespace zorvcap::results
