// Previews and DNG files made beside the series, off the grab thread.
#include <gtest/gtest.h>

#include "tool/series/capture_fixture.h"

using namespace capturetest;

// Derived files: made off the grab thread, listed only when complete; a
// stop leaves those not yet made out, a failed one is neither kept nor listed.
TEST(CaptureDerived, ListedOnlyWhenComplete) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0, 1, 2, 3, 4, 5, 6, 7}));
    CaptureRequest req = cam.request(dir.file("d_"), 8);
    std::atomic<int> made{0};
    req.derived.push_back({"preview", ".txt", [&](const std::uint8_t* s, const RawFormat& f, const std::string&, const std::string& path) {
                               // Frame 3's fails half-way.
                               std::FILE* out = std::fopen(path.c_str(), "wb");
                               std::fwrite(s, 1, s[0] == 3 ? f.frameBytes() / 2 : f.frameBytes(), out);
                               std::fclose(out);
                               if (s[0] == 3) throw Error(kFile, "cannot write " + path + ": no room");
                               ++made;
                           }});
    CaptureResult r = captureSeries(req, SimHooks{}, {});
    EXPECT_EQ(r.stored, 8);
    EXPECT_EQ(r.derivedWritten, 7);
    EXPECT_EQ(r.derivedFailed, 1);
    // Named as the user will find it, not by its private name.
    EXPECT_EQ(r.derivedError, "cannot write " + dir.file("d_000003.txt") + ": no room");
    EXPECT_EQ(made, 7);
    auto m = manifestOf(req.prefix);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        std::string name = "d_00000" + std::to_string(n) + ".txt";
        EXPECT_EQ(m["frames"][n].contains("preview"), n != 3);
        EXPECT_EQ(fs::exists(dir.file(name)), n != 3);
        if (n != 3) {
            EXPECT_EQ(m["frames"][n]["preview"], name);
            EXPECT_EQ(fs::file_size(dir.file(name)), cam.format.frameBytes());
        }
    }
    expectNoLeftovers(dir.path());
}

TEST(CaptureDerived, StopLeavesOutWhatWasNotMade) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    CaptureRequest req = cam.request(dir.file("q_"), 12);
    req.workers = 1;
    std::atomic<int> requests{0};
    std::atomic<bool> release{false};
    int asksSinceStop = 0;
    req.stopRequests = [&] {
        // Asked once to end the series, once for the count at its end; a
        // later ask comes while it closes: a second request then drops what
        // is not started, and the held file goes on.
        if (requests == 1 && ++asksSinceStop == 3) {
            requests = 2;
            release = true;
        }
        return requests.load();
    };
    req.derived.push_back({"preview", ".txt", [&](const std::uint8_t*, const RawFormat&, const std::string&, const std::string& path) {
                               // Held until the series is over: the queue fills, later frames wait.
                               while (!release) std::this_thread::yield();
                               std::FILE* out = std::fopen(path.c_str(), "wb");
                               std::fputs("made", out);
                               std::fclose(out);
                           }});
    CaptureResult r = captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        if (f.number == 7) requests = 1;  // the first stop
    });
    EXPECT_EQ(r.ending, Ending::Stopped);
    EXPECT_EQ(r.stored, 8);
    EXPECT_GT(r.derivedLeftOut, 0);
    EXPECT_EQ(r.derivedWritten + r.derivedLeftOut, 8);
    auto m = manifestOf(req.prefix);
    long long listed = 0;
    for (const auto& f : m["frames"])
        if (f.contains("preview")) {
            ++listed;
            EXPECT_EQ(zorvtest::readFile(dir.file(f["preview"].get<std::string>())), "made");
        }
    EXPECT_EQ(listed, r.derivedWritten);
    expectNoLeftovers(dir.path());
}

// A stop after the last frame, while derived files are still to be made,
// stops the series as one before it would: those queued are finished, the
// rest left out, and the series is not complete.
TEST(CaptureDerived, StopAfterTheLastFrameIsAStop) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0, 1, 2, 3, 4, 5, 6, 7}));
    CaptureRequest req = cam.request(dir.file("e_"), 8);
    req.workers = 1;  // a queue of two: most frames wait for the end
    std::atomic<int> requests{0};
    std::atomic<bool> lastStored{false};
    req.stopRequests = [&] { return requests.load(); };
    req.derived.push_back({"preview", ".txt", [&](const std::uint8_t*, const RawFormat&, const std::string&, const std::string& path) {
                               // The first one made waits for the last frame, then the stop comes.
                               while (!lastStored) std::this_thread::yield();
                               requests = 1;
                               std::FILE* out = std::fopen(path.c_str(), "wb");
                               std::fputs("made", out);
                               std::fclose(out);
                           }});
    CaptureResult r = captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        if (f.number == 7) lastStored = true;
    });
    EXPECT_EQ(r.ending, Ending::Stopped);
    EXPECT_EQ(r.stored, 8);
    EXPECT_GE(r.derivedWritten, 1);
    EXPECT_GT(r.derivedLeftOut, 0);
    EXPECT_EQ(r.derivedWritten + r.derivedLeftOut, 8);
    EXPECT_EQ(endingReport(req, r, "", "SIGINT").status, kStopped);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["ending"], "stopped");
    EXPECT_EQ(m["previews_left_out"], r.derivedLeftOut);
    expectNoLeftovers(dir.path());
}
