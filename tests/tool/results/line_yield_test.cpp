// First-pass and final yield by unit on a designed line: known retests,
// a unit first tested before the window, an ERROR, a run still going.
#include "results/line_yield.h"
#include "backend.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>

using namespace zorvcap::results;
using zorvtest::Backend;
using zorvtest::FreshDatabase;

namespace {

class LineYieldTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && zorvtest::postgresAdminUrl().empty())
            GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
        ResultsStore store = ResultsStore::open(fresh_->location());
        add(store, "SN-A", "st1", "2026-12-01T08:00:00.000Z", Outcome::Fail, 1);
        add(store, "SN-A", "st1", "2026-12-01T09:00:00.000Z", Outcome::Pass, 0);
        add(store, "SN-B", "st1", "2026-12-01T08:30:00.000Z", Outcome::Pass);
        add(store, "SN-C", "st2", "2026-12-01T09:10:00.000Z", Outcome::Fail, 2);
        add(store, "SN-C", "st2", "2026-12-02T08:00:00.000Z", Outcome::Fail, 2);
        add(store, "SN-C", "st1", "2026-12-02T09:00:00.000Z", Outcome::Pass, 0);
        add(store, "SN-D", "st2", "2026-12-02T10:00:00.000Z", Outcome::Error, 2);
        add(store, "SN-F", "st2", "2026-11-30T23:00:00.000Z", Outcome::Pass, 3);
        add(store, "SN-F", "st2", "2026-12-02T12:00:00.000Z", Outcome::Fail, 0);
        // A record kept before records had a slot.
        store.database().run("UPDATE runs SET slot = NULL WHERE serial = ?", {std::string("SN-B")});
        RunRecord going = zorvtest::sampleRun("SN-E", {5}, "2026-12-02T11:00:00.000Z");
        going.station = "st2";
        store.beginRun(going);
    }
    static void add(ResultsStore& store, const char* serial, const char* station, const char* at, Outcome outcome,
                    int slot = 0) {
        RunRecord run = zorvtest::sampleRun(serial, {5}, at);
        run.station = station;
        run.slot = slot;
        run.outcome = outcome;
        store.completeRun(run);
    }
    std::vector<LineYieldRow> rows(const Filter& f, YieldBy by) {
        ResultsStore store = ResultsStore::open(fresh_->location());
        return lineYield(store.database(), f, by);
    }

    std::unique_ptr<FreshDatabase> fresh_;
};

struct Expected {
    std::string key;
    long long serials, firstPassed, finalPassed, runs;
};

void expectRows(const std::vector<LineYieldRow>& got, const std::vector<Expected>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const LineYieldRow& g = got[i];
        const Expected& w = want[i];
        EXPECT_EQ(g.key, w.key) << what;
        EXPECT_EQ(g.serials, w.serials) << what << " " << w.key;
        EXPECT_EQ(g.firstPassed, w.firstPassed) << what << " " << w.key;
        EXPECT_EQ(g.finalPassed, w.finalPassed) << what << " " << w.key;
        EXPECT_EQ(g.runs, w.runs) << what << " " << w.key;
        EXPECT_DOUBLE_EQ(g.firstPassYield, static_cast<double>(w.firstPassed) / static_cast<double>(w.serials));
        EXPECT_DOUBLE_EQ(g.finalYield, static_cast<double>(w.finalPassed) / static_cast<double>(w.serials));
        EXPECT_DOUBLE_EQ(g.retestRate, static_cast<double>(w.runs - w.serials) / static_cast<double>(w.serials));
    }
}

TEST_P(LineYieldTest, UnitsCountOnceByTheirFirstAndLastRuns) {
    const struct {
        const char* what;
        Filter filter;
        YieldBy by;
        std::vector<Expected> rows;
    } cases[] = {
        {"the line", {}, YieldBy::Line, {{"", 5, 2, 3, 9}}},
        {"a window by the first run's time", {"2026-12-01", "", "", ""}, YieldBy::Line, {{"", 4, 1, 3, 7}}},
        {"by the first run's station", {}, YieldBy::Station, {{"st1", 2, 1, 2, 3}, {"st2", 3, 1, 1, 6}}},
        {"one station", {"", "", "st2", ""}, YieldBy::Line, {{"", 3, 1, 1, 6}}},
        {"by day, in time order", {}, YieldBy::Day,
         {{"2026-11-30", 1, 1, 0, 2}, {"2026-12-01", 3, 1, 3, 6}, {"2026-12-02", 1, 0, 0, 1}}},
        {"by hour", {"2026-12-02", "", "", ""}, YieldBy::Hour, {{"2026-12-02T10", 1, 0, 0, 1}}},
        {"another plan", {"", "other-plan", "", ""}, YieldBy::Line, {}},
        {"by the first run's slot, one without first", {}, YieldBy::Slot,
         {{"", 1, 1, 1, 1}, {"1", 1, 0, 1, 2}, {"2", 2, 0, 1, 4}, {"3", 1, 1, 0, 2}}},
        {"one station's slots", {"", "", "st2", ""}, YieldBy::Slot, {{"2", 2, 0, 1, 4}, {"3", 1, 1, 0, 2}}},
        {"a window's slots", {"2026-12-01", "", "", ""}, YieldBy::Slot,
         {{"", 1, 1, 1, 1}, {"1", 1, 0, 1, 2}, {"2", 2, 0, 1, 4}}},
        {"a window's slots at one station", {"2026-12-01", "", "st2", ""}, YieldBy::Slot, {{"2", 2, 0, 1, 4}}},
    };
    for (const auto& c : cases) expectRows(rows(c.filter, c.by), c.rows, c.what);
}

TEST_P(LineYieldTest, ManyKeysAtOnceCountAsEachAlone) {
    const std::vector<YieldBy> keys = {YieldBy::Line, YieldBy::Station, YieldBy::Plan,
                                       YieldBy::Hour, YieldBy::Day,     YieldBy::Slot};
    ResultsStore store = ResultsStore::open(fresh_->location());
    for (const Filter& f : {Filter{}, Filter{"2026-12-01", "", "", ""}, Filter{"", "", "st2", ""}}) {
        std::vector<std::vector<LineYieldRow>> all = lineYields(store.database(), f, keys);
        ASSERT_EQ(all.size(), keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::vector<LineYieldRow> one = lineYield(store.database(), f, keys[k]);
            std::vector<Expected> want;
            for (const LineYieldRow& y : one) want.push_back({y.key, y.serials, y.firstPassed, y.finalPassed, y.runs});
            expectRows(all[k], want, yieldByName(keys[k]));
        }
    }
}

// Records synced from a spool arrive out of time order: a unit's first run
// is its earliest, not the one stored first.
TEST_P(LineYieldTest, RunsStoredOutOfOrderCountByTheirTimes) {
    ResultsStore store = ResultsStore::open(fresh_->location());
    std::vector<RunRecord> late;
    for (auto [at, outcome] : {std::pair{"2026-12-03T10:00:00.000Z", Outcome::Pass},
                               std::pair{"2026-12-03T08:00:00.000Z", Outcome::Fail},
                               std::pair{"2026-12-03T09:00:00.000Z", Outcome::Fail}}) {
        RunRecord run = zorvtest::sampleRun("SN-X", {5}, at);
        run.station = "st9";
        run.outcome = outcome;
        late.push_back(run);
    }
    store.completeRun(late[0]);
    store.completeRuns({late[1], late[2]});
    expectRows(rows({"", "", "st9", ""}, YieldBy::Hour), {{"2026-12-03T08", 1, 0, 1, 3}}, "out of order");
}

// A store from before the units were kept gets them from its runs.
TEST_P(LineYieldTest, AnOlderStoreCountsItsUnitsFromItsRuns) {
    const std::vector<YieldBy> keys = {YieldBy::Line, YieldBy::Station, YieldBy::Plan,
                                       YieldBy::Hour, YieldBy::Day,     YieldBy::Slot};
    const Filter filters[] = {{}, {"2026-12-01", "", "", ""}, {"", "module-final", "st2", ""}, {"", "", "", "SN-C"}};
    std::vector<std::vector<std::vector<LineYieldRow>>> kept;
    {
        ResultsStore store = ResultsStore::open(fresh_->location());
        for (const Filter& f : filters) kept.push_back(lineYields(store.database(), f, keys));
        store.database().exec("DROP TABLE units");
        // Back to before the units table (version 6): the later migrations run again too.
        store.database().exec("DELETE FROM schema_version WHERE version >= 6");
    }
    ResultsStore store = ResultsStore::open(fresh_->location());
    for (std::size_t i = 0; i < std::size(filters); ++i) {
        std::vector<std::vector<LineYieldRow>> rebuilt = lineYields(store.database(), filters[i], keys);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            ASSERT_FALSE(kept[i][k].empty()) << yieldByName(keys[k]);
            std::vector<Expected> want;
            for (const LineYieldRow& y : kept[i][k]) want.push_back({y.key, y.serials, y.firstPassed, y.finalPassed, y.runs});
            expectRows(rebuilt[k], want, yieldByName(keys[k]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LineYieldTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return zorvtest::backendName(p.param); });

}  // namespace
