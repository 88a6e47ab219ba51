// What the capture tests share: a series the library's way and the tool's
// way from one fresh simulated world, and a save step standing in for the
// library that writes the frames a script gives.
#ifndef ZORV_TESTS_TOOL_SERIES_CAPTURE_FIXTURE_H
#define ZORV_TESTS_TOOL_SERIES_CAPTURE_FIXTURE_H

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


namespace capturetest {

namespace fs = std::filesystem;
using namespace zorvcap;

inline constexpr int kFail = -77;

// Names of the files a series leaves: the tool adds its manifest.
inline std::map<std::string, std::string> filesIn(const fs::path& dir, bool withManifest = false) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (!withManifest && name.size() > 13 && name.compare(name.size() - 13, 13, "manifest.json") == 0) continue;
        files[name] = fs::is_regular_file(e.path()) ? zorvtest::readFile(e.path().string()) : "<folder>";
    }
    return files;
}

inline nlohmann::json manifestOf(const std::string& prefix) {
    return nlohmann::json::parse(zorvtest::readFile(manifestPath(prefix)));
}

inline void startCamera(std::string settings) {
    ZorvSim_Reset();  // same frame counters for both ways
    ASSERT_EQ(CV_InitIniFile(settings.data()), 1);
    char* names[4] = {};
    int n = 4;
    ASSERT_EQ(CV_EnumerateDevice(names, &n), 1);
    ASSERT_GE(n, 1);
    ASSERT_EQ(CV_OpenDevice(names[0], 0), 0);
    CV_OpenCamera(0);
    ZorvSim_ClearTrace();
}

inline RawFormat exampleFormat() {
    RawFormat f;
    f.width = 1920;
    f.height = 1080;
    return f;
}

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

inline Outcome capture(Way way, const fs::path& dir, const std::string& sub, long long count,
                const std::function<void()>& script) {
    Outcome o;
    startCamera(ZORV_EXAMPLE_SETTINGS);
    script();
    std::string prefix = (dir / sub).string();
    const RawFormat format = exampleFormat();
    zorvtest::CountingPause pause;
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
    o.grabs = ZorvSim_CallCount("Zorv_GrabFrame");
    o.grabTrace = zorvtest::traceOf("Zorv_GrabFrame");
    CV_CloseCamera(0);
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

inline void expectSameAsSeries(const Case& c) {
    SCOPED_TRACE(c.name);
    zorvtest::TempDir a, b;
    Outcome series = capture(Way::Series, a.path(), c.sub, c.count, c.script);
    Outcome tool = capture(Way::Tool, b.path(), c.sub, c.count, c.script);

    EXPECT_EQ(series.files.size(), c.files);
    EXPECT_EQ(tool.files, series.files);
    EXPECT_EQ(tool.grabs, series.grabs);
    EXPECT_EQ(tool.grabTrace, series.grabTrace);
    EXPECT_EQ(tool.pauses, series.pauses);
    EXPECT_EQ(tool.tool.stored == c.count, series.seriesResult == 1);
    EXPECT_EQ(tool.tool.stored, static_cast<long long>(tool.files.size()));
    // The counts the tool reports add up to what the board saw.
    long attempts = 0;
    for (const auto& f : tool.frames) attempts += f.attempts;
    EXPECT_EQ(attempts, tool.grabs);
    EXPECT_EQ(tool.tool.failedAttempts, tool.grabs - static_cast<long>(tool.frames.size()));
}

class CaptureLikeSaveImage : public zorvtest::SimTest {};

// A save step standing in for the library: each call writes the frame the
// script gives, with its counter stamped, and returns SaveImage's result.
struct FakeFrame {
    std::uint64_t counter = 0;
    int result = 1;       // 1, 0 or -1, as SaveImage
    long long bytes = -1; // written; -1: the whole frame
    std::uint16_t last = 0;  // the frame's last sample
};

struct FakeCamera {
    RawFormat format;
    std::vector<FakeFrame> script;
    std::size_t calls = 0;

    explicit FakeCamera(std::vector<FakeFrame> frames) : script(std::move(frames)) {
        format.width = 8;
        format.height = 2;
    }
    SaveStep step() {
        return [this](const std::string& tempPrefix) {
            const FakeFrame f = calls < script.size() ? script[calls] : FakeFrame{calls, -1};
            ++calls;
            if (f.result == -1) return -1;
            std::string bytes(format.frameBytes(), '\0');
            for (int w = 0; w < 4; ++w) bytes[static_cast<std::size_t>(2 * w)] = static_cast<char>((f.counter >> (8 * w)) & 0xff);
            bytes[bytes.size() - 2] = static_cast<char>(f.last & 0xff);
            bytes[bytes.size() - 1] = static_cast<char>(f.last >> 8);
            bytes.resize(f.bytes < 0 ? bytes.size() : static_cast<std::size_t>(f.bytes));
            std::FILE* out = std::fopen(frameName(tempPrefix, 0).c_str(), "wb");
            if (!out) return 0;
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            return f.result;
        };
    }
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

inline std::vector<FakeFrame> counters(std::vector<std::uint64_t> list) {
    std::vector<FakeFrame> frames;
    for (auto c : list) frames.push_back({c});
    return frames;
}

// Nothing of the capture's own is left: no private folder, no lock.
inline void expectNoLeftovers(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".zorvcap-"), std::string::npos) << name;
        EXPECT_EQ(name.find("capture.lock"), std::string::npos) << name;
    }
}

}  // namespace capturetest

#endif
