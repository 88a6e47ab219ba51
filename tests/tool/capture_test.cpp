// The tool captures frame by frame; the library's SaveImage does a whole
// series in one call. Both ways, from the same fresh simulated world, must
// leave the same frame files (names, sizes, bytes) after the same grab
// attempts and pauses. Both run the library's series operation (what
// SaveImage runs) with a pause that counts instead of sleeping, so retries
// cost no time. Beyond that the tool counts missed frames, stops cleanly, and
// never lists or leaves under a final name a frame it did not store in full.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "board/board.h"
#include "capture/grab.h"
#include "cli/capture_report.h"
#include "os/files.h"
#include "series/capture.h"
#include "series/manifest.h"
#include "series/series_output.h"
#include "sim/zorvsim.h"
#include "support/counting_pause.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_limit.h"
#endif

namespace fs = std::filesystem;
using namespace zorvcap;

namespace {

// The result a script gives Zorv_GrabFrame to make a grab fail. A scripted 0 makes grabs succeed
// again.
constexpr int kFail = -77;

// Names of the files a series leaves: the tool adds its manifest.
std::map<std::string, std::string> filesIn(const fs::path& dir, bool withManifest = false) {
    std::map<std::string, std::string> files;
    // A folder that does not exist counts as empty; directory_iterator would throw on it.
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // The name "manifest.json" has 13 characters. A file is left out only when a prefix stands
        // before that ending.
        if (!withManifest && name.size() > 13 && name.compare(name.size() - 13, 13, "manifest.json") == 0) continue;
        // A subfolder gets an entry too, so a private folder left behind makes two results differ.
        files[name] = fs::is_regular_file(e.path()) ? zorvtest::readFile(e.path().string()) : "<folder>";
    }
    return files;
}

// A manifest that cannot be read comes back as "", which the parser refuses with an exception, so
// the calling test fails instead of comparing empty values.
nlohmann::json manifestOf(const std::string& prefix) {
    return nlohmann::json::parse(zorvtest::readFile(manifestPath(prefix)));
}

// Takes its own copy of the settings path because the library is handed a writable char pointer. A
// failed ASSERT in here leaves only this function; the calling test goes on.
void startCamera(std::string settings) {
    ZorvSim_Reset();  // same frame counters for both ways
    ASSERT_EQ(CV_InitIniFile(settings.data()), 1);
    char* names[4] = {};
    int n = 4;
    ASSERT_EQ(CV_EnumerateDevice(names, &n), 1);
    ASSERT_GE(n, 1);
    ASSERT_EQ(CV_OpenDevice(names[0], 0), 0);
    CV_OpenCamera(0);
    // Cleared last, so that the trace a test reads starts after the calls that opened the camera.
    ZorvSim_ClearTrace();
}

// The size has to match the frames the example settings deliver: at two bytes a sample, 1920 x
// 1080 makes files of 4147200 bytes.
RawFormat exampleFormat() {
    RawFormat f;
    f.width = 1920;
    f.height = 1080;
    return f;
}

// Both ways fill the same structure, so a test can compare them field by field. Frame records come
// from the tool way alone and stay empty for the series.
struct Outcome {
    std::map<std::string, std::string> files;   // name -> bytes
    long grabs = 0;
    std::vector<std::string> grabTrace;
    int seriesResult = 0;     // SaveImage's result, series way only
    CaptureResult tool;       // tool way only
    std::vector<FrameRecord> frames;
    long pauses = 0;          // retry pauses the series asked for
};

enum class Way { Series, Tool };

Outcome capture(Way way, const fs::path& dir, const std::string& sub, long long count,
                const std::function<void()>& script) {
    Outcome o;
    startCamera(ZORV_EXAMPLE_SETTINGS);
    // The script runs after startCamera, which resets the simulator first, and before the first
    // grab of either way.
    script();
    std::string prefix = (dir / sub).string();
    const RawFormat format = exampleFormat();
    zorvtest::CountingPause pause;
    // Both ways go through this one call and differ only in n: the series asks for all its frames
    // at once, the tool for one frame per save. They share the pause object too, so its count
    // covers all saves of a run.
    auto series = [&](const std::string& p, long long n) {
        return zorv::capture::saveImage(ZorvSim_ClientOf(0), p.c_str(), static_cast<int>(n), format.height,
                                        format.width, pause);
    };
    if (way == Way::Series) {
        o.seriesResult = series(prefix, count);
    } else {
        CaptureRequest req;
        req.prefix = prefix;
        req.count = count;
        req.format = format;
        req.save = [&](const std::string& p) { return series(p, 1); };  // the tool's step: SaveImage(p, 1)
        o.tool = captureSeries(req, findSimHooks(), [&](const FrameRecord& f, const CaptureResult&) {
            o.frames.push_back(f);
        });
    }
    o.pauses = pause.count;
    // Grab count and trace are read before the camera is closed, so they describe the capture
    // alone.
    o.grabs = ZorvSim_CallCount("Zorv_GrabFrame");
    o.grabTrace = zorvtest::traceOf("Zorv_GrabFrame");
    CV_CloseCamera(0);
    // Looks in the prefix's own folder. The manifest is left out, since only the tool writes one.
    o.files = filesIn(fs::path(prefix).parent_path());
    return o;
}

struct Case {
    const char* name;
    long long count;
    std::function<void()> script;
    std::size_t files;  // the series leaves these many
    const char* sub = "img_";
};

// Runs the series and the tool one after the other, each into its own folder but with the same
// prefix, so equal file names and bytes make the two maps equal. The caller's file count is
// checked on the series, and the tool is then measured against the series.
void expectSameAsSeries(const Case& c) {
    SCOPED_TRACE(c.name);
    zorvtest::TempDir a, b;
    Outcome series = capture(Way::Series, a.path(), c.sub, c.count, c.script);
    Outcome tool = capture(Way::Tool, b.path(), c.sub, c.count, c.script);

    EXPECT_EQ(series.files.size(), c.files);
    EXPECT_EQ(tool.files, series.files);
    EXPECT_EQ(tool.grabs, series.grabs);
    EXPECT_EQ(tool.grabTrace, series.grabTrace);
    EXPECT_EQ(tool.pauses, series.pauses);
    // Both sides are true or both are false: the tool stores all it was asked for exactly when the
    // series reports success. With a count of 0 this means the series must return 1.
    EXPECT_EQ(tool.tool.stored == c.count, series.seriesResult == 1);
    EXPECT_EQ(tool.tool.stored, static_cast<long long>(tool.files.size()));
    // The counts the tool reports add up to what the board saw.
    long attempts = 0;
    for (const auto& f : tool.frames) attempts += f.attempts;
    EXPECT_EQ(attempts, tool.grabs);
    // Each frame record stands for one grab that worked, so the rest of the grabs failed. With 21
    // failures before two frames there are 23 grabs, and 23 - 2 = 21.
    EXPECT_EQ(tool.tool.failedAttempts, tool.grabs - static_cast<long>(tool.frames.size()));
}

// Adds nothing to the simulator fixture but a name of its own for these tests.
class CaptureLikeSaveImage : public zorvtest::SimTest {};

// A save step standing in for the library: each call writes the frame the
// script gives, with its counter stamped, and returns SaveImage's result.
struct FakeFrame {
    // The cases fill these fields by position, so their order matters: {2, 0, 5} is counter 2,
    // result 0 and a file cut to 5 bytes.
    std::uint64_t counter = 0;
    int result = 1;       // 1, 0 or -1, as SaveImage
    long long bytes = -1; // written; -1: the whole frame
    std::uint16_t last = 0;  // the frame's last sample
};

// Plays the script one entry per save call. The 8 x 2 frame is small, yet has room for the counter
// in its first four samples and a separate last sample that a test can set.
struct FakeCamera {
    RawFormat format;
    std::vector<FakeFrame> script;
    std::size_t calls = 0;

    explicit FakeCamera(std::vector<FakeFrame> frames) : script(std::move(frames)) {
        format.width = 8;
        format.height = 2;
    }
    // The returned step keeps a pointer to this camera, so the camera must outlive every request
    // made from it.
    SaveStep step() {
        return [this](const std::string& tempPrefix) {
            // A call past the end of the script acts as a frame that never came. It still counts
            // in calls, which lets a test see that the capture asked for one frame too many.
            const FakeFrame f = calls < script.size() ? script[calls] : FakeFrame{calls, -1};
            ++calls;
            // Returns before a file is opened, so a frame that never came leaves nothing on disk.
            if (f.result == -1) return -1;
            std::string bytes(format.frameBytes(), '\0');
            // Spreads the low 32 bits of the counter over the low bytes of four 16-bit samples,
            // lowest first: 0x1ff puts 0xff into byte 0, 0x01 into byte 2 and zeros into bytes 4
            // and 6.
            for (int w = 0; w < 4; ++w) bytes[static_cast<std::size_t>(2 * w)] = static_cast<char>((f.counter >> (8 * w)) & 0xff);
            bytes[bytes.size() - 2] = static_cast<char>(f.last & 0xff);
            bytes[bytes.size() - 1] = static_cast<char>(f.last >> 8);
            // Cut only after counter and last sample are in place, since both are written at
            // positions of a whole frame.
            bytes.resize(f.bytes < 0 ? bytes.size() : static_cast<std::size_t>(f.bytes));
            // Number 0 every time, because each save is a series of one frame. Giving the file its
            // final number is left to the capture.
            std::FILE* out = std::fopen(frameName(tempPrefix, 0).c_str(), "wb");
            if (!out) return 0;
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            return f.result;
        };
    }
    // Copies the format as it is now, so a test that changes the camera's bits must do so before
    // this call.
    CaptureRequest request(const std::string& prefix, long long count) {
        CaptureRequest req;
        req.prefix = prefix;
        req.count = count;
        req.format = format;
        req.save = step();
        req.workers = 2;
        return req;
    }
};

// Turns bare counters into whole frames whose save succeeds and whose last sample is 0.
std::vector<FakeFrame> counters(std::vector<std::uint64_t> list) {
    std::vector<FakeFrame> frames;
    for (auto c : list) frames.push_back({c});
    return frames;
}

// Nothing of the capture's own is left: no private folder, no lock.
void expectNoLeftovers(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".zorvcap-"), std::string::npos) << name;
        EXPECT_EQ(name.find("capture.lock"), std::string::npos) << name;
    }
}

}  // namespace

TEST_F(CaptureLikeSaveImage, SameFilesAndAttemptsAsOneSeries) {
    // A cycle has 22 attempts. After 21 failures the last attempt of the first cycle brings the
    // frame; one failure more moves it into the second cycle. Each file count equals the frames
    // asked for, as a retried frame leaves no file of its own.
    const Case cases[] = {
        {"every grab good", 4, [] {}, 4},
        {"first frame on the 22nd attempt of its cycle", 2,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 21, kFail); }, 2},
        {"first frame in the second cycle", 2,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 22, kFail); }, 2},
        {"a frame in the middle retried", 3,
         [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_FROM, 2, kFail);
              // Ends the failures the rule before began, so only a frame in the middle needs more
              // than one attempt.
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
    // 25 failures and the grab that worked: 22 attempts fill the first cycle and 4 fall into the
    // second. Pauses lie only between attempts of one cycle, hence 21 + 3 = 24.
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
    // Pacing and clock are set again because startCamera resets the simulator; this way the test
    // does not depend on what the reset does to them.
    ZorvSim_SetPacing(1);
    ZorvSim_SetManualClock(1);
    const double period = ZorvSim_FramePeriod(0);
    // With a period of 0 the clock would never move on and the expected counters could not come
    // about.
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
        // Rounded up, since rounding down could leave the clock just short of the moment a frame
        // is complete. The index moves on with each save, so there must be one save per entry.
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
    // The step between two counters less one: from 1 to 4 two frames were missed, from 5 to 10
    // four, which makes the total of 6 below.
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
    // The counter wraps at 32 bits, so 0xffffffff followed by 0 is an ordinary step with nothing
    // missed. The second 0xffffffff is a repeat, and from 0 to 3 frames 1 and 2 are missing.
    FakeCamera cam(counters({0xfffffffe, 0xffffffff, 0xffffffff, 0, 3}));
    CaptureRequest req = cam.request(dir.file("c_"), 5);
    // The capture has to work without simulator hooks and without a callback for its frames.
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
        // In microseconds the time must be a whole number, apart from the tiny error a double
        // brings.
        const double us = f["seconds"].get<double>() * 1e6;
        EXPECT_NEAR(us, std::round(us), 1e-6) << f.dump();
    }

    // Without a counter nothing is claimed either way.
    zorvtest::TempDir other;
    // Two equal counters would count as a repeat if they were read. With the place set to none
    // they are not, and the manifest holds null rather than 0.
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
        // The largest among the samples above the stated bits, not among all of them: in the first
        // case 1023 fits into 10 bits and the expected value is 0.
        int largest;
    };
    // Ten bits hold up to 1023, so of 1000, 3310 and 1024 the last two are above. In the 4-bit
    // case the limit is 15: the counter's 0xff lies above it but is no sample, which leaves the 16
    // as the only one counted.
    const std::vector<DepthCase> cases = {
        {"within 10 bits", 10, {{0, 1, -1, 1023}, {1, 1, -1, 0}}, 0, 0, -1, 0},
        {"12-bit samples", 10, {{0, 1, -1, 1000}, {1, 1, -1, 3310}, {2, 1, -1, 1024}}, 2, 2, 1, 3310},
        {"stamp beyond 4 bits", 4, {{0xff, 1, -1, 15}, {0x1ff, 1, -1, 16}}, 1, 1, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorvtest::TempDir dir;
        FakeCamera cam(c.frames);
        // Set before request() is called, because that copies the format.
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
        // Asked with contains because the key is left out when nothing is above. Indexing a json
        // object that is not const would add the key.
        EXPECT_EQ(m.contains("largest_sample"), c.framesAbove > 0);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(m["frames"][i].contains("samples_above_bits"), seen[i].samplesAboveBits > 0);
            if (static_cast<long long>(i) == c.first) {
                EXPECT_EQ(m["frames"][i]["largest_sample"], seen[i].largestSample);
                // The text says "1 sample" because the fake frame can exceed the limit only in its
                // last sample; the others are zero or belong to the counter.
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
    // The hook is a lambda that captures nothing, so the count it reads must be static. It is set
    // to 0 by hand on the next line, since a static keeps its value when the test is run again in
    // one process.
    static long attempts = 0;
    attempts = 0;
    FakeCamera cam({{0}, {1}, {2, -1}});
    CaptureRequest req = cam.request(dir.file("f_"), 5);
    SaveStep inner = req.save;
    req.save = [&](const std::string& p) {
        int rc = inner(p);
        // The total reaches 1 + 1 + 220 = 222. The result must still say 220 for the lost frame,
        // so its attempts are the rise of the count across that one save.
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
    // Two frames and the one that never came: the capture must not go on to the fourth of the five
    // asked for.
    EXPECT_EQ(cam.calls, 3u);
    auto files = filesIn(dir.path());
    // The manifest exists as well, but filesIn leaves it out of this count.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("f_000001.raw"));
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["frames"].size(), 2u);
    EXPECT_EQ(m["complete"], false);
    EXPECT_EQ(m["ending"], "frame never came");
    expectNoLeftovers(dir.path());
}

// What the user reads of a frame that never came, without waiting for the
// library's retry budget.
TEST(CaptureEnding, ReportOfAFrameThatNeverCame) {
    zorvtest::TempDir dir;
    static long attempts = 0;
    attempts = 0;
    FakeCamera cam({{0, -1}});
    CaptureRequest req = cam.request(dir.file("f_"), 3);
    SaveStep inner = req.save;
    req.save = [&](const std::string& p) {
        // The count goes up inside the save, between the capture's readings before and after it.
        // All 220 attempts belong to frame 0.
        attempts += 220;
        return inner(p);
    };
    SimHooks hooks;
    hooks.callCount = [](const char*) { return attempts; };
    CaptureResult r = captureSeries(req, hooks, {});
    // rfind with position 0 tests only the beginning of the line, because the time at its end
    // differs from run to run.
    EXPECT_EQ(summaryLine(req, r).rfind("0 of 3 frames stored, 0 files written, 220 failed attempts, ", 0), 0u)
        << summaryLine(req, r);
    EndingReport report = endingReport(req, r, "sensor in standby: stream register not set", "");
    EXPECT_EQ(report.status, kCapture);
    EXPECT_EQ(report.message,
              "capture failed: frame 0 never came after 220 attempts: sensor in standby: stream register not set");
    // Without a diagnosis to pass on, the message asks this question where the cause would stand.
    EXPECT_NE(endingReport(req, r, "", "").message.find("is the sensor streaming?"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("f_000000.raw")));
    // A run that stored nothing leaves no manifest, which agrees with the 0 files written in the
    // summary.
    EXPECT_FALSE(fs::exists(manifestPath(req.prefix)));
}

TEST(CaptureEnding, SummaryAndStatusOfEachEnding) {
    // Request and result are filled by hand here; no capture runs, so every number in the text is
    // known.
    CaptureRequest req;
    req.prefix = "out/p_";
    req.count = 5;
    CaptureResult one;
    one.stored = 1;
    one.failedAttempts = 0;
    one.seconds = 0.5;
    EXPECT_EQ(summaryLine(req, one), "1 of 5 frames stored, 1 file written, 0 failed attempts, 0.50 s");
    // A manifest path that is not empty adds one to the files written, and counted brings in the
    // missed and repeated numbers.
    one.manifest = "out/p_manifest.json";
    one.counted = true;
    one.missed = 3;
    EXPECT_EQ(summaryLine(req, one), "1 of 5 frames stored, 2 files written, 0 failed attempts, 3 missed, 0 repeated, 0.50 s");
    // An open-ended series drops "of 5" although count is still 5, and shows the rate instead: 10
    // frames in 0.5 seconds are 20.0 a second.
    req.untilStopped = true;
    one.stored = 10;
    one.manifest.clear();
    one.counted = false;
    EXPECT_EQ(summaryLine(req, one), "10 frames stored, 10 files written, 0 failed attempts, 0.50 s (20.0 frames a second)");

    // The manifest path in the result is empty by now, so the name in the expected messages has to
    // come from the prefix. A failed manifest or derived file turns a series that is done into a
    // capture error, and a second failure is appended after the first.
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
        CaptureResult r = one;
        r.ending = c.ending;
        // Set for every case, though only the NotStored messages may show it. A reason left in the
        // result must not leak into the other endings.
        r.reason = "frame 10 could not be stored in full: No space left on device";
        r.manifestError = c.manifestError;
        r.derivedFailed = c.derivedFailed;
        r.derivedError = "disk";
        EndingReport report = endingReport(req, r, "", "SIGINT");
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.message, c.message);
    }
}

TEST(CaptureEnding, FrameNotWrittenInFullIsNeitherKeptNorListed) {
    // A frame counts as stored only when the library's result and the file's size both say so:
    // neither a good result with 5 bytes nor a whole file with result 0 is enough.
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
        // The fourth entry is good and must never be asked for; calls shows that below.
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
    // The count of 0 has no meaning here because untilStopped is set, and the manifest gives
    // frames_asked as null.
    CaptureRequest req = cam.request(dir.file("t_"), 0);
    req.untilStopped = true;
    int requests = 0;
    req.stopRequests = [&] { return requests; };
    CaptureResult r = captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        // Raised while frame 2 is reported, the request ends the series at three frames. Three
        // more are still in the script, so the stop and not a lack of frames is the cause.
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

// Derived files: made off the grab thread, listed only when complete; a
// stop leaves those not yet made out, a failed one is neither kept nor listed.
TEST(CaptureDerived, ListedOnlyWhenComplete) {
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0, 1, 2, 3, 4, 5, 6, 7}));
    CaptureRequest req = cam.request(dir.file("d_"), 8);
    // Atomic because derived files are made on worker threads, two of them by default in this
    // camera's requests.
    std::atomic<int> made{0};
    req.derived.push_back({"preview", ".txt", [&](const std::uint8_t* s, const RawFormat& f, const std::string&, const std::string& path) {
                               // Frame 3's fails half-way.
                               std::FILE* out = std::fopen(path.c_str(), "wb");
                               // The first byte is the low byte of the counter, which here equals
                               // the frame number. Frame 3 gets only half its bytes, and that half
                               // file is still on disk when the error is thrown.
                               std::fwrite(s, 1, s[0] == 3 ? f.frameBytes() / 2 : f.frameBytes(), out);
                               std::fclose(out);
                               if (s[0] == 3) throw Error(kFile, "cannot write " + path + ": no room");
                               ++made;
                           }});
    CaptureResult r = captureSeries(req, SimHooks{}, {});
    EXPECT_EQ(r.stored, 8);
    EXPECT_EQ(r.derivedWritten, 7);
    // The half-made file of frame 3 does not fail the series: all 8 raw frames are stored and only
    // the derived counts differ.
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
    // With a single worker, the one file it is held on keeps all the others waiting.
    req.workers = 1;
    std::atomic<int> requests{0};
    std::atomic<bool> release{false};
    int asksSinceStop = 0;
    req.stopRequests = [&] {
        // Asked once to end the series, once for the count at its end; a
        // later ask comes while it closes: a second request then drops what
        // is not started, and the held file goes on.
        if (requests == 1 && ++asksSinceStop == 3) {
            // Nothing else sets release, and the held worker spins until it is set. If
            // captureSeries came to ask less often after a stop, this third ask would not come and
            // the test would hang.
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
        // Frame 7 is the eighth, so 8 of the 12 frames asked for are stored.
        if (f.number == 7) requests = 1;  // the first stop
    });
    EXPECT_EQ(r.ending, Ending::Stopped);
    EXPECT_EQ(r.stored, 8);
    EXPECT_GT(r.derivedLeftOut, 0);
    // How the 8 previews divide between made and left out is not fixed, but none may be lost from
    // the counts.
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
    // All 8 frames asked for are there, yet the ending is Stopped and the status kStopped, because
    // previews were left out.
    EXPECT_EQ(r.ending, Ending::Stopped);
    EXPECT_EQ(r.stored, 8);
    // The preview in the worker's hand when the stop comes is always finished.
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

TEST(CaptureManifest, EarlierManifestKeptWhenNothingIsStoredAndReplacedBeforeFramesAreOverwritten) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("m_");
    FakeCamera first(counters({0, 1, 2}));
    captureSeries(first.request(prefix, 3), SimHooks{}, {});
    const std::string earlier = zorvtest::readFile(manifestPath(prefix));
    ASSERT_EQ(manifestOf(prefix)["frames"].size(), 3u);

    // A run without a single frame must leave the earlier manifest byte for byte as it was and
    // report no manifest of its own.
    FakeCamera nothing({{0, -1}});
    CaptureResult r = captureSeries(nothing.request(prefix, 3), SimHooks{}, {});
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(r.manifest, "");
    EXPECT_EQ(zorvtest::readFile(manifestPath(prefix)), earlier);

    // While frame 0 of a new run is in place the old manifest claims nothing.
    FakeCamera one(counters({7, 8}));
    CaptureRequest req = one.request(prefix, 2);
    nlohmann::json during;
    captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        // Read from disk in the middle of the run. By the time frame 0 is reported, the list of
        // three earlier frames is gone, so a run cut off here leaves no manifest that describes
        // files already overwritten.
        if (f.number == 0) during = manifestOf(prefix);
    });
    EXPECT_EQ(during["frames"].size(), 0u);
    EXPECT_EQ(during["complete"], false);
    EXPECT_EQ(during["ending"], "in progress");
    EXPECT_EQ(manifestOf(prefix)["frames"].size(), 2u);
}

TEST(CaptureManifest, PathBytesThatAreNotUtf8) {
    std::string hex;
    // Each byte that is no valid UTF-8 becomes one U+FFFD, written EF BF BD, so the three bytes of
    // the surrogate give three of them. The hex text holds the real bytes and stays empty when
    // nothing was replaced.
    struct Text {
        std::string bytes, text, hex;
    } cases[] = {
        {"plain_", "plain_", ""},
        {"caf\xc3\xa9_\xf0\x9f\x93\xb7", "caf\xc3\xa9_\xf0\x9f\x93\xb7", ""},
        {"a\xff", "a\xef\xbf\xbd", "61ff"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "c0af"},          // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "eda080"},  // surrogate
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd", "e282"},          // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(textOfBytes(c.bytes, hex), c.text);
        EXPECT_EQ(hex, c.hex);
    }
#if !defined(_WIN32)
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0}));
    // The quotation mark also checks that the name survives JSON quoting. Windows does not allow
    // it in a file name.
    CaptureRequest req = cam.request(dir.file("bad\xff\"_"), 1);
    CaptureResult r = captureSeries(req, SimHooks{}, {});
    ASSERT_EQ(r.stored, 1);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["frames"][0]["file"], "bad\xef\xbf\xbd\"_000000.raw");
    // The hex covers the file name without its folder: 62 61 64 is "bad", then come the bytes ff
    // and 22, and 5f is the underscore before the frame number.
    EXPECT_EQ(m["frames"][0]["file_hex"], "626164ff225f3030303030302e726177");
#endif
}

TEST(CaptureOutput, PrefixResolution) {
    zorvtest::TempDir dir;
    fs::create_directory(dir.path() / "shots");
    std::string file = dir.write("plain", "x");
    // An existing folder is recognised without a slash at its end. A name with the slash counts as
    // a folder even before it exists, and any other name stays as given.
    EXPECT_EQ(resolvePrefix(dir.file("shots")), dir.file("shots") + "/frame_");
    EXPECT_EQ(resolvePrefix(dir.file("new/")), dir.file("new/") + "frame_");
    EXPECT_EQ(resolvePrefix(dir.file("img_")), dir.file("img_"));
    EXPECT_EQ(resolvePrefix(file), file) << "a file's name is only a prefix";
#if !defined(_WIN32)
    try {
        resolvePrefix("/dev/null");
        // Reached only when resolvePrefix returns. The test uses try and catch because it checks
        // both the status and the text of the error.
        ADD_FAILURE() << "a device was taken as a prefix";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), kUsage);
        EXPECT_NE(std::string(e.what()).find("is a device"), std::string::npos) << e.what();
    }
#endif
}

TEST(CaptureOutput, PrefixLimitsNameTheirCause) {
    EXPECT_EQ(frameName("cap/img_", 0), "cap/img_000000.raw");
    // Six digits are the least, not the most: frame 1000000 takes seven, so the length of a name
    // depends on the count.
    EXPECT_EQ(frameName("p", 1000000), "p1000000.raw");
    // From a root, so that Windows' whole-path limit is known: "C:/" there.
#if defined(_WIN32)
    const std::string root = "C:/";
    const bool windows = true;
#else
    const std::string root = "/";
    const bool windows = false;
#endif
    const char* const file = "a file name has at most 255";
    const char* const library = "the library takes file names of at most 299";
    const char* const path = "Windows takes at most 259";
    // Only the lengths are checked and nothing is created. On Windows "C:/d/" with 242 letters and
    // "manifest.json" makes 5 + 242 + 13 = 260, one over 259. The two longest prefixes break that
    // limit as well, so their rows also fix that the library's limit is named first.
    struct Limit {
        std::string prefix;
        long long count;
        const char* cause;         // "" when it fits
        const char* windowsCause;  // where Windows differs
    } cases[] = {
        {std::string(242, 'a'), 1, "", ""},  // 242 + "manifest.json" = 255
        {std::string(243, 'a'), 1, file, file},
        {"d/" + std::string(242, 'a'), 1, "", path},
        {std::string(244, 'a'), 1000000000, file, file},  // 244 + 9 digits + ".raw"
        {std::string(200, 'a'), 1, "", ""},
        {std::string(264, 'd') + "/p", 1, "", library},  // 1 + 264 + 34 = 299; "C:/" is 2 longer
        {std::string(265, 'd') + "/p", 1, library, library},
    };
    for (const auto& c : cases) {
        const char* cause = windows ? c.windowsCause : c.cause;
        SCOPED_TRACE(std::to_string(c.prefix.size()) + " characters, " + cause);
        try {
            checkPrefix(root + c.prefix, c.count);
            // Reached when the prefix was accepted, so the case must have no cause to name.
            EXPECT_STREQ(cause, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kUsage);
            EXPECT_NE(*cause, '\0') << e.what();
            // An empty cause would be found in any message, so it is not searched for.
            if (*cause) {
                EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
            }
        }
    }
}

// Windows opens these names as devices in any folder, with any extension.
TEST(CaptureOutput, WindowsDeviceNamesAreKnown) {
    // Upper and lower case are alike, and an extension or a space before it does not matter. COM
    // and LPT need exactly one digit, so COM10 is an ordinary name, and so is "s.nul", where the
    // word is only the extension.
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"NUL", true},      {"nul", true},     {"CON", true},       {"con.ini", true}, {"COM1", true},
        {"lpt9.raw", true}, {"aux .txt", true}, {"PRN", true},      {"COM", false},    {"COM10", false},
        {"LPTx", false},    {"null", false},   {"console", false}, {"s.nul", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsDeviceName(c.name), c.device) << c.name;
}

#if defined(_WIN32)
// Asked for its status, a device name reads as missing on Windows; it is
// refused as the device it is.
TEST(CaptureOutput, SettingsNamingAWindowsDeviceAreRefusedAsADevice) {
    // Only the last part of a path counts, after either kind of slash.
    for (const char* path : {"NUL", "CON", "COM1", "nul.ini", "C:/some/folder/Aux.txt", "folder\\lpt1"}) {
        try {
            requireReadable(path, "settings file");
            ADD_FAILURE() << path << " taken as a settings file";
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kFile);
            EXPECT_NE(std::string(e.what()).find(std::string(path) + ": is a device, not a regular file"),
                      std::string::npos)
                << e.what();
        }
    }
}
#endif

TEST(CaptureOutput, TwoCapturesToOnePrefixRefuseEachOther) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("x_");
    {
        SeriesOutput first(prefix);
        try {
            // The constructor throws, so second never exists and its destructor does not run. The
            // first capture keeps its hold on the prefix until the block ends.
            SeriesOutput second(prefix);
            ADD_FAILURE() << "two captures share " << prefix;
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kUsage);
            EXPECT_NE(std::string(e.what()).find("another capture is writing"), std::string::npos) << e.what();
        }
        SeriesOutput elsewhere(dir.file("y_"));  // another prefix in the same folder
        // The frame in hand is kept apart for each capture, so two of them in one folder cannot
        // write over each other's file.
        EXPECT_NE(first.frameInHand(), elsewhere.frameInHand());
    }
    // The prefix is free once the block above has destroyed its holder. The object needs a name,
    // because SeriesOutput(prefix); would declare a variable called prefix.
    EXPECT_NO_THROW(SeriesOutput again(prefix));
    expectNoLeftovers(dir.path());
}

TEST(CaptureOutput, FoldersMadeAreRemovedWhenNothingWasStored) {
    zorvtest::TempDir dir;
    FakeCamera none({{0, -1}});
    captureSeries(none.request(dir.file("a/b/c_"), 2), SimHooks{}, {});
    // Checking the topmost folder is enough to show that a and b are both gone. The second run
    // stores a frame, and there the folders have to stay.
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    FakeCamera one(counters({0}));
    captureSeries(one.request(dir.file("a/b/c_"), 1), SimHooks{}, {});
    EXPECT_TRUE(fs::exists(dir.file("a/b/c_000000.raw")));
}

#if !defined(_WIN32)
TEST(CaptureOutput, FrameInHandIsPrivate) {
    zorvtest::TempDir dir;
    SeriesOutput out(dir.file("p_"));
    const fs::path privateFolder = fs::path(out.frameInHand()).parent_path();
    EXPECT_EQ(privateFolder.parent_path(), dir.path());
    struct stat st {};
    // lstat does not follow links, so a link to some folder would not pass as the private folder.
    ASSERT_EQ(::lstat(privateFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter the folder, so other users cannot reach a frame before it is
    // complete.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CaptureOutput, PlantedLockLinkIsRefused) {
    zorvtest::TempDir dir;
    std::string target = dir.write("precious", "keep me");
    fs::create_symlink(target, dir.file("p_capture.lock"));
    // Opening the lock through the link would touch the file it points to, so the capture has to
    // give up, and the target's content is compared afterwards.
    EXPECT_THROW(SeriesOutput out(dir.file("p_")), Error);
    EXPECT_EQ(zorvtest::readFile(target), "keep me");
}

TEST(CaptureOutput, UnwritableFolderFoundBeforeAnyFrame) {
    try {
        // No file can be created under /proc/self, even by root, so this works whoever runs the
        // tests. The error comes from the constructor, before a camera is needed.
        SeriesOutput out("/proc/self/img_");
        ADD_FAILURE() << "/proc/self taken as writable";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), kFile);
        EXPECT_NE(std::string(e.what()).find("cannot write into output folder /proc/self"), std::string::npos)
            << e.what();
    }
}

// The library's own file writing under a file-size limit: the third frame
// falls short (EFBIG, SIGXFSZ ignored), and the series stops there.
TEST_F(CaptureLikeSaveImage, FileSizeLimitStopsAtTheFirstShortFrame) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("l_");
    const rlim_t frame = 1920 * 1080 * 2;
    // The starting limit is one and a half frames, 6220800 bytes, so a whole frame fits. The
    // lambda reports through its return value, and 10, 11 or 12 tells which check failed.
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
            // True on the third save, which is frame 2. The new limit of 2073600 bytes cuts that
            // frame in half.
            if (call++ == 2) {
                // Lowers the hard limit together with the soft one, and a process without
                // privileges cannot raise it again. The manifest is written under this limit too
                // and is small enough to fit.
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
    // Declared after dir and so destroyed before it: the tmpfs is unmounted before the temporary
    // folder is removed, also when the test ends early.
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
    // The exact number is left open between three and four, so the checks below use r.stored
    // instead of a fixed frame number.
    EXPECT_GE(r.stored, 3);
    EXPECT_LE(r.stored, 4);
    EXPECT_EQ(r.reason, "frame " + std::to_string(r.stored) + " could not be stored in full: No space left on device");
    // The full disk must not cost the manifest: it still has to be written and to list the frames
    // that were stored.
    EXPECT_EQ(r.manifestError, "");
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(static_cast<long long>(m["frames"].size()), r.stored);
    for (const auto& e : fs::directory_iterator(disk))
        if (e.path().extension() == ".raw") {
            EXPECT_EQ(fs::file_size(e.path()), 1920u * 1080 * 2) << e.path();
        }
    // Frames count from 0, so r.stored is also the number of the frame that did not fit, and its
    // final name must not exist.
    EXPECT_FALSE(fs::exists(frameName(req.prefix, r.stored)));
    expectNoLeftovers(disk);
}
#endif
