// Grabbing frames through the object: single grabs, and the files a series
// leaves. The retry budget is tested on the operation (series_test.cpp),
// where the pauses are counted instead of slept.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/frame_name.h"
#include "device/board_fixture.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "support/file_limit.h"
using zorvtest::withFileSizeLimit;
#endif

namespace fs = std::filesystem;
using zorvtest::BoardTest;
using zorvtest::TempDir;
using zorvtest::traceOf;
using Lines = std::vector<std::string>;

namespace {

constexpr int kFail = ZORVSIM_E_FAULT;

// "A frame came" for every grab, unless a script says otherwise.
void framesAlwaysCome() { ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_ALWAYS, 0, 0); }

long grabs() { return ZorvSim_CallCount("Zorv_GrabFrame"); }

// Sorted, because directory iteration has no fixed order; subdirectories would be listed too.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CaptureTest : public BoardTest {
protected:
    // Height 4 times width 8 times two bytes gives the 64-byte frames that the tests below expect
    // unless they change a size.
    void SetUp() override {
        BoardTest::SetUp();
        o.width = 8;
        o.height = 4;
        prefix = dir.file("p");
    }
    int save(int count) { return o.SaveImage(prefix.data(), count, 0); }

    TempDir dir;
    std::string prefix;
};

TEST_F(CaptureTest, GrabFrameReportsWhetherAFrameCame) {
    unsigned char buffer[100];
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 1, 0);
    EXPECT_EQ(o.GrabFrame(buffer, 100, 0), 1);
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 1, kFail);
    EXPECT_EQ(o.GrabFrame(buffer, 100, 0), 0);
    // A positive result is no frame either; only 0 from the board gives a 1.
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 1, 7);
    EXPECT_EQ(o.GrabFrame(buffer, 64, 0), 0);
    // One attempt each, no retries, status zero on the way in.
    EXPECT_EQ(traceOf("Zorv_GrabFrame"), (Lines{
        "Zorv_GrabFrame(board0, ptr, 100, 0)",
        "Zorv_GrabFrame(board0, ptr, 100, 0)",
        "Zorv_GrabFrame(board0, ptr, 64, 0)",
    }));
}

// The fixture's object stays on board0 while the CV_ functions act on board1, so the traced handle
// shows which object made the grab.
TEST_F(CaptureTest, PlainGrabFrameActsOnTheLibraryObject) {
    ASSERT_EQ(CV_OpenDevice("ZorvSim-1", 3), 0);
    unsigned char buffer[16];
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 1, 0);
    EXPECT_EQ(CV_GrabFrame(buffer, 16, 3), 1);
    ZorvSim_Script("Zorv_GrabFrame", ZORVSIM_NEXT, 1, kFail);
    EXPECT_EQ(CV_GrabFrame(buffer, 16, 3), 0);
    EXPECT_EQ(traceOf("Zorv_GrabFrame"), (Lines{
        "Zorv_GrabFrame(board1, ptr, 16, 0)",
        "Zorv_GrabFrame(board1, ptr, 16, 0)",
    }));
}

TEST_F(CaptureTest, PlainSaveImageActsOnTheLibraryObject) {
    ASSERT_EQ(CV_OpenDevice("ZorvSim-1", 3), 0);
    framesAlwaysCome();
    // The library object has read no settings here: its frames are empty.
    EXPECT_EQ(CV_SaveImage(prefix.data(), 2, 3), 1);
    EXPECT_EQ(traceOf("Zorv_GrabFrame"), Lines(2, "Zorv_GrabFrame(board1, ptr, 0, 0)"));
    EXPECT_EQ(filesIn(dir.path()), (Lines{"p000000.raw", "p000001.raw"}));
}

TEST_F(CaptureTest, SeriesWritesOneFileOfHeightTimesWidthTimesTwoPerFrame) {
    framesAlwaysCome();
    EXPECT_EQ(save(3), 1);
    EXPECT_EQ(filesIn(dir.path()), (Lines{"p000000.raw", "p000001.raw", "p000002.raw"}));
    // A scripted grab writes nothing into the buffer, so the 64 zeros also show that the frame
    // buffer starts out cleared.
    for (const std::string& name : filesIn(dir.path()))
        EXPECT_EQ(zorvtest::readFile(dir.file(name)), std::string(64, '\0')) << name;
    EXPECT_EQ(traceOf("Zorv_GrabFrame"), Lines(3, "Zorv_GrabFrame(board0, ptr, 64, 0)"));
}

// The old file is longer than a frame, so leftover bytes would show if it were overwritten without
// being cut to 64.
TEST_F(CaptureTest, ExistingFilesAreReplaced) {
    dir.write("p000000.raw", std::string(1000, 'x'));
    framesAlwaysCome();
    EXPECT_EQ(save(1), 1);
    EXPECT_EQ(zorvtest::readFile(dir.file("p000000.raw")), std::string(64, '\0'));
}

// A count of zero or less is a success with nothing to do. INT_MIN would expose arithmetic on the
// count that overflows.
TEST_F(CaptureTest, NoFramesAskedNoGrabsAndNoFiles) {
    framesAlwaysCome();
    for (int count : {0, -1, INT_MIN}) {
        EXPECT_EQ(save(count), 1) << count;
        EXPECT_EQ(grabs(), 0) << count;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Failing to open a file does not stop the series: the three grabs are still made, and only the
// return value turns to 0.
TEST_F(CaptureTest, AFileThatCannotBeCreatedCostsOnlyThatFrame) {
    framesAlwaysCome();
    prefix = dir.file("missing/p");
    EXPECT_EQ(save(3), 0);
    EXPECT_EQ(grabs(), 3);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A directory in the way of the second name only.
    prefix = dir.file("p");
    fs::create_directory(dir.file("p000001.raw"));
    EXPECT_EQ(save(3), 0);
    EXPECT_EQ(fs::file_size(dir.file("p000000.raw")), 64u);
    EXPECT_EQ(fs::file_size(dir.file("p000002.raw")), 64u);
}

// Width 0 is a valid size, unlike a negative one: the grab is made with a non-null buffer of 0
// bytes and the file is created empty.
TEST_F(CaptureTest, EmptyFramesGiveEmptyFiles) {
    framesAlwaysCome();
    o.width = 0;
    EXPECT_EQ(save(2), 1);
    EXPECT_EQ(traceOf("Zorv_GrabFrame"), Lines(2, "Zorv_GrabFrame(board0, ptr, 0, 0)"));
    EXPECT_EQ(filesIn(dir.path()), (Lines{"p000000.raw", "p000001.raw"}));
    EXPECT_EQ(fs::file_size(dir.file("p000001.raw")), 0u);
}

TEST_F(CaptureTest, AFrameSizeThatIsNegativeOrTooLargeFailsBeforeAnyGrab) {
    framesAlwaysCome();
    // In 32-bit arithmetic some products would wrap to harmless values: INT_MIN times itself to 0,
    // INT_MAX times itself to 1. 46341 is the smallest number whose square, 2147488281, passes
    // INT_MAX.
    const struct {
        int height, width;
    } cases[] = {
        {-1, 4}, {4, -1}, {INT_MIN, 1}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX},
        {65536, 32768},    // 2^31 pixels
        {1024, 1048576},   // 2^30 pixels: 2^31 bytes
        {46341, 46341},
    };
    for (const auto& c : cases) {
        o.height = c.height;
        o.width = c.width;
        EXPECT_EQ(save(1), -1) << c.height << " x " << c.width;
        EXPECT_EQ(grabs(), 0);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FrameNameTest, AtLeastSixDigitsAndNeverCut) {
    char name[zorv::capture::kFrameNameSize];
    ASSERT_TRUE(zorv::capture::frameFileName(name, "cap/img_", 0));
    EXPECT_STREQ(name, "cap/img_000000.raw");
    ASSERT_TRUE(zorv::capture::frameFileName(name, "p", 999999));
    EXPECT_STREQ(name, "p999999.raw");
    ASSERT_TRUE(zorv::capture::frameFileName(name, "p", 1000000));
    EXPECT_STREQ(name, "p1000000.raw");

    // 289 characters, six digits and .raw make 299, or 300 with the terminator. One more prefix
    // character or a seventh digit no longer fits, and the name is refused rather than cut.
    std::string longest(289, 'a');
    ASSERT_TRUE(zorv::capture::frameFileName(name, longest.c_str(), 42));
    EXPECT_EQ(std::string(name), longest + "000042.raw");
    EXPECT_FALSE(zorv::capture::frameFileName(name, (longest + "a").c_str(), 42));
    EXPECT_FALSE(zorv::capture::frameFileName(name, longest.c_str(), 1000000));
}

#if !defined(_WIN32)
// Windows paths stop at 260 characters, so only here can the longest
// prefix name a file that exists.
TEST_F(CaptureTest, ANameThatDoesNotFitIsNotStoredUnderACutName) {
    framesAlwaysCome();
    std::string base = dir.path().string() + "/";
    // Fills the path up to 289: a base of 20 characters gets 68 d's, a slash and 200 p's. The base
    // must be shorter than 88 characters, or this unsigned subtraction leaves nothing or wraps.
    std::string sub = std::string(289 - base.size() - 1 - 200, 'd');
    fs::create_directory(base + sub);
    std::string longest = base + sub + "/" + std::string(200, 'p');
    ASSERT_EQ(longest.size(), 289u);

    prefix = longest;
    EXPECT_EQ(save(1), 1);
    EXPECT_TRUE(fs::exists(longest + "000000.raw"));

    // One character too long: both frames are grabbed but not stored, so grabs go from 1 to 3 and
    // the directory still holds the first file alone.
    prefix = longest + "p";
    EXPECT_EQ(save(2), 0);
    EXPECT_EQ(grabs(), 3);
    EXPECT_EQ(filesIn(base + sub), Lines{std::string(200, 'p') + "000000.raw"});
}

TEST_F(CaptureTest, AShortWriteIsReportedAndTheSeriesGoesOn) {
    framesAlwaysCome();
    o.width = 64;  // 512 bytes a frame
    // One int carries both outcomes: the series result plus 1, so that -1 would not go negative,
    // and ten times the grabs. Here 0 and 3 give 31; a series that missed the short write would
    // give 32.
    int status = withFileSizeLimit(100, [&] { return save(3) + 1 + 10 * static_cast<int>(grabs()); });
    EXPECT_EQ(status, 0 + 1 + 10 * 3);
}
#endif

}  // namespace
