// The gauge study's ANOVA on designed data whose sums of squares are known:
// parts -1, 0, 1 and appraisers -0.5, +0.5, each cell's two trials +-d
// about its mean, with or without an interaction that sums to zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "backend.h"
#include "results/gauge_study.h"
#include "results/store.h"

namespace zorvcap::results {
namespace {

using zorvtest::Backend;

std::vector<GaugeObservation> designed(double d, double g, double spread = 1) {
    const double part[3] = {-spread, 0, spread}, appraiser[2] = {-0.5 * spread, 0.5 * spread};
    const double interaction[3][2] = {{g, -g}, {-g, g}, {0, 0}};
    std::vector<GaugeObservation> out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            for (double e : {-d, d})
                out.push_back({"SN" + std::to_string(i), "slot" + std::to_string(j),
                               10 + part[i] + appraiser[j] + interaction[i][j] + e});
    return out;
}

TEST(GaugeStudy, WithoutInteractionPoolsItAndGivesTheKnownComponents) {
    GaugeResult r = gaugeStudy("level", "DN", designed(0.1, 0), 7.0, 13.0);
    ASSERT_TRUE(r.study) << r.error;
    const GaugeStudy& s = *r.study;
    EXPECT_EQ(s.parts, 3);
    EXPECT_EQ(s.appraisers, 2);
    EXPECT_EQ(s.trials, 2);
    EXPECT_NEAR(s.part.ms, 4, 1e-12);
    EXPECT_NEAR(s.appraiser.ms, 3, 1e-12);
    EXPECT_NEAR(s.interaction.ss, 0, 1e-12);
    EXPECT_NEAR(s.error.ms, 0.02, 1e-12);
    EXPECT_EQ(s.error.df, 6);
    EXPECT_NEAR(s.total.ss, 8 + 3 + 0.12, 1e-12);
    EXPECT_TRUE(s.pooled);
    EXPECT_NEAR(s.repeatability, 0.015, 1e-12);
    EXPECT_NEAR(s.appraiserVariance, (3 - 0.015) / 6, 1e-12);
    EXPECT_NEAR(s.partVariance, (4 - 0.015) / 4, 1e-12);
    EXPECT_NEAR(s.grr, 0.015 + 0.4975, 1e-12);
    EXPECT_NEAR(s.percentOfTotal, 100 * std::sqrt(0.5125 / 1.50875), 1e-9);
    ASSERT_TRUE(s.percentOfTolerance);
    EXPECT_NEAR(*s.percentOfTolerance, 100 * 6 * std::sqrt(0.5125) / 6, 1e-9);
    EXPECT_EQ(s.ndc, 1);
    EXPECT_EQ(s.verdict, GaugeVerdict::Unacceptable);
}

TEST(GaugeStudy, ASignificantInteractionStaysAComponentOfReproducibility) {
    GaugeResult r = gaugeStudy("level", "DN", designed(0.1, 0.5), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.study) << r.error;
    const GaugeStudy& s = *r.study;
    EXPECT_NEAR(s.interaction.ms, 1, 1e-12);
    EXPECT_NEAR(s.interactionF, 50, 1e-9);
    EXPECT_NEAR(s.interactionP, std::pow(1 + 2 * 50 / 6.0, -3), 1e-12);
    EXPECT_FALSE(s.pooled);
    EXPECT_NEAR(s.repeatability, 0.02, 1e-12);
    EXPECT_NEAR(s.interactionVariance, 0.49, 1e-12);
    EXPECT_NEAR(s.appraiserVariance, 2.0 / 6, 1e-12);
    EXPECT_NEAR(s.reproducibility, 0.49 + 2.0 / 6, 1e-12);
    EXPECT_NEAR(s.partVariance, 0.75, 1e-12);
    EXPECT_FALSE(s.percentOfTolerance) << "no tolerance without both limits";
}

TEST(GaugeStudy, TheFDistributionsTailMatchesItsClosedForm) {
    // With d1 = 2, P(F > f) = (1 + 2 f / d2)^(-d2 / 2).
    for (double f : {0.1, 1.0, 3.5, 50.0})
        for (double d2 : {2.0, 6.0, 30.0})
            EXPECT_NEAR(fDistributionUpperTail(f, 2, d2), std::pow(1 + 2 * f / d2, -d2 / 2), 1e-12) << f << " " << d2;
    EXPECT_NEAR(fDistributionUpperTail(1, 4, 4), 0.5, 1e-12);   // equal degrees: the median is 1
    EXPECT_EQ(fDistributionUpperTail(0, 3, 7), 1);
}

TEST(GaugeStudy, AStudyThatIsNotCrossedAndBalancedIsRefusedWithItsReason) {
    std::vector<GaugeObservation> missing = designed(0.1, 0);
    missing.pop_back();
    std::vector<GaugeObservation> onePart, oneAppraiser;
    for (const GaugeObservation& o : designed(0.1, 0)) {
        if (o.part == "SN0") onePart.push_back(o);
        if (o.appraiser == "slot0") oneAppraiser.push_back(o);
    }
    const struct {
        const char* what;
        std::vector<GaugeObservation> data;
        const char* reason;
    } cases[] = {{"a missing trial", missing, "unbalanced"},
                 {"one part", onePart, "two parts"},
                 {"one appraiser", oneAppraiser, "two appraisers"},
                 {"nothing", {}, "two parts"},
                 {"a constant", designed(0, 0, 0), "no spread"}};
    for (const auto& c : cases) {
        GaugeResult r = gaugeStudy("level", "DN", c.data, std::nullopt, std::nullopt);
        EXPECT_FALSE(r.study) << c.what;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
    }
}

// The designed study stored as runs of one study, its two appraisers laid
// out on stations and slots, and read back by station or by slot.
class GaugeReportTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && zorvtest::postgresAdminUrl().empty())
            GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
    }
    struct Place {
        const char* station;
        int slot;
    };
    // Each observation a run on the place of its appraiser; `moved` runs of
    // the last part go to the first place instead.
    GaugeReport stored(const Place (&places)[2], GaugeAppraiser by, int moved = 0) {
        fresh_ = std::make_unique<zorvtest::FreshDatabase>(GetParam());
        ResultsStore store = ResultsStore::open(fresh_->location());
        std::vector<GaugeObservation> data = designed(0.1, 0);
        for (std::size_t k = 0; k < data.size(); ++k) {
            char at[48];
            std::snprintf(at, sizeof at, "2026-12-01T08:%02d:00.000Z", static_cast<int>(k));
            RunRecord run = zorvtest::sampleRun(data[k].part, {data[k].value}, at);
            const bool move = data[k].part == "SN2" && data[k].appraiser == "slot1" && moved-- > 0;
            const Place& place = places[data[k].appraiser == "slot0" || move ? 0 : 1];
            run.station = place.station;
            run.slot = place.slot;
            run.study = "msa-1";
            EXPECT_TRUE(store.completeRun(run));
        }
        store.completeRun(zorvtest::sampleRun("SN0", {50}));   // of no study
        return gaugeReport(store.database(), "msa-1", by);
    }
    std::unique_ptr<zorvtest::FreshDatabase> fresh_;
};

TEST_P(GaugeReportTest, SlotsOrStationsAreTheAppraisers) {
    const struct {
        const char* what;
        Place places[2];
        GaugeAppraiser by;
        std::vector<std::string> names;
        const char* refused;   // nullptr: the designed study's figures
    } cases[] = {
        {"two slots of a station", {{"st1", 0}, {"st1", 1}}, GaugeAppraiser::Slot, {"st1/slot 0", "st1/slot 1"}, nullptr},
        {"slot 0 of two stations", {{"st2", 0}, {"st1", 0}}, GaugeAppraiser::Slot, {"st1/slot 0", "st2/slot 0"}, nullptr},
        {"two stations", {{"st2", 0}, {"st1", 0}}, GaugeAppraiser::Station, {"st1", "st2"}, nullptr},
        {"two slots by station", {{"st1", 0}, {"st1", 1}}, GaugeAppraiser::Station, {"st1"}, "two appraisers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GaugeReport report = stored(c.places, c.by);
        EXPECT_EQ(report.appraiser, c.by);
        EXPECT_EQ(report.appraiserNames, c.names);
        if (c.refused) {
            ASSERT_EQ(report.refused.size(), 1u);
            EXPECT_NE(report.refused[0].second.find(c.refused), std::string::npos) << report.refused[0].second;
            continue;
        }
        ASSERT_EQ(report.studies.size(), 1u) << (report.refused.empty() ? "" : report.refused[0].second);
        const GaugeStudy& s = report.studies[0];
        EXPECT_EQ(s.measurement, "m0");
        EXPECT_EQ(s.parts, 3);
        EXPECT_EQ(s.appraisers, 2);
        EXPECT_EQ(s.trials, 2);
        EXPECT_NEAR(s.part.ms, 4, 1e-12);
        EXPECT_NEAR(s.appraiser.ms, 3, 1e-12);
        EXPECT_NEAR(s.repeatability, 0.015, 1e-12);
        EXPECT_NEAR(s.grr, 0.015 + 0.4975, 1e-12);
        ASSERT_TRUE(s.percentOfTolerance);
        EXPECT_NEAR(*s.percentOfTolerance, 100 * 6 * std::sqrt(0.5125) / 10, 1e-9);
    }
}

// Balanced by station, not by slot: refused by slot with the cell it lacks.
TEST_P(GaugeReportTest, AStudyUnbalancedBySlotIsRefusedWithItsCell) {
    GaugeReport report = stored({{"st1", 0}, {"st1", 1}}, GaugeAppraiser::Slot, 1);
    EXPECT_TRUE(report.studies.empty());
    ASSERT_EQ(report.refused.size(), 1u);
    EXPECT_EQ(report.refused[0].first, "m0");
    EXPECT_EQ(report.refused[0].second, "unbalanced: part SN2 has 3 trials on st1/slot 0, part SN0 2 on st1/slot 0");
}

INSTANTIATE_TEST_SUITE_P(Backends, GaugeReportTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return zorvtest::backendName(p.param); });

TEST(GaugeStudy, VerdictBandsFollowTheUsualAcceptance) {
    EXPECT_EQ(gaugeVerdictOf(9.99), GaugeVerdict::Acceptable);
    EXPECT_EQ(gaugeVerdictOf(10), GaugeVerdict::Conditional);
    EXPECT_EQ(gaugeVerdictOf(30), GaugeVerdict::Conditional);
    EXPECT_EQ(gaugeVerdictOf(30.01), GaugeVerdict::Unacceptable);
}

}  // namespace
}  // namespace zorvcap::results
