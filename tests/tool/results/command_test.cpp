// runResultsCommand as `zorvcap results` will call it.
#include "backend.h"
#include "results/results_command.h"
#include "results/spool.h"
#include "results/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace zorvcap::results;

namespace {

struct Output {
    int status;
    std::string out, err;
};

// Calls the command in this process with fresh streams each time, so a test can change one option
// and run again without earlier output mixing in.
Output run(const ResultsOptions& options) {
    std::ostringstream out, err;
    int status = runResultsCommand(options, out, err);
    return {status, out.str(), err.str()};
}

// Each test starts with two stored runs and options that point at their file. In SN-1 the second
// value, 12, lies above the limit of 10, so its measurement m1 is the only failure; the other
// serial holds markup characters for the HTML checks. dir_ must stay declared before db_, whose
// initialiser uses it.
class ResultsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ResultsStore store = ResultsStore::open(db_);
        store.completeRun(zorvtest::sampleRun("SN-1", {5, 12}));
        store.completeRun(zorvtest::sampleRun("<b>SN&2</b>", {4, 6}));
        options_.location = db_;
    }
    zorvtest::TempDir dir_;
    std::string db_ = dir_.file("results.db");
    ResultsOptions options_;
};

TEST_F(ResultsCommand, RendersTextJsonAndHtml) {
    Output text = run(options_);
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* part : {"2 runs", "Yield", "module-final", "Failures by measurement", "Capability", "m1"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;

    options_.format = ResultsOptions::Json;
    Output json = run(options_);
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["runs"], 2);
    EXPECT_EQ(doc["pareto"][0]["measurement"], "m1");

    options_.format = ResultsOptions::Html;
    options_.filter.serial = "<b>SN&2</b>";
    Output html = run(options_);
    // rfind with position 0 can match only at the very start, so anything printed ahead of the
    // doctype fails the check.
    EXPECT_EQ(html.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.out.find("&lt;b&gt;SN&amp;2&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(html.out.find("<b>SN"), std::string::npos);  // outside text never becomes markup
}

// Bytes stored by an older tool, or written by another program, that are
// not UTF-8: every report still comes out, the JSON one as valid JSON.
TEST_F(ResultsCommand, ReportsSurviveBytesThatAreNotUtf8) {
    // Four ways of not being UTF-8: 0xff and 0xfe occur in no UTF-8 text, 0xc3 opens a two-byte
    // sequence that "(" cannot finish, and 0x80 is a continuation byte with nothing before it.
    RunRecord bad = zorvtest::sampleRun("SN\xff", {5});
    bad.station = "st\xc3(";
    bad.planName = "plan\xfe";
    bad.phases[0].measurements[0].name = "m\x80";
    ResultsStore::open(db_).completeRun(bad);
    EXPECT_EQ(run(options_).status, 0);
    options_.format = ResultsOptions::Json;
    Output json = run(options_);
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["runs"], 3);
    // The filter is given the bytes as stored and still finds the one run; the replacement
    // character shows up only in the report, so it cannot have been written back into the serial
    // that is matched.
    options_.filter.serial = "SN\xff";
    auto one = nlohmann::json::parse(run(options_).out);
    EXPECT_EQ(one["runs"], 1);
    EXPECT_EQ(one["history"][0]["serial"], "SN\xef\xbf\xbd");  // U+FFFD in its place
    options_.format = ResultsOptions::Html;
    EXPECT_EQ(run(options_).status, 0);
}

// Serials, stations and names with control bytes (escape sequences that
// would work the terminal) are shown escaped in the text report.
TEST_F(ResultsCommand, TextReportShowsControlBytesEscaped) {
    RunRecord odd = zorvtest::sampleRun("SN\x1b[2J", {5});
    odd.station = "st\r\x07";
    odd.planName = "plan\n2";
    odd.phases[0].measurements[0].name = "m\x7f";
    ResultsStore::open(db_).completeRun(odd);
    options_.filter.serial = "SN\x1b[2J";
    Output text = run(options_);
    ASSERT_EQ(text.status, 0) << text.err;
    // Newline is the one byte below 0x20 allowed. The cast matters where char is signed, as bytes
    // from 0x80 up would compare as negative. DEL (0x7f) passes this loop, so the "m\\x7f" part
    // below is what checks it.
    for (char c : text.out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "byte " << int(c) << " in\n" << text.out;
    for (const char* part : {"History of SN\\x1b[2J", "plan\\n2", "st\\r\\x07", "m\\x7f"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
}

// A study by slot in every form: the appraiser kind and each appraiser,
// its station's name as outside text.
TEST_F(ResultsCommand, AGaugeStudyBySlotNamesItsAppraisers) {
    ResultsStore store = ResultsStore::open(db_);
    int k = 0;
    for (const char* serial : {"SN-a", "SN-b"})
        for (int slot : {0, 1})
            for (double trial : {0.0, 0.1}) {
                // Serial, slot and trial each shift the value by a different step: SN-b in slot 1
                // on the second trial gives 2 + 3 + 1 + 0.1 = 6.1. All eight values stay inside
                // the 1..9 marginal limits. k runs from 0 to 7, so the seconds keep their two
                // digits and each run has its own start time.
                RunRecord run = zorvtest::sampleRun(serial, {2 + 3 * (serial[3] - 'a') + slot + trial},
                                                    "2026-12-02T08:00:0" + std::to_string(k++) + ".000Z");
                run.station = "<i>st&1";
                run.slot = slot;
                run.study = "msa-1";
                store.completeRun(run);
            }
    options_.study = "msa-1";
    options_.appraiser = GaugeAppraiser::Slot;
    Output text = run(options_);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("(appraisers: slots;"), std::string::npos) << text.out;
    // Plain text shows the station's markup as it is; only the HTML report further down has to
    // escape the same name.
    EXPECT_NE(text.out.find("appraisers: <i>st&1/slot 0, <i>st&1/slot 1\n"), std::string::npos) << text.out;
    options_.format = ResultsOptions::Json;
    auto doc = nlohmann::json::parse(run(options_).out);
    EXPECT_EQ(doc["appraiser"], "slot");
    EXPECT_EQ(doc["appraiser_names"], nlohmann::json({"<i>st&1/slot 0", "<i>st&1/slot 1"}));
    EXPECT_EQ(doc["measurements"][0]["appraisers"], 2);
    options_.format = ResultsOptions::Html;
    Output html = run(options_);
    EXPECT_NE(html.out.find("Appraisers: slots (&lt;i&gt;st&amp;1/slot 0, &lt;i&gt;st&amp;1/slot 1)."),
              std::string::npos) << html.out;
    EXPECT_EQ(html.out.find("<i>"), std::string::npos);
}

TEST_F(ResultsCommand, SyncMovesTheSpoolInOnce) {
    RunRecord spooled = zorvtest::sampleRun("SN-3", {5});
    spoolRecord(dir_.path() / "spool", spooled);
    options_.sync = true;
    options_.spoolDir = (dir_.path() / "spool").string();
    Output first = run(options_);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out.rfind("synced 1 runs", 0), 0u) << first.out;
    // Syncing again with the same options must find nothing left to move, so a repeated sync does
    // not report the run twice.
    Output second = run(options_);
    EXPECT_EQ(second.out.rfind("synced 0 runs", 0), 0u) << second.out;
    EXPECT_EQ(ResultsStore::open(db_).loadRun(spooled.id)->serial, "SN-3");
}

TEST_F(ResultsCommand, RefusesWhatItCannotUseInOneLine) {
    // 4096 bytes of "z" lack the header that starts a SQLite file, so the command meets a file
    // that exists but is no database. That gives status 3, where the unusable option values below
    // give 2.
    options_.location = dir_.write("other.db", std::string(4096, 'z'));
    Output corrupt = run(options_);
    EXPECT_EQ(corrupt.status, 3);
    // The first newline must also be the last byte, which holds the message to a single line.
    EXPECT_EQ(corrupt.err.find('\n'), corrupt.err.size() - 1) << corrupt.err;
    options_.location = db_;
    options_.analysis.subgroupSize = 11;
    EXPECT_EQ(run(options_).status, 2);
    // Back to a usable size, so that the refusals that follow come from the since value alone.
    options_.analysis.subgroupSize = 1;
    // In turn: a word, a day of one digit, a space in place of the "T", and four fraction digits.
    // The accepted time after the loop has a single fraction digit.
    for (const char* since : {"yesterday", "2026-12-1", "2026-12-01 08:00", "2026-12-01T08:00:00.0000Z"}) {
        options_.filter.since = since;
        EXPECT_EQ(run(options_).status, 2) << since;
    }
    options_.filter.since = "2026-12-01T08:00:00.5Z";
    EXPECT_EQ(run(options_).status, 0);
}

TEST_F(ResultsCommand, SinceIsADayOnTheCalendarAndATimeOnTheClock) {
    // Expected exit status for each value. The February 29 cases cover the whole leap year rule:
    // 2024 divides by 4 and 2025 does not, 1900 divides by 100 but not by 400, and 2000 divides by
    // 400.
    const std::pair<const char*, int> cases[] = {
        {"2026-13-45", 2},       {"2026-02-30", 2},       {"0000-00-00", 2},         {"2026-00-10", 2},
        {"2026-04-31", 2},       {"2025-02-29", 2},       {"1900-02-29", 2},         {"2026-12-01T24:00", 2},
        {"2026-12-01T08:60", 2}, {"2026-12-01T08:00:60", 2}, {"2026-12-01T08:00:00.Z", 2},
        {"2024-02-29", 0},       {"2000-02-29", 0},       {"2026-12-31T23:59:59.999Z", 0}, {"2026-01-01T00:00Z", 0},
    };
    for (const auto& [since, status] : cases) {
        options_.filter.since = since;
        Output out = run(options_);
        EXPECT_EQ(out.status, status) << since << ": " << out.err;
    }
}

// Stricter than the since filter, which takes a day alone or a shorter fraction: a record time
// needs exactly three fraction digits and the closing "Z". The trailing space among the refused
// values shows that the whole string has to match, not just its beginning.
TEST(ResultsTimes, ARecordTimeIsTheRecordsFormOnTheCalendar) {
    for (const char* good : {"2026-12-01T08:00:00.000Z", "2024-02-29T23:59:59.999Z", "0001-01-01T00:00:00.000Z"})
        EXPECT_TRUE(isRecordTime(good)) << good;
    for (const char* bad : {"9999-99-99T99:99:99.999Z", "2026-02-30T08:00:00.000Z", "2026-12-01T08:00:00Z",
                            "2026-12-01T08:00:00.00Z", "2026-12-01T08:00:00.000", "2026-12-01", "",
                            "2026-12-01T08:00:00.000Z ", "2026-12-01T08:00:61.000Z"})
        EXPECT_FALSE(isRecordTime(bad)) << bad;
}

}  // namespace
