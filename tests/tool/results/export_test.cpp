// The export for the line's other systems: every finished run once, in
// time order across pages, its measurements with it; CSV quoted as RFC 4180.
#include "results/export.h"
#include "backend.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

using namespace zorvcap::results;
using zorvtest::Backend;
using zorvtest::FreshDatabase;

namespace {

class ExportTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres && zorvtest::postgresAdminUrl().empty())
            GTEST_SKIP() << "ZORV_TEST_POSTGRES_URL not set";
        fresh_ = std::make_unique<FreshDatabase>(GetParam());
        ResultsStore store = ResultsStore::open(fresh_->location());
        // Two runs start at the same moment: the id orders them across a page's end.
        const char* at[] = {"2026-12-01T08:00:00.000Z", "2026-12-01T09:00:00.000Z", "2026-12-01T09:00:00.000Z",
                            "2026-12-02T08:00:00.000Z", "2026-12-03T08:00:00.000Z"};
        for (int i = 0; i < 5; ++i) {
            RunRecord run = zorvtest::sampleRun("SN-" + std::to_string(i), {1.0 * i, 2.5}, at[i]);
            run.id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
            if (i == 3) run.serial = "SN,\"3\"";
            store.completeRun(run);
        }
        RunRecord going = zorvtest::sampleRun("SN-9", {1}, "2026-12-02T09:00:00.000Z");
        store.beginRun(going);
    }
    std::string exported(const Filter& f, ExportFormat format, long long page, long long* runs = nullptr) {
        ResultsStore store = ResultsStore::open(fresh_->location());
        std::ostringstream out;
        long long n = exportRuns(store.database(), f, format, out, page);
        if (runs) *runs = n;
        return out.str();
    }

    std::unique_ptr<FreshDatabase> fresh_;
};

std::vector<std::string> linesOf(const std::string& text, const char* end) {
    std::vector<std::string> lines;
    std::size_t at = 0, next;
    while ((next = text.find(end, at)) != std::string::npos) {
        lines.push_back(text.substr(at, next - at));
        at = next + std::string(end).size();
    }
    return lines;
}

TEST_P(ExportTest, JsonLinesHoldEveryFinishedRunOnceInTimeOrderWhateverThePage) {
    for (long long page : {1, 2, 500}) {
        long long runs = 0;
        std::vector<std::string> lines = linesOf(exported({}, ExportFormat::Jsonl, page, &runs), "\n");
        ASSERT_EQ(lines.size(), 5u) << "page " << page;
        EXPECT_EQ(runs, 5);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            nlohmann::json run = nlohmann::json::parse(lines[i]);
            EXPECT_EQ(run["id"], "00000000-0000-4000-8000-00000000000" + std::to_string(i)) << "page " << page;
            ASSERT_EQ(run["measurements"].size(), 2u);
            EXPECT_EQ(run["measurements"][0]["value"], 1.0 * static_cast<double>(i));
            EXPECT_EQ(run["measurements"][1]["value"], 2.5);
        }
    }
}

TEST_P(ExportTest, CsvHasARowAMeasurementQuotedWhereItMustBe) {
    std::vector<std::string> rows = linesOf(exported({"2026-12-02", "", "", ""}, ExportFormat::Csv, 500), "\r\n");
    // The head ends with \n alone; then two runs of two measurements each.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("run_id,serial,", 0), 0u);
    EXPECT_NE(rows[0].find("\"SN,\"\"3\"\"\""), std::string::npos) << rows[0];
    EXPECT_NE(rows[3].find(",SN-4,"), std::string::npos) << rows[3];
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""}, {"", ""}};
    for (const auto& [in, want] : cases) EXPECT_EQ(csvField(in), want) << in;
}

INSTANTIATE_TEST_SUITE_P(Backends, ExportTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) { return zorvtest::backendName(p.param); });

}  // namespace
