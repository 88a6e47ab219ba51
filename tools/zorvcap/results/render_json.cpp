/*
 * Turns a finished Report into one JSON object and returns it; writing it out is left to the
 * caller. reportJson adds one key per section, and since the JSON type keeps insertion order, the
 * order of the statements is the order of the keys in the output. Rows come from small helpers
 * where several sections share a layout, such as chartJson for both lists of charts. Rates and
 * shares stay plain fractions here, so 0.125 is written where the text report prints 12.5%.
 */
#include "results/render.h"

namespace zorvcap::results {

using Json = nlohmann::ordered_json;

namespace {

// A missing value becomes null rather than a left-out key, so rows of one section keep the same
// keys.
Json optional(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json runsJson(const std::vector<RunSummary>& runs) {
    // Starts as an array because a default Json is null: without runs the result must be [] and
    // not null.
    Json out = Json::array();
    for (const RunSummary& r : runs)
        out.push_back({{"id", r.id}, {"serial", r.serial}, {"station", r.station}, {"plan", r.planName},
                       {"started_at", r.startedAt}, {"ended_at", r.endedAt}, {"outcome", outcomeName(r.outcome)},
                       {"failed_measurements", r.failedMeasurements}});
    return out;
}

Json chartJson(const ControlChart& c) {
    Json violations = Json::array();
    for (const Violation& v : c.violations) violations.push_back({{"index", v.index}, {"rule", v.rule}});
    // A chart without limits gets null for sigma, lcl, ucl and both range limits, so a reader
    // cannot take leftover numbers for real limits. The centre and range_centre are written either
    // way.
    auto limit = [&c](double v) { return c.hasLimits ? Json(v) : Json(nullptr); };
    return {{"measurement", c.measurement}, {"units", c.units}, {"plan", c.plan}, {"plan_hash", c.planHash},
            {"kind", chartKindName(c.kind)}, {"subgroup_size", c.subgroupSize},
            {"points", c.points}, {"times", c.times}, {"centre", c.centre}, {"sigma", limit(c.sigma)}, {"lcl", limit(c.lcl)},
            {"ucl", limit(c.ucl)},
            {"violations", violations}, {"ranges", c.ranges}, {"range_centre", c.rangeCentre},
            {"range_lcl", limit(c.rangeLcl)}, {"range_ucl", limit(c.rangeUcl)}};
}

}  // namespace

Json reportJson(const Report& report) {
    Json j;
    const Filter& f = report.filter;
    j["filter"] = {{"since", f.since}, {"plan", f.plan}, {"station", f.station}, {"serial", f.serial}};
    j["runs"] = report.runs;
    // Set before the loop so that an empty section still shows as []; with no rows the loop would
    // not touch the key and it would be missing.
    j["yield"] = Json::array();
    for (const YieldRow& y : report.yield)
        j["yield"].push_back({{"plan", y.plan}, {"station", y.station}, {"day", y.day}, {"runs", y.runs},
                              {"passed", y.passed}, {"failed", y.failed},
                              {"unmeasured", y.unmeasured}, {"errors", y.errors},
                              {"aborted", y.aborted}, {"incomplete", y.incomplete}, {"yield", optional(y.yield)}});
    // One row layout for the five groupings below. The key "units" holds a count of serials here,
    // while in the capability and chart rows the same key holds the units of the measurement. An
    // empty group key is written as an empty string.
    auto unitYield = [](const std::vector<LineYieldRow>& rows) {
        Json out = Json::array();
        for (const LineYieldRow& y : rows)
            out.push_back({{"key", y.key}, {"units", y.serials}, {"first_passed", y.firstPassed},
                           {"final_passed", y.finalPassed}, {"runs", y.runs}, {"first_pass_yield", y.firstPassYield},
                           {"final_yield", y.finalYield}, {"retest_rate", y.retestRate}});
        return out;
    };
    j["unit_yield"] = {{"line", unitYield(report.unitYield)},
                       {"by_station", unitYield(report.unitYieldByStation)},
                       {"by_day", unitYield(report.unitYieldByDay)},
                       {"by_hour", unitYield(report.unitYieldByHour)},
                       {"by_slot", unitYield(report.unitYieldBySlot)}};
    j["pareto"] = Json::array();
    for (const ParetoRow& p : report.pareto)
        j["pareto"].push_back({{"measurement", p.measurement}, {"failures", p.failures},
                               {"marginals", p.marginals}, {"share", p.share}, {"cumulative", p.cumulative}});
    // The two lists differ only in key and source. The pairs hold pointers, so the vectors are not
    // copied into the loop's list.
    for (const auto& [key, places] : {std::pair{"pareto_by_station", &report.paretoByStation},
                                      std::pair{"pareto_by_slot", &report.paretoBySlot}}) {
        j[key] = Json::array();
        for (const StationPareto& station : *places) {
            Json rows = Json::array();
            for (const ParetoRow& p : station.rows)
                rows.push_back({{"measurement", p.measurement}, {"failures", p.failures}, {"marginals", p.marginals},
                                {"share", p.share}, {"cumulative", p.cumulative}});
            Json place{{"station", station.station}};
            // Added between station and failures to keep that key order. A place without a slot
            // has no "slot" key at all, unlike the slot charts below, which write null.
            if (station.slot) place["slot"] = *station.slot;
            place["failures"] = station.failures;
            place["rows"] = rows;
            j[key].push_back(place);
        }
    }
    j["capability"] = Json::array();
    for (const Capability& c : report.capability)
        j["capability"].push_back({{"measurement", c.measurement}, {"plan", c.plan}, {"plan_hash", c.planHash},
                                   {"units", c.units}, {"count", c.count}, {"spread", c.spread},
                                   {"mean", c.mean}, {"stddev", c.stddev}, {"min", c.min}, {"max", c.max},
                                   {"low", optional(c.low)}, {"high", optional(c.high)}, {"cp", optional(c.cp)},
                                   {"cpk", optional(c.cpk)}});
    j["histograms"] = Json::array();
    for (const Histogram& h : report.histograms)
        j["histograms"].push_back({{"measurement", h.measurement}, {"plan", h.plan}, {"plan_hash", h.planHash},
                                   {"start", h.start}, {"width", h.width},
                                   {"counts", h.counts}, {"low", optional(h.low)}, {"high", optional(h.high)}});
    j["charts"] = Json::array();
    // Charts of each kind are written, including ChartKind::None, which the text report skips.
    for (const ControlChart& c : report.charts) j["charts"].push_back(chartJson(c));
    j["slot_charts"] = Json::array();
    for (const ControlChart& c : report.slotCharts) {
        // Same object as for a plain chart, with station and slot appended as the last two keys.
        Json chart = chartJson(c);
        chart["station"] = c.station;
        chart["slot"] = c.slot ? Json(*c.slot) : Json(nullptr);
        j["slot_charts"].push_back(chart);
    }
    // Written whatever the filter holds; the text report prints its history only when a serial was
    // asked for.
    j["history"] = runsJson(report.history);
    return j;
}

}  // namespace zorvcap::results
