// The report as a line reads it, on a designed line of three stations:
// a measurement drifting in time, one failing at one station's fixture,
// one that fails once elsewhere, and one without spread.
#include "backend.h"
#include "results/analytics.h"
#include "results/render.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

using namespace zorvcap::results;
using zorvtest::Backend;
using zorvtest::FreshDatabase;

namespace {

constexpr int kRuns = 12;

std::string timeOf(int i) {
    char at[48];
    std::snprintf(at, sizeof at, "2026-12-01T%02d:%02d:00.000Z", 8 + i / 6, (i % 6) * 10);
    return at;
}

class LineReportTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && zorvtest::postgresAdminUrl().empty())
            GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
        ResultsStore store = ResultsStore::open(fresh_->location());
        // Stored newest first: the charts must put them in time order.
        for (int i = kRuns - 1; i >= 0; --i) {
            const char* station = i % 3 == 0 ? "st1" : i % 3 == 1 ? "st2" : "st3";
            double drift = 2 + 0.5 * i;
            double fixture = i % 3 == 1 && i != 10 ? 11 : i == 3 ? 9.5 : 5;  // st2 fails 3 of 4; st1 once marginal
            double once = i == 5 ? 10.5 : 5;                                 // st3 fails once
            RunRecord run = zorvtest::sampleRun("SN-" + std::to_string(i), {drift, fixture, 5, once}, timeOf(i));
            run.station = station;
            run.slot = i / 3 % 2;  // st2's failures: 2 of 2 runs on slot 0, 1 of 2 on slot 1
            ASSERT_TRUE(store.completeRun(run));
        }
    }
    Report report(const AnalysisOptions& options = {}) {
        ResultsStore store = ResultsStore::open(fresh_->location());
        return analyse(store.database(), {}, options);
    }

    std::unique_ptr<FreshDatabase> fresh_;
};

TEST_P(LineReportTest, MeasurementsComeByRiskLowestCpkFirst) {
    Report r = report();
    ASSERT_EQ(r.capability.size(), 4u);
    const char* order[] = {"m1", "m0", "m3", "m2"};  // Cpk 0.372, 0.878, 0.953, none (no spread)
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.capability[i].measurement, order[i]) << i;
        EXPECT_EQ(r.histograms[i].measurement, order[i]) << i;
        EXPECT_EQ(r.charts[i].measurement, order[i]) << i;
    }
    EXPECT_NEAR(*r.capability[1].cpk, 4.75 / (3 * 0.5 * std::sqrt(13.0)), 1e-9);
    EXPECT_LT(*r.capability[0].cpk, *r.capability[1].cpk);
    EXPECT_LT(*r.capability[1].cpk, *r.capability[2].cpk);
    EXPECT_FALSE(r.capability[3].cpk);
}

TEST_P(LineReportTest, ChartPointsCarryTheirRunsStartInTimeOrder) {
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        AnalysisOptions options;
        options.subgroupSize = n;
        Report r = report(options);
        const ControlChart& drift = r.charts[1];
        ASSERT_EQ(drift.measurement, "m0");
        ASSERT_EQ(drift.points.size(), static_cast<size_t>(kRuns / n));
        ASSERT_EQ(drift.times.size(), drift.points.size());
        for (size_t i = 0; i < drift.points.size(); ++i) {
            int first = static_cast<int>(i) * n;  // a subgroup at its first run
            EXPECT_EQ(drift.times[i], timeOf(first)) << i;
            EXPECT_NEAR(drift.points[i], 2 + 0.5 * (first + (n - 1) / 2.0), 1e-9) << i;
        }
    }
}

TEST_P(LineReportTest, FailuresRankPerStationSoTheBadFixtureShows) {
    Report r = report();
    struct Want {
        const char* station;
        long long failures;
        const char* measurement;
        long long fails, marginals;
        double share;
    } want[] = {{"st2", 3, "m1", 3, 0, 1.0}, {"st3", 1, "m3", 1, 0, 1.0}, {"st1", 0, "m1", 0, 1, 0.0}};
    ASSERT_EQ(r.paretoByStation.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const StationPareto& got = r.paretoByStation[i];
        EXPECT_EQ(got.station, want[i].station);
        EXPECT_EQ(got.failures, want[i].failures);
        ASSERT_EQ(got.rows.size(), 1u) << got.station;
        EXPECT_EQ(got.rows[0].measurement, want[i].measurement);
        EXPECT_EQ(got.rows[0].failures, want[i].fails);
        EXPECT_EQ(got.rows[0].marginals, want[i].marginals);
        EXPECT_DOUBLE_EQ(got.rows[0].share, want[i].share);
    }
    ResultsStore store = ResultsStore::open(fresh_->location());
    auto one = failureParetoByStation(store.database(), {"", "", "st3", ""});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].station, "st3");
}

TEST_P(LineReportTest, FailuresRankPerSlotSoTheBadBoardShows) {
    Report r = report();
    struct Want {
        const char* station;
        int slot;
        long long failures, marginals;
    } want[] = {{"st2", 0, 2, 0}, {"st2", 1, 1, 0}, {"st3", 1, 1, 0}, {"st1", 1, 0, 1}};
    ASSERT_EQ(r.paretoBySlot.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const StationPareto& got = r.paretoBySlot[i];
        EXPECT_EQ(got.station, want[i].station) << i;
        EXPECT_EQ(got.slot, want[i].slot) << i;
        EXPECT_EQ(got.failures, want[i].failures) << i;
        ASSERT_EQ(got.rows.size(), 1u);
        EXPECT_EQ(got.rows[0].marginals, want[i].marginals) << i;
    }
    EXPECT_FALSE(r.paretoByStation[0].slot);
    EXPECT_EQ(reportJson(r)["pareto_by_slot"][0]["slot"], 0);
}

TEST_P(LineReportTest, ChartsBySlotOnRequestHoldEachSlotsRunsInTimeOrder) {
    EXPECT_TRUE(report().slotCharts.empty());
    AnalysisOptions options;
    options.bySlot = true;
    Report r = report(options);
    ASSERT_EQ(r.slotCharts.size(), 4u * 3 * 2);  // four measurements at three stations' two slots
    const ControlChart* st1 = nullptr;
    for (const ControlChart& c : r.slotCharts)
        if (c.measurement == "m0" && c.station == "st1" && c.slot == 0) st1 = &c;
    ASSERT_NE(st1, nullptr);
    EXPECT_EQ(st1->points, (std::vector<double>{2, 5}));  // runs 0 and 6 of the drift
    EXPECT_EQ(st1->times, (std::vector<std::string>{timeOf(0), timeOf(6)}));
    EXPECT_EQ(r.slotCharts.front().measurement, "m1") << "in the charts' order: by risk";
    std::ostringstream text, html;
    renderText(r, text);
    renderHtml(r, html);
    EXPECT_NE(text.str().find("Control charts by station and slot"), std::string::npos);
    EXPECT_NE(html.str().find("st1 slot 0"), std::string::npos);
    EXPECT_EQ(reportJson(r)["slot_charts"].size(), 24u);
}

TEST_P(LineReportTest, UnitYieldBySlotInEveryForm) {
    Report r = report();
    ASSERT_EQ(r.unitYieldBySlot.size(), 2u);
    for (std::size_t slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(r.unitYieldBySlot[slot].key, std::to_string(slot));
        EXPECT_EQ(r.unitYieldBySlot[slot].serials, 6);
        EXPECT_EQ(r.unitYieldBySlot[slot].firstPassed, 4) << "two failures on each slot";
    }
    std::ostringstream text, html;
    renderText(r, text);
    renderHtml(r, html);
    EXPECT_NE(text.str().find("\nslot            units  first pass"), std::string::npos);
    EXPECT_NE(html.str().find("<th>slot</th><th>units</th>"), std::string::npos);
    EXPECT_EQ(reportJson(r)["unit_yield"]["by_slot"][1]["key"], "1");
}

TEST_P(LineReportTest, EveryRendererShowsTimesTheStationsAndTheTrend) {
    Report r = report();
    std::ostringstream text, html;
    renderText(r, text);
    renderHtml(r, html);
    nlohmann::ordered_json json = reportJson(r);
    EXPECT_NE(text.str().find("Failures at st2"), std::string::npos);
    EXPECT_NE(text.str().find("Failures at st2 slot 0"), std::string::npos);
    EXPECT_NE(text.str().find(timeOf(0) + " .. " + timeOf(kRuns - 1)), std::string::npos);
    EXPECT_EQ(json["charts"][1]["times"][0], timeOf(0));
    EXPECT_EQ(json["pareto_by_station"][0]["station"], "st2");
    EXPECT_EQ(json["capability"][0]["measurement"], "m1");
    const std::string page = html.str();
    EXPECT_NE(page.find(">2026-12-01 08:00</text>"), std::string::npos);  // the time axis's first tick
    EXPECT_NE(page.find(">2026-12-01 09:50</text>"), std::string::npos);  // and its last
    EXPECT_NE(page.find("<svg class='trend'"), std::string::npos);       // two hours: a trend line
    EXPECT_NE(page.find("Failures at st2"), std::string::npos);
    EXPECT_LT(page.find("<h3>m1"), page.find("<h3>m0"));
}

INSTANTIATE_TEST_SUITE_P(Backends, LineReportTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return zorvtest::backendName(p.param); });

}  // namespace
