// zorvcap capture, run as a user runs it: the files it leaves, the board
// calls it makes and how it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "support/temp_dir.h"
#include "tool/cli/run_tool.h"

namespace fs = std::filesystem;
using zorvtest::readFile;
using zorvtest::TempDir;
using namespace tooltest;

TEST(ZorvcapCli, CaptureWritesFramesPreviewsAndManifest) {
    TempDir dir;
    // Nothing here creates cap/, so the capture has to make the folder itself.
    Result r = zorvcap({"capture", kExample, "-n", "3", "-o", dir.file("cap/img_"), "--png", "-b", "ZorvSim-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("frame 1/3 img_000000.raw stored, 1 attempt, counter 0\n"), std::string::npos) << r.out;
    // Three raw frames, three previews and one manifest make 7 files; the directory count at the
    // end must agree, which also catches a stray temporary file.
    EXPECT_NE(r.out.find("3 of 3 frames stored, 7 files written, 0 failed attempts"), std::string::npos) << r.out;

    auto m = nlohmann::json::parse(readFile(dir.file("cap/img_manifest.json")));
    const int w = m["width"], h = m["height"];
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(m["bytes_per_pixel"], 2);
    EXPECT_EQ(m["bits_per_pixel"], 10);
    EXPECT_EQ(m["bayer"], "RGGB");
    EXPECT_EQ(m["board"], "ZorvSim-1");
    // The manifest holds the absolute path, so it still leads to the settings when read from
    // another working directory.
    EXPECT_EQ(fs::path(m["settings"].get<std::string>()), fs::absolute(kExample));
    ASSERT_EQ(m["frames"].size(), 3u);
    std::vector<std::string> raws;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto& f = m["frames"][n];
        std::string name = "img_00000" + std::to_string(n);
        EXPECT_EQ(f["file"], name + ".raw");
        // Each 10-bit sample takes two bytes, so a frame is w * h * 2 bytes with no header or row
        // padding.
        EXPECT_EQ(f["size"], static_cast<std::uint64_t>(w) * h * 2);
        EXPECT_EQ(f["attempts"], 1);
        EXPECT_EQ(f["stored"], true);
        raws.push_back(readFile(dir.file("cap/" + name + ".raw")));
        EXPECT_EQ(raws.back().size(), static_cast<std::size_t>(w) * h * 2);
        Image png = decode(dir.file("cap/" + name + ".png"));
        EXPECT_EQ(png.w, w);
        EXPECT_EQ(png.h, h);
        EXPECT_EQ(png.channels, 3);
    }
    // Consecutive frames differ (their counters), so none was written twice.
    EXPECT_NE(raws[0], raws[1]);
    EXPECT_NE(raws[1], raws[2]);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("cap")), fs::directory_iterator()), 7);
}

TEST(ZorvcapCli, TraceShowsTheBoardCalls) {
    TempDir dir;
    Result r = zorvcap({"capture", kExample, "-n", "2", "-o", dir.file("t_"), "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("trace: Zorv_VideoControl(board0, 1)"), std::string::npos) << r.err;
    std::size_t grabs = 0;
    // The search result is assigned inside the condition, and ++at steps past the match just
    // found; without it the same call would be found forever. Two frames without a failed attempt
    // need exactly two grabs.
    for (std::size_t at = 0; (at = r.err.find("trace: Zorv_GrabFrame(board0,", at)) != std::string::npos; ++at)
        ++grabs;
    EXPECT_EQ(grabs, 2u);
}

TEST(ZorvcapCli, ColourBarPreview) {
    TempDir dir;
    std::string settings = exampleWith(dir, "0x4000,0x01");
    Result r = zorvcap({"capture", settings, "-o", dir.file("bars_"), "--png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image img = decode(dir.file("bars_000000.png"));
    ASSERT_EQ(img.channels, 3);
    // White, yellow, cyan, green, magenta, red, blue, black, left to right.
    const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int bar = 0; bar < 8; ++bar) {
        // Each bar is w / 8 wide, so (2 * bar + 1) * w / 16 is its centre: at width 1920, bar 0 is
        // sampled at x = 120 and bar 7 at x = 1800. The centre keeps clear of the edges, where
        // interpolating the colours mixes neighbouring bars.
        int x = (2 * bar + 1) * img.w / 16, y = img.h / 2;
        const unsigned char* p = &img.px[static_cast<std::size_t>((y * img.w + x) * 3)];
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("bar " + std::to_string(bar) + " channel " + std::to_string(c));
            // The gap between 48 and 96 separates lit from dark channels without tying the test to
            // exact preview levels.
            if (on[bar][c]) EXPECT_GE(p[c], 96);
            else EXPECT_LE(p[c], 48);
        }
    }
    // A grey preview of the same frame, through the manifest.
    Result g = zorvcap({"preview", dir.file("bars_000000.raw"), "--manifest", dir.file("bars_manifest.json"),
                     "--grey", "-o", dir.file("grey.png")});
    // The raw file holds samples only, so the frame's dimensions have to come from the manifest.
    ASSERT_EQ(g.status, 0) << g.err;
    Image grey = decode(dir.file("grey.png"));
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.w, img.w);
}

// A start the board refused in part ends the capture at once, naming the
// refused call: no grab, no folder left, the power-down still issued.
TEST(ZorvcapCli, CaptureStopsAtARefusedStart) {
    TempDir dir;
    struct Case {
        std::string settings;
        const char* failed;
    } cases[] = {
        {exampleWith(dir, "0x7777,0x01"), "Zorv_WriteDiscreteI2c answered -22 (no such sensor register)"},
        {std::string(ZORV_EXAMPLES_DIR) + "/broken/wrong-slave.ini",
         "Zorv_WriteDiscreteI2c answered -21 (no answer at that slave address)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Both cases and both runs share this path, so a folder left by one would still be there
        // for the next.
        const std::string out = dir.file("out/");
        Result r = zorvcap({"capture", c.settings, "-o", out});
        EXPECT_EQ(r.status, 6) << r.out << r.err;
        EXPECT_EQ(r.err, "zorvcap: error: the camera did not start: " + std::string(c.failed) + "; zorvcap check " +
                             c.settings + " --board names a register entry the sensor refuses\n");
        EXPECT_FALSE(fs::exists(out)) << "the folder the capture made stays";

        // A second run, because the trace goes to stderr too and would break the exact comparison
        // of the message above.
        Result traced = zorvcap({"capture", c.settings, "-o", out, "--verbose"});
        EXPECT_EQ(traced.status, 6);
        EXPECT_EQ(traced.err.find("Zorv_GrabFrame"), std::string::npos) << traced.err;
        // The power-down must have been issued and also answered 0, even though the start failed
        // halfway.
        EXPECT_NE(traced.err.find("trace: Zorv_VideoControl(board0, 0) = 0"), std::string::npos) << traced.err;
    }
}

// --set and --exposure reach the sensor after the camera starts, for this
// run only, and the manifest says so: the gradient pattern at half the
// example's exposure puts the brightest column at 64 + 959 * 500 / 1000.
TEST(ZorvcapCli, CaptureSetsRegistersForOneRun) {
    TempDir dir;
    fs::create_directory(dir.path() / "shots");
    Result r = zorvcap({"capture", kExample, "-o", dir.file("shots"), "--set", "0x4000=0x02", "--exposure", "500"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An existing folder as -o: the frames go into it.
    std::string raw = readFile(dir.file("shots/frame_000000.raw"));
    // Fatal on a wrong size, because sample() indexes the string without a bounds check.
    ASSERT_EQ(raw.size(), 1920u * 1080 * 2);
    auto sample = [&](int x, int y) {
        std::size_t at = (static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 2;
        // Samples are stored low byte first. The casts to unsigned char stop bytes of 0x80 and
        // above from being sign-extended where char is signed, which would spoil the combined
        // value.
        return static_cast<unsigned char>(raw[at]) | static_cast<unsigned char>(raw[at + 1]) << 8;
    };
    EXPECT_EQ(sample(0, 1), 64);
    // In integers, 959 * 500 * 16 / 16000 is 479 (479.5 cut off), so the expected sample is 543.
    // Multiplying first matters: 500 * 16 / 16000 alone would be 0.
    EXPECT_EQ(sample(1919, 1), 64 + 959 * 500 * 16 / 16000);
    auto m = nlohmann::json::parse(readFile(dir.file("shots/frame_manifest.json")));
    ASSERT_EQ(m["registers_set"].size(), 3u);
    EXPECT_EQ(m["registers_set"][0]["register"], 0x3000);
    // 500 is 0x1F4, too large for one register byte; this entry holds the low byte, 0xF4 = 244.
    // The exposure is listed ahead of the --set entry although --set comes first on the command
    // line.
    EXPECT_EQ(m["registers_set"][1]["value"], 500 & 0xff);
    EXPECT_EQ(m["registers_set"][1]["option"], "--exposure 500");
    EXPECT_EQ(m["registers_set"][2]["option"], "--set 0x4000=0x02");
}

TEST(ZorvcapCli, UnwritableOutputFoundBeforeTheCameraStarts) {
    // /proc/self exists but takes no new files, even from root, so the failure does not depend on
    // who runs the test. The --trace option is what gives the missing board calls below their
    // meaning.
    Result r = zorvcap({"capture", kExample, "-o", "/proc/self/img_", "--trace"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("zorvcap: error: cannot write into output folder /proc/self"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Zorv_GrabFrame"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Zorv_VideoControl"), std::string::npos) << r.err;
}

// Started with standard descriptors closed, the capture's own files do not
// take their place: progress and trace text never reach the manifest.
TEST(ZorvcapCli, ClosedStandardDescriptorsLeaveTheManifestWhole) {
    TempDir dir;
    const std::string prefix = dir.file("out/f_");
    // Leaves a whole two-frame manifest at the same prefix, so the count of 3 below can only come
    // from the later runs.
    ASSERT_EQ(zorvcap({"capture", kExample, "-n", "2", "-o", prefix}).status, 0);
    const std::string progress = dir.file("progress");
    // A newly opened file gets the lowest free descriptor, so with 0, 1 or 2 closed an output file
    // could land where progress or trace text is written. The first case keeps stdout to check the
    // progress, the second closes all three.
    for (const std::string& closed : {" >" + quote(progress) + " <&- 2>&-", std::string(" <&- >&- 2>&-")}) {
        SCOPED_TRACE(closed);
        // Goes through the shell for the sake of the redirections. If the tool hangs, timeout ends
        // it with a nonzero status and the check below fails.
        std::string cmd = "timeout 20 " + quote(ZORVCAP_EXE) + " capture " + quote(kExample) + " -n 3 --verbose -o " +
                          quote(prefix) + closed;
        int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
        const auto m = nlohmann::json::parse(readFile(prefix + "manifest.json"));
        EXPECT_EQ(m["frames_stored"], 3);
        EXPECT_EQ(m["frames"].size(), 3u);
    }
    // The second pass has stdout closed and does not touch this file, so it still holds the first
    // pass's progress.
    EXPECT_NE(readFile(progress).find("frame 3/3 f_000002.raw stored"), std::string::npos) << readFile(progress);
}
