// What the user reads when a capture ends: its summary line, and the
// message and status of each ending.
#include <gtest/gtest.h>

#include "tool/series/capture_fixture.h"

using namespace capturetest;

// What the user reads of a frame that never came, without waiting for the
// library's retry budget.
TEST(CaptureEnding, ReportOfAFrameThatNeverCame) {
    zorvtest::TempDir dir;
    // The callCount lambda below captures nothing, so the counter it reads needs static storage.
    // The explicit reset starts the count at zero again when the test is repeated within one
    // process.
    static long attempts = 0;
    attempts = 0;
    FakeCamera cam({{0, -1}});
    CaptureRequest req = cam.request(dir.file("f_"), 3);
    SaveStep inner = req.save;
    // The original save step is copied out first, so the wrapper calls that copy and not itself.
    // One call adds 220 at once, standing for a whole retry budget. With three frames asked for, a
    // total of 220 and not 660 shows that the capture gives up at the first frame.
    req.save = [&](const std::string& p) {
        attempts += 220;
        return inner(p);
    };
    SimHooks hooks;
    hooks.callCount = [](const char*) { return attempts; };
    CaptureResult r = captureSeries(req, hooks, {});
    // rfind with position 0 matches only at the start of the line, so the elapsed time after the
    // last comma can vary.
    EXPECT_EQ(summaryLine(req, r).rfind("0 of 3 frames stored, 0 files written, 220 failed attempts, ", 0), 0u)
        << summaryLine(req, r);
    EndingReport report = endingReport(req, r, "sensor in standby: stream register not set", "");
    EXPECT_EQ(report.status, kCapture);
    EXPECT_EQ(report.message,
              "capture failed: frame 0 never came after 220 attempts: sensor in standby: stream register not set");
    // With no diagnosis to quote, the message falls back to a question for the user.
    EXPECT_NE(endingReport(req, r, "", "").message.find("is the sensor streaming?"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("f_000000.raw")));
    EXPECT_FALSE(fs::exists(manifestPath(req.prefix)));
}

TEST(CaptureEnding, SummaryAndStatusOfEachEnding) {
    CaptureRequest req;
    req.prefix = "out/p_";
    req.count = 5;
    // Filled in by hand, with no camera run. The same object is changed step by step, so each
    // expected line depends on the fields set before it.
    CaptureResult one;
    one.stored = 1;
    one.failedAttempts = 0;
    one.seconds = 0.5;
    EXPECT_EQ(summaryLine(req, one), "1 of 5 frames stored, 1 file written, 0 failed attempts, 0.50 s");
    one.manifest = "out/p_manifest.json";
    one.counted = true;
    one.missed = 3;
    // One frame plus the manifest makes 2 files, and the missed and repeated counts appear only
    // once counted is set.
    EXPECT_EQ(summaryLine(req, one), "1 of 5 frames stored, 2 files written, 0 failed attempts, 3 missed, 0 repeated, 0.50 s");
    req.untilStopped = true;
    one.stored = 10;
    one.manifest.clear();
    one.counted = false;
    // Without a target the "of 5" goes away, though count is still 5. The rate is 10 frames / 0.50
    // s = 20.0.
    EXPECT_EQ(summaryLine(req, one), "10 frames stored, 10 files written, 0 failed attempts, 0.50 s (20.0 frames a second)");

    struct End {
        Ending ending;
        std::string manifestError;
        long long derivedFailed;
        int status;
        const char* message;
    } cases[] = {
        {Ending::Done, "", 0, kOk, ""},
        {Ending::Stopped, "", 0, kStopped, "stopped by SIGINT after 10 frames"},
        {Ending::NotStored, "", 0, kCapture, "capture stopped: frame 10 could not be stored in full: No space left on device"},
        {Ending::NotStored, "No space left on device", 0, kCapture,
         "capture stopped: frame 10 could not be stored in full: No space left on device; manifest out/p_manifest.json "
         "not written: No space left on device"},
        {Ending::Done, "Permission denied", 0, kCapture, "manifest out/p_manifest.json could not be written: Permission denied"},
        {Ending::Done, "", 2, kCapture, "2 derived files (previews or DNG files) could not be written: disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from the state left above: 10 frames stored, no manifest. The reason
        // and derivedError are set for every case, so the plain Done case also proves that
        // leftover texts alone yield neither a message nor a failing status. The manifest's name
        // in the messages comes from the request's prefix, since r.manifest is empty.
        CaptureResult r = one;
        r.ending = c.ending;
        r.reason = "frame 10 could not be stored in full: No space left on device";
        r.manifestError = c.manifestError;
        r.derivedFailed = c.derivedFailed;
        r.derivedError = "disk";
        EndingReport report = endingReport(req, r, "", "SIGINT");
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.message, c.message);
    }
}
