// What engineers ask of the results: yield, the failures that matter most,
// process capability, control charts and one unit's history. Each answer is
// a plain struct; the counting and the sums run in the database.
#ifndef ZORVCAP_RESULTS_ANALYTICS_H
#define ZORVCAP_RESULTS_ANALYTICS_H

#include "results/control_chart.h"
#include "results/database.h"
#include "results/filter.h"
#include "results/line_yield.h"
#include "results/run_record.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvcap::results {

struct RunSummary {
    std::string id, serial, station, planName, startedAt, endedAt;
    Outcome outcome = Outcome::Incomplete;
    long long failedMeasurements = 0;
};

// Runs per plan, station and UTC day. Yield: passed / finished (runs no
// longer INCOMPLETE); absent when none finished.
struct YieldRow {
    std::string plan, station, day;
    long long runs = 0, passed = 0, failed = 0, errors = 0, aborted = 0, incomplete = 0;
    std::optional<double> yield;
    long long unmeasured = 0;  // a measurement could not be made: neither passed nor failed
};

// Measurements by how often they failed, most first (a Pareto ranking).
struct ParetoRow {
    std::string measurement;
    long long failures = 0, marginals = 0;
    double share = 0, cumulative = 0;  // of all failures, 0..1
};

// Per measurement, plan (its hash) and limit set, never mixed: Cp = (high -
// low) / 6s, Cpk = min(high - mean, mean - low) / 3s with s the sample
// standard deviation; one-sided limits give Cpk alone; absent with fewer
// than two values or without spread (hasSpread: s = 0, or below 1e-9 of
// the mean's magnitude).
// One station's failures ranked as above: a measurement that fails at one
// station and not at the others points at that station's fixture.
struct StationPareto {
    std::string station;
    long long failures = 0;        // of every measurement at this station (or slot)
    std::vector<ParetoRow> rows;   // shares of this station's (or slot's) failures
    std::optional<int> slot;       // the station's slot, in the ranking by slot
};

struct Capability {
    std::string measurement, units;
    std::string plan, planHash;
    bool spread = false;
    long long count = 0;
    double mean = 0, stddev = 0, min = 0, max = 0;
    std::optional<double> low, high, cp, cpk;
};

// Equal bins from `start`, spanning the values and the limits.
struct Histogram {
    std::string measurement, units;
    std::string plan, planHash;
    double start = 0, width = 0;
    std::vector<long long> counts;
    std::optional<double> low, high;
};

struct AnalysisOptions {
    int subgroupSize = 1;          // 1: individuals charts; 2..10: X-bar/R
    std::size_t chartPoints = 500; // the most recent values charted per measurement
    int histogramBins = 20;
    bool bySlot = false;           // also a chart per station and slot (Report::slotCharts)
};

struct Report {
    Filter filter;
    long long runs = 0;
    std::vector<YieldRow> yield;
    std::vector<ParetoRow> pareto;
    std::vector<StationPareto> paretoByStation;  // the station with most failures first
    std::vector<StationPareto> paretoBySlot;     // each station's slots, the one with most failures first
    // One entry per measurement, plan and limit set, in the same order in
    // each: by risk, the lowest Cpk first, those without a Cpk last.
    std::vector<Capability> capability;
    std::vector<Histogram> histograms;
    std::vector<ControlChart> charts;
    // With AnalysisOptions::bySlot: each chart again per station and slot,
    // in the order of charts, then by station and slot.
    std::vector<ControlChart> slotCharts;
    std::vector<RunSummary> history;  // the serial's runs, when the filter names one
    // By unit: the line's first-pass and final yield, and the same by
    // station, day and hour (a trend in time order), and by slot (over the
    // stations the filter takes; "" for records without one).
    std::vector<LineYieldRow> unitYield, unitYieldByStation, unitYieldByDay, unitYieldByHour, unitYieldBySlot;
};

long long countRuns(Database& db, const Filter& filter);
// The most recent runs first, at most `limit`.
std::vector<RunSummary> listRuns(Database& db, const Filter& filter, std::size_t limit);
std::vector<YieldRow> yieldByPlanStationDay(Database& db, const Filter& filter);
std::vector<ParetoRow> failurePareto(Database& db, const Filter& filter);
// Per station (the run's), the station with most failures first.
std::vector<StationPareto> failureParetoByStation(Database& db, const Filter& filter);
// The same per station and slot: a slot whose failures stand out has a bad fixture or board.
std::vector<StationPareto> failureParetoBySlot(Database& db, const Filter& filter);
std::vector<Capability> capability(Database& db, const Filter& filter);
// One histogram per measurement, in the order of capability().
std::vector<Histogram> histograms(Database& db, const Filter& filter, int bins);
// One measurement's values, oldest first: the last `limit` by run start.
std::vector<double> measurementSeries(Database& db, const Filter& filter, const std::string& name,
                                      std::size_t limit);
// Every run of one unit, oldest first.
std::vector<RunSummary> serialHistory(Database& db, const std::string& serial);

// All of the above for the runs the filter selects.
Report analyse(Database& db, const Filter& filter, const AnalysisOptions& options = {});

}  // namespace zorvcap::results

#endif
