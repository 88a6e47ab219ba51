// The tool captures frame by frame; the library's SaveImage does a whole
// series in one call. Both ways, from the same fresh simulated world, must
// leave the same frame files (names, sizes, bytes) after the same grab
// attempts and pauses. Both run the library's series operation (what
// SaveImage runs) with a pause that counts instead of sleeping, so retries
// cost no time. Beyond that the tool counts missed frames, stops cleanly, and
// never lists or leaves under a final name a frame it did not store in full.
#include <gtest/gtest.h>

#include "tool/series/capture_fixture.h"

using namespace capturetest;

TEST_F(CaptureLikeSaveImage, SameFilesAndAttemptsAsOneSeries) {
    const Case cases[] = {
        {"every grab good", 4, [] {}, 4},
        {"first frame on the 22nd attempt of its cycle", 2,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 21, kFail); }, 2},
        {"first frame in the second cycle", 2,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 22, kFail); }, 2},
        {"a frame in the middle retried", 3,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_FROM, 2, kFail);
              ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_FROM, 6, 0); }, 3},
        {"no frame asked for", 0, [] {}, 0},
    };
    for (const auto& c : cases) expectSameAsSeries(c);
}

TEST_F(CaptureLikeSaveImage, ReportsAttemptsPerFrame) {
    zorvtest::TempDir dir;
    Outcome o = capture(Way::Tool, dir.path(), "f_", 3,
                        [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 25, kFail); });
    ASSERT_EQ(o.frames.size(), 3u);
    EXPECT_EQ(o.frames[0].attempts, 26);
    EXPECT_EQ(o.frames[1].attempts, 1);
    EXPECT_EQ(o.tool.failedAttempts, 25);
    EXPECT_EQ(o.pauses, 24) << "21 in the first cycle, 3 in the second, none before its first attempt";
    EXPECT_EQ(o.frames[2].file, (dir.path() / "f_000002.raw").string());
    EXPECT_EQ(o.tool.stored, 3);
    EXPECT_EQ(o.tool.filesWritten(), 4) << "three frames and the manifest";
    auto m = manifestOf(dir.file("f_"));
    EXPECT_EQ(m["frames"][0]["attempts"], 26);
    EXPECT_EQ(m["failed_attempts"], 25);
}

// Paced board on the manual clock: moving the clock on by k frame periods
// between grabs makes the next grab deliver the newest frame, skipping k-1.
TEST_F(CaptureLikeSaveImage, MissedFramesOnThePacedClock) {
    ZorvSim_SetPacing(1);
    ZorvSim_SetManualClock(1);
    startCamera(ZORV_EXAMPLE_SETTINGS);
    ZorvSim_SetPacing(1);
    ZorvSim_SetManualClock(1);
    const double period = ZorvSim_FramePeriod(0);
    ASSERT_GT(period, 0);
    const std::vector<int> periodsBefore = {0, 1, 3, 1, 5};  // before each frame
    zorvtest::TempDir dir;
    CaptureRequest req;
    req.prefix = dir.file("p_");
    req.count = static_cast<long long>(periodsBefore.size());
    req.format = exampleFormat();
    SaveStep library = librarySave(0);
    std::size_t call = 0;
    req.save = [&](const std::string& temp) {
        ZorvSim_AdvanceClock(static_cast<long long>(std::ceil(period * periodsBefore[call++])));
        return library(temp);
    };
    std::vector<FrameRecord> frames;
    CaptureResult r = captureSeries(req, findSimHooks(), [&](const FrameRecord& f, const CaptureResult&) {
        frames.push_back(f);
    });
    CV_CloseCamera(0);
    ASSERT_EQ(r.stored, 5);
    // Grab 1 waits for frame 0; then 1 period: frame 1; 3: frames 2, 3, 4
    // complete, 4 delivered; and so on.
    const std::vector<std::uint64_t> counter = {0, 1, 4, 5, 10};
    const std::vector<std::uint64_t> missedBefore = {0, 0, 2, 0, 4};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].counter, counter[i]);
        EXPECT_EQ(frames[i].missedBefore, missedBefore[i]);
    }
    EXPECT_TRUE(r.counted);
    EXPECT_EQ(r.missed, 6u);
    EXPECT_EQ(r.repeated, 0u);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["missed"], 6);
    EXPECT_EQ(m["repeated"], 0);
    EXPECT_EQ(m["frames"][2]["counter"], 4);
    EXPECT_EQ(m["frames"][2]["missed_before"], 2);
}

TEST(CaptureCounting, RepeatedAndWrappingCountersReachTheManifest) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0xfffffffe, 0xffffffff, 0xffffffff, 0, 3}));
    CaptureRequest req = cam.request(dir.file("c_"), 5);
    CaptureResult r = captureSeries(req, SimHooks{}, {});
    EXPECT_EQ(r.stored, 5);
    EXPECT_EQ(r.missed, 2u);
    EXPECT_EQ(r.repeated, 1u);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["missed"], 2);
    EXPECT_EQ(m["repeated"], 1);
    EXPECT_EQ(m["frames"][2]["repeated"], true);
    EXPECT_EQ(m["frames"][3]["counter"], 0);
    EXPECT_EQ(m["frames"][4]["missed_before"], 2);
    EXPECT_EQ(m["complete"], true);
    // Times to the microsecond, not 0.0021444429999999998.
    for (const auto& f : m["frames"]) {
        const double us = f["seconds"].get<double>() * 1e6;
        EXPECT_NEAR(us, std::round(us), 1e-6) << f.dump();
    }

    // Without a counter nothing is claimed either way.
    zorvtest::TempDir other;
    FakeCamera cam2(counters({5, 5}));
    CaptureRequest none = cam2.request(other.file("n_"), 2);
    none.counter = *parseCounterPlace("none");
    CaptureResult rn = captureSeries(none, SimHooks{}, {});
    EXPECT_FALSE(rn.counted);
    auto mn = manifestOf(none.prefix);
    EXPECT_TRUE(mn["missed"].is_null());
    EXPECT_TRUE(mn["frames"][0]["counter"].is_null());
}

// A module delivering more bits than the manifest states: counted, with the
// largest sample, in the manifest and per frame; the warning names the first
// such frame. The counter's words are no samples, so a stamp never counts.
TEST(CaptureDepth, SamplesAboveTheStatedBitsAreCounted) {
    struct DepthCase {
        const char* name;
        int bits;
        std::vector<FakeFrame> frames;
        long long above, framesAbove, first;
        int largest;
    };
    const std::vector<DepthCase> cases = {
        {"within 10 bits", 10, {{0, 1, -1, 1023}, {1, 1, -1, 0}}, 0, 0, -1, 0},
        {"12-bit samples", 10, {{0, 1, -1, 1000}, {1, 1, -1, 3310}, {2, 1, -1, 1024}}, 2, 2, 1, 3310},
        {"stamp beyond 4 bits", 4, {{0xff, 1, -1, 15}, {0x1ff, 1, -1, 16}}, 1, 1, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorvtest::TempDir dir;
        FakeCamera cam(c.frames);
        cam.format.bits = c.bits;
        CaptureRequest req = cam.request(dir.file("d_"), static_cast<long long>(c.frames.size()));
        std::vector<FrameRecord> seen;
        CaptureResult r = captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
            seen.push_back(f);
        });
        ASSERT_EQ(r.stored, static_cast<long long>(c.frames.size()));
        EXPECT_EQ(r.samplesAboveBits, c.above);
        EXPECT_EQ(r.framesAboveBits, c.framesAbove);
        EXPECT_EQ(r.firstFrameAboveBits, c.first);
        EXPECT_EQ(r.largestSample, c.largest);
        auto m = manifestOf(req.prefix);
        EXPECT_EQ(m["bits_per_pixel"], c.bits);
        EXPECT_EQ(m["samples_above_bits"], c.above);
        EXPECT_EQ(m["frames_above_bits"], c.framesAbove);
        EXPECT_EQ(m.contains("largest_sample"), c.framesAbove > 0);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(m["frames"][i].contains("samples_above_bits"), seen[i].samplesAboveBits > 0);
            if (static_cast<long long>(i) == c.first) {
                EXPECT_EQ(m["frames"][i]["largest_sample"], seen[i].largestSample);
                EXPECT_EQ(depthWarning(req, seen[i]),
                          "zorvcap: warning: frame " + std::to_string(i) + " has 1 sample above " +
                              std::to_string(c.bits) + " bits (up to " + std::to_string(seen[i].largestSample) +
                              "): the module delivers more bits than --bits " + std::to_string(c.bits) +
                              " says; the manifest counts them (samples_above_bits)");
            }
        }
    }
}

// The library's retry budget spent on the third frame, without spending it.
TEST(CaptureEnding, FrameThatNeverCameEndsTheSeries) {
    zorvtest::TempDir dir;
    static long attempts = 0;
    attempts = 0;
    FakeCamera cam({{0}, {1}, {2, -1}});
    CaptureRequest req = cam.request(dir.file("f_"), 5);
    SaveStep inner = req.save;
    req.save = [&](const std::string& p) {
        int rc = inner(p);
        attempts += rc == -1 ? 220 : 1;
        return rc;
    };
    SimHooks hooks;
    hooks.callCount = [](const char*) { return attempts; };
    CaptureResult r = captureSeries(req, hooks, {});
    EXPECT_EQ(r.ending, Ending::NeverCame);
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(r.neverCameAttempts, 220);
    EXPECT_EQ(r.failedAttempts, 220);
    EXPECT_EQ(cam.calls, 3u);
    auto files = filesIn(dir.path());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("f_000001.raw"));
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["frames"].size(), 2u);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["ending"], "frame never came");
    expectNoLeftovers(dir.path());
}

TEST(CaptureEnding, FrameNotWrittenInFullIsNeitherKeptNorListed) {
    struct Short {
        const char* name;
        FakeFrame third;
    } cases[] = {
        {"library says incomplete", {2, 0, 5}},
        {"library says stored but the file is short", {2, 1, 5}},
        {"library says incomplete of a whole file", {2, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorvtest::TempDir dir;
        FakeCamera cam({{0}, {1}, c.third, {3}});
        CaptureRequest req = cam.request(dir.file("s_"), 4);
        CaptureResult r = captureSeries(req, SimHooks{}, {});
        EXPECT_EQ(r.ending, Ending::NotStored);
        EXPECT_EQ(r.stored, 2);
        EXPECT_EQ(r.reason.rfind("frame 2 could not be stored in full: ", 0), 0u) << r.reason;
        EXPECT_EQ(cam.calls, 3u) << "stops at the first frame not stored";
        EXPECT_FALSE(fs::exists(dir.file("s_000002.raw")));
        auto m = manifestOf(req.prefix);
        EXPECT_EQ(m["frames"].size(), 2u);
        EXPECT_EQ(m["frames_stored"], 2);
        EXPECT_EQ(m["complete"], false);
        expectNoLeftovers(dir.path());
    }
}

TEST(CaptureEnding, StopRequestEndsAfterTheFrameInHand) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0, 1, 2, 3, 4, 5}));
    CaptureRequest req = cam.request(dir.file("t_"), 0);
    req.untilStopped = true;
    int requests = 0;
    req.stopRequests = [&] { return requests; };
    CaptureResult r = captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        if (f.number == 2) requests = 1;
    });
    EXPECT_EQ(r.ending, Ending::Stopped);
    EXPECT_EQ(r.stored, 3);
    EXPECT_EQ(cam.calls, 3u);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["frames"].size(), 3u);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["ending"], "stopped");
    EXPECT_TRUE(m["frames_asked"].is_null());
    expectNoLeftovers(dir.path());
}

#if !defined(_WIN32)
// The library's own file writing under a file-size limit: the third frame
// falls short (EFBIG, SIGXFSZ ignored), and the series stops there.
TEST_F(CaptureLikeSaveImage, FileSizeLimitStopsAtTheFirstShortFrame) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("l_");
    const rlim_t frame = 1920 * 1080 * 2;
    int status = zorvtest::withFileSizeLimit(frame + frame / 2, [&] {
        startCamera(ZORV_EXAMPLE_SETTINGS);
        CaptureRequest req;
        req.prefix = prefix;
        req.count = 4;
        req.format = exampleFormat();
        // Frames from the second on are larger than the limit: one frame
        // per file fits, so shrink the limit after the first.
        SaveStep library = librarySave(0);
        long long call = 0;
        req.save = [&](const std::string& temp) {
            if (call++ == 2) {
                rlimit r{frame / 2, frame / 2};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            return library(temp);
        };
        CaptureResult r = captureSeries(req, findSimHooks(), {});
        CV_CloseCamera(0);
        if (r.ending != Ending::NotStored) return 10;
        if (r.stored != 2) return 11;
        if (r.reason != "frame 2 could not be stored in full: File too large") return 12;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(dir.file("l_000001.raw")));
    EXPECT_FALSE(fs::exists(dir.file("l_000002.raw")));
    EXPECT_EQ(manifestOf(prefix)["frames"].size(), 2u);
    expectNoLeftovers(dir.path());
}

// A full disk: a 20 MB tmpfs holds four frames and the rest of a fifth.
TEST_F(CaptureLikeSaveImage, FullDiskStopsAtTheFirstShortFrame) {
    zorvtest::TempDir dir;
    const std::string disk = dir.file("disk");
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=20m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root and CAP_SYS_ADMIN";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{disk};
    startCamera(ZORV_EXAMPLE_SETTINGS);
    CaptureRequest req;
    req.prefix = disk + "/f_";
    req.count = 10;
    req.format = exampleFormat();
    CaptureResult r = captureSeries(req, findSimHooks(), {});
    CV_CloseCamera(0);
    EXPECT_EQ(r.ending, Ending::NotStored);
    EXPECT_GE(r.stored, 3);
    EXPECT_LE(r.stored, 4);
    EXPECT_EQ(r.reason, "frame " + std::to_string(r.stored) + " could not be stored in full: No space left on device");
    EXPECT_EQ(r.manifestError, "");
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(static_cast<long long>(m["frames"].size()), r.stored);
    for (const auto& e : fs::directory_iterator(disk))
        if (e.path().extension() == ".raw") {
            EXPECT_EQ(fs::file_size(e.path()), 1920u * 1080 * 2) << e.path();
        }
    EXPECT_FALSE(fs::exists(frameName(req.prefix, r.stored)));
    expectNoLeftovers(disk);
}
#endif
