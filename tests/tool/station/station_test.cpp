// The station's slots over fake boards, each in a worker process (the fake
// worker): the verdicts are the records', a crash is ERROR on its slot
// only, Stop gives ABORTED, a verdict stays until the next serial, and what
// the page sends is refused when it does not fit. An idle slot shows its
// board by a preview (the fake preview), which has closed the board before
// the slot's test begins and opens it again after.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "fake_bench.h"
#include "moduletest/plan.h"
#include "station/station.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using nlohmann::json;
using zorvcap::station::Station;

namespace {

std::unique_ptr<Station> station(const std::vector<std::string>& boards, const std::string& dir,
                                 zorvcap::station::PreviewOptions previews = {}) {
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    o.boards = boards;
    o.outDir = dir;
    o.station = "line-3";
    o.self = FAKE_WORKER;
    o.measures = fakes::fakeMeasures();
    o.stopGraceSeconds = 2;
    const std::string text = mt::readPlanFile(o.plan);
    return std::make_unique<Station>(o, mt::parsePlan(text, o.plan), "hash", previews);
}

zorvcap::station::PreviewOptions fakePreviews() {
    zorvcap::station::PreviewOptions p;
    p.program = FAKE_PREVIEW;
    p.interval = std::chrono::milliseconds(20);
    p.retry = std::chrono::milliseconds(100);
    return p;
}

void waitIdle(const Station& s) {
    for (int i = 0; i < 3000 && s.testing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(s.testing());
}

json slot(const Station& s, std::size_t i) { return s.state()["slots"][i]; }

TEST(Station, VerdictsPerSlotAndACrashOnItsOwn) {
    zorvtest::TempDir dir;
    auto s = station({"good", "defective", "crash", "marginal"}, dir.path().string());
    const char* serials[] = {"SN-1", "SN-2", "SN-3", "SN-4"};
    for (std::size_t i = 0; i < 4; ++i) s->scan(i, std::string(" ") + serials[i] + "\r\n");
    s->startAll();
    waitIdle(*s);
    const char* want[] = {"PASS", "FAIL", "ERROR", "MARGINAL"};
    for (std::size_t i = 0; i < 4; ++i) {
        const json v = slot(*s, i)["verdict"];
        SCOPED_TRACE(want[i]);
        EXPECT_EQ(v["serial"], serials[i]);  // blanks and the scanner's Enter dropped
        EXPECT_EQ(v["shown"], want[i]);
        EXPECT_EQ(slot(*s, i)["history"].size(), 1u);
    }
    EXPECT_EQ(slot(*s, 3)["verdict"]["outcome"], "PASS");  // MARGINAL passes
    const json failed = slot(*s, 1)["verdict"]["failed"];
    ASSERT_FALSE(failed.empty());
    for (const json& m : failed) {
        EXPECT_TRUE(m["value"].is_number()) << m;
        EXPECT_TRUE(!m["low"].is_null() || !m["high"].is_null()) << m;
    }
    const json errors = slot(*s, 2)["verdict"]["errors"];
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["text"].get<std::string>().find("without a record"), std::string::npos) << errors;

    // Each slot's worker tests one board, yet its record says which slot it was.
    std::map<std::string, json> slots;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".json") {
            const json record = json::parse(std::ifstream(e.path()));
            slots[record["serial"]] = record["board"];
        }
    ASSERT_EQ(slots.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[serials[i]]["slot"], i) << serials[i];

    // The worker's newest frame, kept after the run; none from the crashed one.
    const json frame = slot(*s, 0)["frame"];
    EXPECT_GT(frame["count"].get<long long>(), 0) << frame;
    EXPECT_TRUE(frame["ms"].is_number());
    const auto picture = s->get("/api/frame?slot=0");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->type, "image/png");
    EXPECT_EQ(picture->body.substr(1, 3), "PNG");
    EXPECT_EQ(s->get("/api/frame?slot=9")->status, 404);
}

TEST(Station, StopGivesAbortedAndTheVerdictStaysUntilTheNextSerial) {
    zorvtest::TempDir dir;
    auto s = station({"slow"}, dir.path().string());
    s->scan(0, "SN-9");
    s->start(0);
    EXPECT_THROW(s->scan(0, "SN-10"), zorvcap::Error);  // not while it tests
    EXPECT_THROW(s->start(0), zorvcap::Error);
    s->stop(0);
    waitIdle(*s);
    EXPECT_EQ(slot(*s, 0)["verdict"]["shown"], "ABORTED");
    EXPECT_EQ(slot(*s, 0)["verdict"]["serial"], "SN-9");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slot(*s, 0)["verdict"]["shown"], "ABORTED");
    s->scan(0, "SN-10");
    EXPECT_TRUE(slot(*s, 0)["verdict"].is_null());
    EXPECT_EQ(slot(*s, 0)["serial"], "SN-10");
    EXPECT_EQ(slot(*s, 0)["history"].size(), 1u);
}

TEST(Station, StartAllNeedsASerialInEverySlot) {
    zorvtest::TempDir dir;
    auto s = station({"good", "good2"}, dir.path().string());
    s->scan(0, "SN-1");
    EXPECT_THROW(s->startAll(), zorvcap::Error);
    EXPECT_FALSE(s->testing());  // none started
    EXPECT_EQ(slot(*s, 0)["serial"], "SN-1");
}

TEST(Station, RefusesWhatDoesNotFit) {
    zorvtest::TempDir dir;
    auto s = station({"good"}, dir.path().string());
    const std::string cases[] = {"", "   \r\n", std::string(65, 'x'), "SN\x01", "\xff\xfe", "SN\x1b[2J"};
    for (const std::string& serial : cases) EXPECT_THROW(s->scan(0, serial), zorvcap::Error) << serial;
    EXPECT_NO_THROW(s->scan(0, std::string(64, 'x')));
    const std::pair<const char*, const char*> posts[] = {
        {"/api/scan", R"({"slot": 1, "serial": "A"})"},  {"/api/scan", R"({"slot": -1, "serial": "A"})"},
        {"/api/scan", R"({"slot": "0", "serial": "A"})"}, {"/api/scan", R"({"slot": 0, "serial": 5})"},
        {"/api/start", R"({})"},                           {"/api/stop", R"([0])"}};
    for (const auto& [path, body] : posts) EXPECT_THROW(s->post(path, body), zorvcap::Error) << path << body;
    EXPECT_FALSE(s->post("/api/plan", "{}"));  // no such call: nothing changes plan or limits
    EXPECT_FALSE(s->get("/api/limits"));
}

TEST(Station, KeepsTheLastUnitsOfASlot) {
    zorvtest::TempDir dir;
    auto s = station({"good"}, dir.path().string());
    for (int i = 0; i < 22; ++i) {
        s->scan(0, "SN-" + std::to_string(i));
        s->start(0);
        waitIdle(*s);
    }
    const json history = slot(*s, 0)["history"];
    ASSERT_EQ(history.size(), zorvcap::station::kSlotHistory);
    EXPECT_EQ(history[0]["serial"], "SN-21");  // newest first
    EXPECT_EQ(history[19]["serial"], "SN-2");
}

// The slot's preview pictures: waits for `more` after `count`, shown as the preview's.
long long previewFrames(const Station& s, std::size_t i, long long count, int more) {
    for (int k = 0; k < 1000; ++k) {
        const json f = slot(s, i)["frame"];
        if (f["preview"] == true && f["count"].get<long long>() >= count + more) return f["count"].get<long long>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "slot " << i << " has no live preview: " << slot(s, i);
    return count;
}

// When the preview had the board: [open, closed] spans, as UTC times.
std::vector<std::pair<std::string, std::string>> previewSpans(const std::filesystem::path& log) {
    std::vector<std::pair<std::string, std::string>> spans;
    std::ifstream in(log);
    for (std::string what, when; in >> what >> when;) {
        if (what == "open") {
            EXPECT_TRUE(spans.empty() || !spans.back().second.empty()) << "opened twice in " << log;
            spans.push_back({when, ""});
        } else {
            EXPECT_TRUE(!spans.empty() && spans.back().second.empty()) << "closed twice in " << log;
            if (!spans.empty()) spans.back().second = when;
        }
    }
    return spans;
}

TEST(Station, AnIdleSlotShowsItsBoardAndHandsItToTheTest) {
    zorvtest::TempDir dir;
    auto s = station({"good", "segv"}, dir.path().string(), fakePreviews());
    // Started before its preview has even begun: the test still waits for it.
    s->scan(0, "SN-1");
    s->start(0);
    previewFrames(*s, 1, 0, 3);
    waitIdle(*s);
    const long long after = previewFrames(*s, 0, slot(*s, 0)["frame"]["count"].get<long long>(), 3);
    EXPECT_EQ(slot(*s, 0)["verdict"]["shown"], "PASS");
    s->scan(1, "SN-2");
    s->start(1);
    waitIdle(*s);
    EXPECT_EQ(slot(*s, 1)["verdict"]["shown"], "ERROR");  // its worker died
    previewFrames(*s, 1, slot(*s, 1)["frame"]["count"].get<long long>(), 3);  // and the preview is back
    EXPECT_GT(after, 0);
    const auto picture = s->get("/api/frame?slot=1");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->body.substr(1, 3), "PNG");
    s->shutdown();

    std::map<std::string, json> runs;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".json") {
            const json r = json::parse(std::ifstream(e.path()));
            runs[r["serial"]] = r;
        }
    ASSERT_EQ(runs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto spans = previewSpans(dir.path() / ("fake-preview-" + std::to_string(i) + ".log"));
        // Slot 0 started before its first preview could; slot 1 had one before its test.
        ASSERT_GE(spans.size(), i == 0 ? 1u : 2u) << "a preview before the test and one after";
        EXPECT_FALSE(spans.back().second.empty()) << "the board left open";
        const json& r = runs[i == 0 ? "SN-1" : "SN-2"];
        const std::string began = r["started_at"], ended = r["ended_at"];
        for (const auto& [open, closed] : spans)
            EXPECT_TRUE(closed <= began || open >= ended)
                << "the preview had the board from " << open << " to " << closed << ", the test from " << began
                << " to " << ended;
    }
    // The previews leave nothing behind them.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".slot", 0), std::string::npos) << e.path();
}

TEST(Station, StopAllWhileTheBoardsAreHandedOver) {
    zorvtest::TempDir dir;
    auto s = station({"good", "good#2"}, dir.path().string(), fakePreviews());
    previewFrames(*s, 0, 0, 1);
    previewFrames(*s, 1, 0, 1);
    s->scan(0, "SN-1");
    s->scan(1, "SN-2");
    s->startAll();
    s->stopAll();
    waitIdle(*s);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(slot(*s, i)["verdict"]["shown"], "ABORTED") << i;
        previewFrames(*s, i, slot(*s, i)["frame"]["count"].get<long long>(), 2);
    }
}

}  // namespace
