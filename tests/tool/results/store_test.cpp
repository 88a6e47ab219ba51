// The same store cases against SQLite and PostgreSQL.
#include "results/analytics.h"
#include "backend.h"
#include "results/record_json.h"
#include "results/render.h"
#include "results/run_writer.h"
#include "results/spool.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace zorvcap::results;
using zorvtest::Backend;
using zorvtest::FreshDatabase;
using zorvtest::sampleRun;

namespace {

// Runs each case against a database of its own, once per backend, and compares what comes back
// with hand-worked values. SetUp creates the database for the backend under test, and open() gives
// a store on it, so a test can open several stores over the same data. Records come from
// sampleRun, richRun or Fleet and go in through the store, the spool or RunWriter. The analytics
// tests then query the store's database directly, and their expected numbers all derive from the
// values in Fleet.
class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so fresh_ stays null
    // without being dereferenced.
    void SetUp() override {
        if (GetParam() == Backend::Postgres && zorvtest::postgresAdminUrl().empty())
            GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
    }
    ResultsStore open() { return ResultsStore::open(fresh_->location()); }

    // Held by pointer because the backend is chosen in SetUp. It outlives the stores, which are
    // locals of the test bodies.
    std::unique_ptr<FreshDatabase> fresh_;
};

RunRecord richRun() {
    RunRecord run = sampleRun("SN-7", {5.0, 9.5, 11.0});
    run.outcome = Outcome::Error;
    run.phases.push_back({"focus", Outcome::Error, -17, "board refused \"I2C\" write; 'quoted'", {}});
    run.phases[0].measurements[0].low.reset();
    run.phases[0].measurements[0].marginalLow.reset();
    run.attachments = {{"frames/a.raw", std::string(64, 'a')}, {"frames/b.png", std::string(64, 'b')}};
    run.endedAt = "2026-12-01T08:00:07.250Z";
    // What made it, where, and when its phases ran: the store keeps these too.
    run.boardName = "Bench-C";
    run.slot = 2;
    run.tool = {"zorvcap", "0.1.0"};
    run.library = {"ZorvDLL", "0.1.0"};
    run.boardLibrary = {"ZorvSdk", ""};
    run.settings.sha256 = std::string(64, 'c');
    run.phases[0].startedAt = "2026-12-01T08:00:01.000Z";
    run.phases[0].endedAt = "2026-12-01T08:00:02.500Z";
    return run;
}

// Every field, doubles exactly (they travel at full precision).
void expectSameRecord(const RunRecord& a, const RunRecord& b) { EXPECT_EQ(toJson(a).dump(1), toJson(b).dump(1)); }

TEST_P(StoreTest, CreatesTheSchemaOnceAndReopensIt) {
    EXPECT_EQ(open().schemaVersion(), kSchemaVersion);
    ResultsStore again = open();
    EXPECT_EQ(again.schemaVersion(), kSchemaVersion);
    EXPECT_EQ(asInt(again.database().query("SELECT COUNT(*) FROM schema_version").at(0).at(0)), kSchemaVersion);
}

// A store of the first schema, as stations hold it: measurements all have values.
void makeFirstSchema(Database& db) {
    db.exec(R"(CREATE TABLE schema_version (version INTEGER NOT NULL);
        INSERT INTO schema_version (version) VALUES (1);
        CREATE TABLE runs (
            id TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL,
            plan_name TEXT NOT NULL, plan_hash TEXT NOT NULL,
            started_at TEXT NOT NULL, ended_at TEXT, outcome TEXT NOT NULL);
        CREATE TABLE phases (
            run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
            name TEXT NOT NULL, outcome TEXT NOT NULL, error_code INTEGER, error_text TEXT NOT NULL,
            PRIMARY KEY (run_id, position));
        CREATE TABLE measurements (
            run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
            phase INTEGER NOT NULL, name TEXT NOT NULL, value DOUBLE PRECISION NOT NULL, units TEXT NOT NULL,
            low DOUBLE PRECISION, high DOUBLE PRECISION,
            marginal_low DOUBLE PRECISION, marginal_high DOUBLE PRECISION, outcome TEXT NOT NULL,
            PRIMARY KEY (run_id, position));
        CREATE INDEX measurements_name ON measurements (name, run_id);
        CREATE TABLE attachments (
            run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
            path TEXT NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY (run_id, position));
        INSERT INTO runs VALUES ('r1', 'SN-1', 'st', 'p', 'h', '2026-12-01T08:00:00.000Z',
                                 '2026-12-01T08:00:01.000Z', 'PASS');
        INSERT INTO phases VALUES ('r1', 0, 'optics', 'PASS', NULL, '');
        INSERT INTO measurements VALUES ('r1', 0, 0, 'm0', 4.5, 'dB', 0, 10, NULL, NULL, 'PASS');)");
}

TEST_P(StoreTest, AFirstSchemaStoreIsMigratedKeepingItsValues) {
    {
        std::unique_ptr<Database> db = GetParam() == Backend::Sqlite ? openSqlite(fresh_->location(), {})
                                                                     : openPostgres(fresh_->location(), {});
        makeFirstSchema(*db);
    }
    ResultsStore store = open();
    EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
    std::optional<RunRecord> old = store.loadRun("r1");
    ASSERT_TRUE(old);
    ASSERT_EQ(old->phases.at(0).measurements.size(), 1u);
    EXPECT_DOUBLE_EQ(old->phases[0].measurements[0].value, 4.5);
    EXPECT_EQ(old->phases[0].measurements[0].reason, "");
    RunRecord run = sampleRun("SN-2", {5.0});
    run.phases[0].measurements.push_back(unmeasured("m1", "dB", "no edge"));
    EXPECT_TRUE(store.completeRun(run));
    EXPECT_TRUE(std::isnan(store.loadRun(run.id)->phases[0].measurements[1].value));
}

// A measurement that could not be made keeps its reason and no value; a
// phase not run keeps why. Neither moves a figure of the measured values.
TEST_P(StoreTest, UnmeasuredValuesAreKeptWithTheirReasonAndLeftOutOfTheFigures) {
    ResultsStore store = open();
    RunRecord measured = sampleRun("SN-1", {5.0, 1.0}, "2026-12-01T08:00:00.000Z");
    RunRecord run = sampleRun("SN-2", {7.0}, "2026-12-01T09:00:00.000Z");
    run.outcome = Outcome::Unmeasured;
    run.phases[0].outcome = Outcome::Unmeasured;
    run.phases[0].errorText = "m1: no edge found across the region";
    run.phases[0].measurements.push_back(unmeasured("m1", "dB", "no edge found across the region"));
    run.phases.push_back({"power", Outcome::Skipped, std::nullopt, "not run: the run was stopped", {}});
    ASSERT_TRUE(store.completeRun(measured));
    ASSERT_TRUE(store.completeRun(run));
    expectSameRecord(*store.loadRun(run.id), run);
    EXPECT_EQ(toJson(run)["phases"][0]["measurements"][1]["value"], nullptr);
    EXPECT_EQ(recordFromJson(toJson(run)).phases[0].measurements[1].reason, "no edge found across the region");
    EXPECT_EQ(asInt(store.database()
                        .query("SELECT COUNT(*) FROM measurements WHERE value IS NULL AND outcome = 'UNMEASURED'")
                        .at(0).at(0)),
              1);
    auto caps = capability(store.database(), {});
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[1].measurement, "m1");
    EXPECT_EQ(caps[1].count, 1);
    EXPECT_DOUBLE_EQ(caps[1].mean, 1.0);
    EXPECT_EQ(measurementSeries(store.database(), {}, "m1", 10), std::vector<double>{1.0});
    long long binned = 0;
    std::vector<Histogram> hists = histograms(store.database(), {}, 4);
    for (long long c : hists.at(1).counts) binned += c;
    EXPECT_EQ(binned, 1);
    auto yield = yieldByPlanStationDay(store.database(), {});
    ASSERT_EQ(yield.size(), 1u);
    EXPECT_EQ(yield[0].unmeasured, 1);
    EXPECT_EQ(yield[0].passed, 1);
    EXPECT_DOUBLE_EQ(*yield[0].yield, 0.5);
}

// Two plans with different limits for one measurement, a constant, a count
// and a code: figures per plan and limit set, nothing for the constant's
// spread, a c chart for the count, no chart for the code.
struct LineCase {
    const char* measurement;
    const char* plan;
    std::optional<double> low, high;
    double mean;
    bool cp;  // Cp given (spread and two limits)
    ChartKind chart;
    bool limits;
};

TEST_P(StoreTest, FiguresArePerPlanAndLimitSetAndNeedSpread) {
    ResultsStore store = open();
    auto add = [&](const char* plan, const char* hash, int i, std::vector<Measurement> ms) {
        RunRecord run = sampleRun("SN-" + std::to_string(i), {}, "2026-12-01T08:00:0" + std::to_string(i) + ".000Z");
        run.planName = plan;
        run.planHash = hash;
        run.phases[0].measurements = std::move(ms);
        ASSERT_TRUE(store.completeRun(run));
    };
    auto m = [](const char* name, double v, const char* units, std::optional<double> lo, std::optional<double> hi) {
        return Measurement{name, v, units, lo, hi, std::nullopt, std::nullopt, Outcome::Pass, ""};
    };
    const double counts[] = {0, 2, 1, 1};
    for (int i = 0; i < 4; ++i) {
        add("final", "h1", i,
            {m("mean_level.R", 2000 + 10 * (i % 2) - 5 * i, "DN", 1500, 2500),
             m("exposure_time", 10 + (i == 1 ? 9e-15 : 0), "ms", 9, 11), m("blemish_count", counts[i], "count", {}, 4),
             m("chip_id", 0x5A19, "code", 0x5A19, 0x5A19)});
        add("quick", "h2", 4 + i, {m("mean_level.R", 600 + i, "DN", 500, 700)});
    }
    Report report = analyse(store.database(), {});
    const LineCase cases[] = {
        {"mean_level.R", "final", 1500, 2500, 1997.5, true, ChartKind::Individuals, true},
        {"mean_level.R", "quick", 500, 700, 601.5, true, ChartKind::Individuals, true},
        {"exposure_time", "final", 9, 11, 10, false, ChartKind::Individuals, false},
        {"blemish_count", "final", std::nullopt, 4, 1, false, ChartKind::C, true},
        {"chip_id", "final", 0x5A19, 0x5A19, 0x5A19, false, ChartKind::None, false},
    };
    ASSERT_EQ(report.capability.size(), std::size(cases));
    ASSERT_EQ(report.charts.size(), std::size(cases));
    auto at = [&](const char* name, const char* plan) {
        size_t i = 0;
        while (i < report.capability.size() &&
               !(report.capability[i].measurement == name && report.capability[i].plan == plan))
            ++i;
        return i;
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(c.measurement) + " " + c.plan);
        size_t i = at(c.measurement, c.plan);
        ASSERT_LT(i, report.capability.size());
        const Capability& cap = report.capability[i];
        EXPECT_EQ(cap.count, 4);
        EXPECT_EQ(cap.low, c.low);
        EXPECT_EQ(cap.high, c.high);
        EXPECT_NEAR(cap.mean, c.mean, 1e-9);
        EXPECT_EQ(cap.cp.has_value(), c.cp);
        const ControlChart& chart = report.charts[i];
        EXPECT_EQ(chart.measurement, c.measurement);
        EXPECT_EQ(chart.plan, c.plan);
        EXPECT_EQ(chart.kind, c.chart);
        EXPECT_EQ(chart.hasLimits, c.limits);
        if (!c.limits) {
            EXPECT_TRUE(chart.violations.empty());
        }
    }
    // The constant: no Cp, Cpk or rules whatever its rounding.
    const size_t exposure = at("exposure_time", "final"), blemishes = at("blemish_count", "final"),
                 chip = at("chip_id", "final"), final = at("mean_level.R", "final"), quick = at("mean_level.R", "quick");
    const Capability& constant = report.capability[exposure];
    EXPECT_FALSE(constant.spread);
    EXPECT_FALSE(constant.cpk);
    // The count's c chart: c-bar 1, limits 1 -/+ 3, the lower one at 0.
    const ControlChart& c = report.charts[blemishes];
    EXPECT_DOUBLE_EQ(c.centre, 1);
    EXPECT_DOUBLE_EQ(c.ucl, 4);
    EXPECT_DOUBLE_EQ(c.lcl, 0);
    // Each plan's capability against its own limits.
    EXPECT_NEAR(*report.capability[final].cp, 1000 / (6 * report.capability[final].stddev), 1e-9);
    EXPECT_NEAR(*report.capability[quick].cp, 200 / (6 * report.capability[quick].stddev), 1e-9);
    EXPECT_NEAR(report.capability[quick].stddev, std::sqrt(5.0 / 3), 1e-9);

    auto json = reportJson(report);
    EXPECT_EQ(json["capability"][quick]["plan"], "quick");
    EXPECT_EQ(json["capability"][quick]["low"], 500);
    EXPECT_EQ(json["charts"][blemishes]["kind"], "c");
    EXPECT_EQ(json["charts"][chip]["kind"], "none");
    EXPECT_TRUE(json["charts"][exposure]["ucl"].is_null());
    std::ostringstream text, html;
    renderText(report, text);
    renderHtml(report, html);
    EXPECT_NE(text.str().find("no spread: no limits, no rules"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("chip_id                 final"), text.str().rfind("chip_id                 final"))
        << "a code is in the capability table only";
    EXPECT_NE(html.str().find("c chart"), std::string::npos);
    EXPECT_NE(html.str().find("no chart (a code)"), std::string::npos);
    EXPECT_NE(html.str().find("no spread: no limits"), std::string::npos);
}

TEST_P(StoreTest, AStartedRunIsIncompleteWithNoMeasurementsUntilCompleted) {
    ResultsStore store = open();
    RunRecord run = richRun();
    // The record passed in already has phases and the outcome Error; beginRun must store neither,
    // as the checks below show.
    store.beginRun(run);
    auto started = store.loadRun(run.id);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->outcome, Outcome::Incomplete);
    EXPECT_TRUE(started->phases.empty());
    // The listing is a separate query from loadRun, so it is checked on its own.
    EXPECT_EQ(listRuns(store.database(), {}, 10).at(0).outcome, Outcome::Incomplete);

    EXPECT_TRUE(store.completeRun(run));
    auto done = store.loadRun(run.id);
    ASSERT_TRUE(done);
    expectSameRecord(run, *done);
}

TEST_P(StoreTest, ACompletedRunIsStoredOnceHoweverOftenItIsWritten) {
    ResultsStore store = open();
    RunRecord run = richRun();
    EXPECT_TRUE(store.completeRun(run));
    RunRecord changed = run;
    changed.outcome = Outcome::Pass;
    // The id alone decides: the changed record has the same id, so it is turned down and the
    // stored Error stays.
    EXPECT_FALSE(store.completeRun(changed));
    // A start arriving after completion must not set the run back to Incomplete.
    store.beginRun(run);
    EXPECT_EQ(store.loadRun(run.id)->outcome, Outcome::Error);
    // The values 5.0, 9.5 and 11.0 make three rows, since the focus phase has none; a second
    // insert would make six.
    EXPECT_EQ(asInt(store.database().query("SELECT COUNT(*) FROM measurements").at(0).at(0)), 3);
}

TEST_P(StoreTest, AGaugeStudysNameTravelsWithItsRuns) {
    ResultsStore store = open();
    RunRecord trial = richRun(), plain = sampleRun("SN-8", {5.0});
    trial.study = "msa-1";
    store.beginRun(trial);
    EXPECT_EQ(store.loadRun(trial.id)->study, "msa-1") << "from the run's start";
    store.completeRun(trial);
    store.completeRun(plain);
    expectSameRecord(*store.loadRun(trial.id), trial);
    EXPECT_EQ(store.loadRun(plain.id)->study, "");
    EXPECT_EQ(recordFromJson(toJson(trial)).study, "msa-1");
    EXPECT_FALSE(toJson(plain).contains("study")) << "a run of no study says nothing of one";
}

// More rows than one statement carries, a run already completed (kept), and
// one only started (completed now), in one call.
TEST_P(StoreTest, RunsStoredInBulkAreStoredAsOneByOneAndOnce) {
    ResultsStore store = open();
    RunRecord done = richRun(), started = richRun();
    done.id = newRunId();
    started.id = newRunId();
    ASSERT_TRUE(store.completeRun(done));
    store.beginRun(started);
    std::vector<RunRecord> runs;
    for (int i = 0; i < 30; ++i) {
        RunRecord run = sampleRun("SN-" + std::to_string(i), std::vector<double>(40, 0.25 * i));
        run.attachments = {{"frames/" + std::to_string(i) + ".raw", std::string(64, 'c')}};
        runs.push_back(run);
    }
    RunRecord changed = done;
    changed.outcome = Outcome::Pass;
    runs.push_back(changed);
    runs.push_back(started);
    EXPECT_EQ(store.completeRuns(runs), 31u);
    for (size_t i = 0; i < runs.size(); ++i) {
        auto stored = store.loadRun(runs[i].id);
        ASSERT_TRUE(stored) << i;
        expectSameRecord(&runs[i] == &runs[30] ? done : runs[i], *stored);
    }
    EXPECT_EQ(asInt(store.database().query("SELECT COUNT(*) FROM measurements").at(0).at(0)), 30 * 40 + 2 * 3);
}

TEST_P(StoreTest, OutsideTextIsStoredAsTextNeverRunAsSql) {
    ResultsStore store = open();
    RunRecord run = sampleRun("x'); DROP TABLE runs; --", {1.5});
    // The name contains both placeholder styles, ? and $1, so any rewriting of placeholders that
    // touched values would alter it.
    run.planName = "plan ? with $1 and ?";
    store.completeRun(run);
    auto back = store.loadRun(run.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, run.serial);
    EXPECT_EQ(back->planName, run.planName);
}

// Three units on two stations, two days; values chosen so the answers are known.
struct Fleet {
    explicit Fleet(ResultsStore& store) {
        add(store, "SN-1", "station-1", "2026-12-01T08:00:00.000Z", {5, 12});   // FAIL (m1)
        add(store, "SN-2", "station-1", "2026-12-01T09:00:00.000Z", {6, 9.5});  // marginal m1: PASS
        add(store, "SN-3", "station-2", "2026-12-02T08:00:00.000Z", {7, 11});   // FAIL (m1)
        add(store, "SN-1", "station-2", "2026-12-02T10:00:00.000Z", {-1, 5});   // FAIL (m0)
        // This run is begun but not completed: it counts as a run, yet its values 5 and 5 never
        // reach the measurements, leaving four values each for m0 and m1.
        RunRecord open = sampleRun("SN-4", {5, 5}, "2026-12-02T11:00:00.000Z");
        open.station = "station-2";
        store.beginRun(open);
    }
    // The outcome stays as sampleRun gave it; the station is the one field replaced.
    void add(ResultsStore& store, const char* serial, const char* station, const char* at,
             std::vector<double> values) {
        RunRecord run = sampleRun(serial, values, at);
        run.station = station;
        store.completeRun(run);
    }
};

TEST_P(StoreTest, YieldCountsEachPlanStationAndDay) {
    ResultsStore store = open();
    Fleet fleet(store);
    // Each day's runs share one plan and one station, so five runs fold into two rows, ordered by
    // day.
    auto rows = yieldByPlanStationDay(store.database(), {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].day, "2026-12-01");
    EXPECT_EQ(rows[0].station, "station-1");
    EXPECT_EQ(rows[0].runs, 2);
    EXPECT_EQ(rows[0].passed, 1);
    EXPECT_DOUBLE_EQ(*rows[0].yield, 0.5);
    EXPECT_EQ(rows[1].day, "2026-12-02");
    EXPECT_EQ(rows[1].runs, 3);
    EXPECT_EQ(rows[1].failed, 2);
    EXPECT_EQ(rows[1].incomplete, 1);
    // No run passed that day, so the yield is 0 whether or not the incomplete run is in the
    // divisor.
    EXPECT_DOUBLE_EQ(*rows[1].yield, 0.0);
}

TEST_P(StoreTest, FiltersSelectBySinceStationPlanAndSerial) {
    ResultsStore store = open();
    Fleet fleet(store);
    // Filter's fields are since, plan, station and serial, in that order, and an empty one does
    // not restrict. A since of 2026-12-01T08:30 drops just the 08:00 run, leaving 4 of 5.
    struct Case { Filter filter; long long runs; };
    const Case cases[] = {
        {{}, 5},
        {{"2026-12-02", "", "", ""}, 3},
        {{"2026-12-01T08:30", "", "", ""}, 4},
        {{"", "", "station-2", ""}, 3},
        {{"", "module-final", "", "SN-1"}, 2},
        {{"", "other-plan", "", ""}, 0},
        {{"2026-12-02", "", "station-1", ""}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countRuns(store.database(), c.filter), c.runs)
            << c.filter.since << " " << c.filter.plan << " " << c.filter.station << " " << c.filter.serial;
        // The rows' runs must add up to the plain count, which shows that both queries apply the
        // filter alike and that grouping loses no run.
        long long inYield = 0;
        for (const YieldRow& y : yieldByPlanStationDay(store.database(), c.filter)) inYield += y.runs;
        EXPECT_EQ(inYield, c.runs);
    }
}

TEST_P(StoreTest, ParetoRanksMeasurementsByFailures) {
    ResultsStore store = open();
    Fleet fleet(store);
    // Out-of-limit values are 12 and 11 for m1 and -1 for m0: three failures, so m1 has a share of
    // 2/3 and m0 brings the cumulative share to 1. The 9.5 is m1's marginal.
    auto rows = failurePareto(store.database(), {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].measurement, "m1");
    EXPECT_EQ(rows[0].failures, 2);
    EXPECT_EQ(rows[0].marginals, 1);
    EXPECT_DOUBLE_EQ(rows[0].share, 2.0 / 3);
    EXPECT_EQ(rows[1].measurement, "m0");
    EXPECT_DOUBLE_EQ(rows[1].cumulative, 1.0);
    // At station-1 only the 12 fails, and a measurement without failures gets no row.
    EXPECT_EQ(failurePareto(store.database(), {"", "", "station-1", ""}).size(), 1u);
}

TEST_P(StoreTest, CapabilityUsesTheSampleDeviationAgainstTheLimits) {
    ResultsStore store = open();
    Fleet fleet(store);
    auto rows = capability(store.database(), {});
    ASSERT_EQ(rows.size(), 2u);
    const Capability& m0 = rows[0];  // 5, 6, 7, -1
    EXPECT_EQ(m0.measurement, "m0");
    EXPECT_EQ(m0.count, 4);
    EXPECT_DOUBLE_EQ(m0.mean, 4.25);
    // The deviations from 4.25 are 0.75, 1.75, 2.75 and -5.25. Their squares sum to 38.75 and are
    // divided by n - 1 = 3, so s is about 3.594.
    double s = std::sqrt((0.5625 + 3.0625 + 7.5625 + 27.5625) / 3);
    EXPECT_NEAR(m0.stddev, s, 1e-12);
    EXPECT_NEAR(*m0.cp, 10 / (6 * s), 1e-12);
    // Cpk takes the nearer limit: the mean is 4.25 above 0 but 5.75 below 10.
    EXPECT_NEAR(*m0.cpk, 4.25 / (3 * s), 1e-12);
    auto one = capability(store.database(), {"", "", "", "SN-2"});
    EXPECT_EQ(one.at(0).count, 1);
    // One value leaves n - 1 at zero, so there is no deviation to build an index from.
    EXPECT_FALSE(one.at(0).cpk);
}

TEST_P(StoreTest, HistogramsHoldEveryValueAndSeriesRunOldestFirst) {
    ResultsStore store = open();
    Fleet fleet(store);
    Histogram h = histograms(store.database(), {}, 10).at(1);
    EXPECT_EQ(h.measurement, "m1");
    EXPECT_DOUBLE_EQ(h.start, 0);
    // Ten bins cover 0 to 12, from the lower limit to the largest value, which lies past the upper
    // limit of 10.
    EXPECT_DOUBLE_EQ(h.width, 1.2);
    long long total = 0;
    for (long long c : h.counts) total += c;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(h.counts.back(), 2);  // 11 and the maximum, 12, which closes the last bin
    EXPECT_EQ(measurementSeries(store.database(), {}, "m1", 10), (std::vector<double>{12, 9.5, 11, 5}));
    // A limit of 2 keeps the newest two values, still oldest first.
    EXPECT_EQ(measurementSeries(store.database(), {}, "m1", 2), (std::vector<double>{11, 5}));
}

// The histograms' edges span the values and the limits, however far the
// values went and whatever outcome their records carry: a value beyond a
// limit stored as passed, or a limit left open, counts its bins again.
TEST_P(StoreTest, HistogramsSpanTheValuesAndLimitsWhateverTheOutcomes) {
    ResultsStore store = open();
    struct Case {
        const char* name;
        std::optional<double> low, high;
        std::vector<double> values;
        std::vector<Outcome> stored;  // empty: as judged
    };
    const Case cases[] = {
        {"inside", 0, 10, {1, 2.5, 5, 7.5, 9.9}, {}},
        {"failed_beyond", 0, 10, {-3, 2, 5, 12, 4}, {}},
        {"passed_beyond", 0, 10, {1, 11, 5}, {Outcome::Pass, Outcome::Pass, Outcome::Pass}},
        {"passed_further", 0, 10, {11, 13, 5}, {Outcome::Fail, Outcome::Pass, Outcome::Pass}},
        {"high_only", std::nullopt, 10, {3, 4, 8}, {}},
        {"open", std::nullopt, std::nullopt, {-1, 0, 2}, {}},
    };
    for (int run = 0; run < 5; ++run) {
        RunRecord r = sampleRun("SN-" + std::to_string(run), {}, "2026-12-01T08:00:0" + std::to_string(run) + ".000Z");
        r.phases[0].measurements.clear();
        for (const Case& c : cases) {
            if (run >= static_cast<int>(c.values.size())) continue;
            Measurement m{c.name, c.values[run], "mV", c.low, c.high, std::nullopt, std::nullopt, Outcome::Pass, ""};
            m.outcome = c.stored.empty() ? judge(m) : c.stored[run];
            r.phases[0].measurements.push_back(m);
        }
        ASSERT_TRUE(store.completeRun(r));
    }
    const int bins = 10;
    std::vector<Histogram> hists = histograms(store.database(), {}, bins);
    std::vector<Capability> caps = capability(store.database(), {});
    ASSERT_EQ(hists.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = std::find_if(hists.begin(), hists.end(), [&](const Histogram& x) { return x.measurement == c.name; });
        auto cap = std::find_if(caps.begin(), caps.end(), [&](const Capability& x) { return x.measurement == c.name; });
        ASSERT_NE(h, hists.end());
        ASSERT_NE(cap, caps.end());
        double min = *std::min_element(c.values.begin(), c.values.end());
        double max = *std::max_element(c.values.begin(), c.values.end());
        double start = std::min(min, c.low.value_or(min)), end = std::max(max, c.high.value_or(max));
        double width = (end - start) / bins;
        std::vector<long long> counts(bins, 0);
        double sum = 0, squares = 0;
        for (double v : c.values) {
            ++counts[std::min(bins - 1, static_cast<int>(std::floor((v - start) / width)))];
            sum += v;
        }
        double mean = sum / static_cast<double>(c.values.size());
        for (double v : c.values) squares += (v - mean) * (v - mean);
        EXPECT_EQ(h->start, start);
        EXPECT_EQ(h->width, width);
        EXPECT_EQ(h->counts, counts);
        EXPECT_EQ(cap->count, static_cast<long long>(c.values.size()));
        EXPECT_NEAR(cap->mean, mean, 1e-12);
        EXPECT_NEAR(cap->stddev, std::sqrt(squares / static_cast<double>(c.values.size() - 1)), 1e-12);
    }
}

TEST_P(StoreTest, HistoryListsOneUnitsRunsInOrder) {
    ResultsStore store = open();
    Fleet fleet(store);
    auto runs = serialHistory(store.database(), "SN-1");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].station, "station-1");
    EXPECT_EQ(runs[0].failedMeasurements, 1);
    EXPECT_EQ(runs[1].station, "station-2");
    // A serial in the filter makes analyse fill the history too.
    EXPECT_EQ(analyse(store.database(), {"", "", "", "SN-1"}).history.size(), 2u);
}

TEST_P(StoreTest, SpooledRecordsSyncInOnceAndLeaveTheSpool) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    RunRecord done = richRun();
    RunRecord started = sampleRun("SN-9", {1});
    started.outcome = Outcome::Incomplete;
    // Shaped like a run that was only started: Incomplete and without phases.
    started.phases.clear();
    spoolRecord(spool, done);
    spoolRecord(spool, started);
    std::string junk = (spool / "junk.json").string();
    // The spool directory must exist by now, because ofstream creates none; the temporary stream
    // closes at the end of the statement, before the sync reads the file.
    std::ofstream(junk) << "{not json";

    ResultsStore store = open();
    SyncReport first = syncSpool(store, spool);
    EXPECT_EQ(first.stored, 1 + 1);
    // An unreadable file is kept and reported by name, and does not stop the other two from being
    // stored.
    EXPECT_EQ(first.kept, 1);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_NE(first.messages[0].find("junk.json"), std::string::npos);
    expectSameRecord(done, *store.loadRun(done.id));
    EXPECT_EQ(store.loadRun(started.id)->outcome, Outcome::Incomplete);

    spoolRecord(spool, done);  // the same run again
    SyncReport second = syncSpool(store, spool);
    EXPECT_EQ(second.stored, 0);
    EXPECT_EQ(second.alreadyThere, 1);
    // A record the store already has still leaves the spool; otherwise each sync would meet it
    // again.
    EXPECT_FALSE(std::filesystem::exists(spool / (done.id + ".json")));
    EXPECT_EQ(countRuns(store.database(), {}), 2);
}

TEST_P(StoreTest, ASpooledRecordWithATimeOffTheCalendarIsKept) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    RunRecord good = sampleRun("SN-1", {5});
    RunRecord badStart = sampleRun("SN-2", {5}, "9999-99-99T99:99:99.999Z");
    RunRecord badEnd = sampleRun("SN-3", {5});
    badEnd.endedAt = "2026-02-30T08:00:00.000Z";
    for (const RunRecord& r : {good, badStart, badEnd}) spoolRecord(spool, r);
    ResultsStore store = open();
    SyncReport report = syncSpool(store, spool);
    EXPECT_EQ(report.stored, 1);
    EXPECT_EQ(report.kept, 2);
    EXPECT_FALSE(store.loadRun(badStart.id));
    EXPECT_FALSE(store.loadRun(badEnd.id));
    EXPECT_TRUE(std::filesystem::exists(spool / (badStart.id + ".json")));
}

TEST_P(StoreTest, TwoSyncsAtOnceStoreEachRecordOnceWithoutComplaint) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    const int runs = 120;
    for (int i = 0; i < runs; ++i) spoolRecord(spool, sampleRun("SN-" + std::to_string(i), {5}));
    SyncReport reports[2];
    {
        std::vector<std::thread> syncs;
        for (SyncReport& r : reports)
            syncs.emplace_back([&] {
                ResultsStore store = open();
                r = syncSpool(store, spool);
            });
        for (std::thread& t : syncs) t.join();
    }
    for (const SyncReport& r : reports) {
        EXPECT_EQ(r.kept, 0);
        EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    }
#ifndef _WIN32
    EXPECT_EQ(reports[0].stored + reports[1].stored, runs);
    EXPECT_EQ(reports[0].alreadyThere + reports[1].alreadyThere, 0);
#else
    // A rename there follows an open file, so both may read one record;
    // the store still keeps it once.
    EXPECT_GE(reports[0].stored + reports[1].stored, runs);
#endif
    EXPECT_EQ(countRuns(open().database(), {}), runs);
    EXPECT_TRUE(std::filesystem::is_empty(spool));
}

TEST_P(StoreTest, AClaimASyncLeftIsTakenOverOnlyOnceAbandoned) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    RunRecord old = sampleRun("SN-1", {5}), fresh = sampleRun("SN-2", {5});
    std::filesystem::path oldFile = spoolRecord(spool, old), freshFile = spoolRecord(spool, fresh);
    // One sync died holding a claim a day ago; another holds one now.
    std::filesystem::rename(oldFile, oldFile.string() + ".1000-dead.claim");
    std::filesystem::path held = freshFile.string() + "." + std::to_string(std::time(nullptr)) + "-live.claim";
    std::filesystem::rename(freshFile, held);
    ResultsStore store = open();
    SyncReport report = syncSpool(store, spool);
    EXPECT_EQ(report.stored, 1);
    EXPECT_TRUE(store.loadRun(old.id));
    EXPECT_FALSE(store.loadRun(fresh.id));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_FALSE(std::filesystem::exists(oldFile.string() + ".1000-dead.claim"));
}

TEST_P(StoreTest, WhatIsNoRegularFileInTheSpoolIsReportedNotOpened) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    RunRecord run = sampleRun("SN-1", {5});
    spoolRecord(spool, run);
    std::filesystem::create_directory(spool / "folder.json");
    std::vector<std::string> odd = {"folder.json"};
#ifndef _WIN32
    ASSERT_EQ(mkfifo((spool / "fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (spool / "zero.json").c_str()), 0);
    odd.insert(odd.end(), {"fifo.json", "zero.json"});
#endif
    // Run apart, so a sync that blocks on the FIFO fails the test instead of hanging it.
    auto sync = std::async(std::launch::async, [&] {
        ResultsStore store = open();
        return syncSpool(store, spool);
    });
    if (sync.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
#ifndef _WIN32
        int unblock = ::open((spool / "fifo.json").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
#endif
        sync.wait();
        FAIL() << "the sync waited on a spool entry";
    }
    SyncReport report = sync.get();
    EXPECT_EQ(report.stored, 1);
    EXPECT_EQ(report.kept, static_cast<int>(odd.size()));
    for (const std::string& name : odd) {
        bool named = std::any_of(report.messages.begin(), report.messages.end(), [&](const std::string& m) {
            return m.rfind(name + ": not a regular file", 0) == 0;
        });
        EXPECT_TRUE(named) << name;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(spool / name))) << name;
    }
}

TEST_P(StoreTest, TheWriterStoresAndLeavesNoSpool) {
    std::filesystem::path spool = fresh_->dir().path() / "spool";
    RunWriter writer(fresh_->location(), spool);
    RunRecord run = richRun();
    EXPECT_TRUE(writer.begin(run).stored);
    WriteResult end = writer.complete(run);
    EXPECT_TRUE(end.stored) << end.message;
    EXPECT_TRUE(end.message.empty());
    EXPECT_FALSE(std::filesystem::exists(spool / (run.id + ".json")));
    expectSameRecord(run, *open().loadRun(run.id));
}

TEST(StoreLocation, APostgresSchemeInAnyCaseReachesTheServer) {
    if (zorvtest::postgresAdminUrl().empty()) GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
    FreshDatabase fresh(Backend::Postgres);  // a name of its own: the shuffled copy runs at once
    const std::string& url = fresh.location();
    std::string upper = "POSTGRESQL" + url.substr(url.find("://"));
    RunRecord run = sampleRun("SN-1", {5});
    EXPECT_TRUE(ResultsStore::open(upper).completeRun(run));
    EXPECT_TRUE(ResultsStore::open(url).loadRun(run.id));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return zorvtest::backendName(p.param); });

}  // namespace
