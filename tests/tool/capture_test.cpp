// The tool captures frame by frame; the library's SaveImage does a whole
// series in one call. Both ways, from the same fresh simulated world, must
// leave the same files (names, sizes, bytes) after the same grab attempts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "ZorvDLL.h"
#include "capture.h"
#include "errors.h"
#include "sim/zorvsim.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorvcap;

namespace {

constexpr int kFail = -77;

struct Outcome {
    std::map<std::string, std::string> files;   // name -> bytes
    long grabs = 0;
    std::vector<std::string> grabTrace;
    int seriesResult = 0;     // SaveImage's result, series way only
    CaptureResult tool;       // tool way only
};

std::map<std::string, std::string> filesIn(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = zorvtest::readFile(e.path().string());
    return files;
}

void startCamera(std::string settings) {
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

enum class Way { Series, Tool };

Outcome capture(Way way, const fs::path& dir, const std::string& sub, long long count,
                const std::function<void()>& script) {
    Outcome o;
    startCamera(ZORV_EXAMPLE_SETTINGS);
    script();
    std::string prefix = (dir / sub).string();
    if (way == Way::Series) {
        o.seriesResult = CV_SaveImage(prefix.data(), static_cast<int>(count), 0);
    } else {
        CaptureRequest req;
        req.prefix = prefix;
        req.count = count;
        o.tool = captureSeries(req, findSimHooks(), {});
    }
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

void expectSameAsSeries(const Case& c) {
    SCOPED_TRACE(c.name);
    zorvtest::TempDir a, b;
    Outcome series = capture(Way::Series, a.path(), c.sub, c.count, c.script);
    Outcome tool = capture(Way::Tool, b.path(), c.sub, c.count, c.script);

    EXPECT_EQ(series.files.size(), c.files);
    EXPECT_EQ(tool.files, series.files);
    EXPECT_EQ(tool.grabs, series.grabs);
    EXPECT_EQ(tool.grabTrace, series.grabTrace);
    EXPECT_EQ(tool.tool.frameNeverCame, series.seriesResult == -1);
    EXPECT_EQ(tool.tool.stored() == c.count, series.seriesResult == 1);
    EXPECT_EQ(tool.tool.stored(), static_cast<long long>(tool.files.size()));
    // The counts the tool reports add up to what the board saw.
    long attempts = 0;
    for (const auto& f : tool.tool.frames) attempts += f.attempts;
    if (tool.tool.frameNeverCame) attempts += tool.tool.neverCameAttempts;
    EXPECT_EQ(attempts, tool.grabs);
    EXPECT_EQ(tool.tool.failedAttempts,
              tool.grabs - static_cast<long>(tool.tool.frames.size()));
}

class CaptureLikeSaveImage : public zorvtest::SimTest {};

}  // namespace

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
        {"folder that does not exist", 2, [] {}, 0, "missing/img_"},
    };
    for (const auto& c : cases) expectSameAsSeries(c);
}

TEST_F(CaptureLikeSaveImage, RetryBudgetSpentOnTheThirdFrame) {
    expectSameAsSeries({"grabs fail from the third frame on", 5,
                        [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_FROM, 3, kFail); }, 2});
}

TEST_F(CaptureLikeSaveImage, ReportsAttemptsPerFrame) {
    zorvtest::TempDir dir;
    Outcome o = capture(Way::Tool, dir.path(), "f_", 3,
                        [] { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 25, kFail); });
    ASSERT_EQ(o.tool.frames.size(), 3u);
    EXPECT_EQ(o.tool.frames[0].attempts, 26);
    EXPECT_EQ(o.tool.frames[1].attempts, 1);
    EXPECT_EQ(o.tool.failedAttempts, 25);
    EXPECT_EQ(o.tool.frames[2].file, (dir.path() / "f_000002.raw").string());
    EXPECT_TRUE(o.tool.frames[2].stored);
    EXPECT_EQ(o.tool.filesWritten(), 3);
}

TEST(CaptureNames, FrameNamesAndPrefixLimit) {
    EXPECT_EQ(frameName("cap/img_", 0), "cap/img_000000.raw");
    EXPECT_EQ(frameName("p", 999999), "p999999.raw");
    EXPECT_EQ(frameName("p", 1000000), "p1000000.raw");
    // 300 characters with the terminating zero; temporary names are 2 longer.
    EXPECT_NO_THROW(checkPrefix(std::string(287, 'a'), 1));
    EXPECT_THROW(checkPrefix(std::string(288, 'a'), 1), Error);
    EXPECT_THROW(checkPrefix(std::string(287, 'a'), 1000001), Error);
}
