// The files around the characterization: 16-bit grey images
// written and read back (PNG, TIFF of either byte order), the dark command's
// words, the sweep's exposures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dark_command.h"
#include "base/errors.h"
#include "grey16.h"
#include "os/process.h"
#include "procedure.h"
#include "support/temp_dir.h"
#include "tiff_writer.h"

namespace {

using zorvcap::Error;

std::vector<std::uint16_t> ramp(int width, int height) {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < width * height; ++i) v.push_back(static_cast<std::uint16_t>((i * 7919) % 65536));
    v[0] = 0;
    v[1] = 65535;
    return v;
}

TEST(Grey16, PngKeepsEverySample) {
    zorvtest::TempDir dir;
    const auto samples = ramp(37, 5);
    zorvcap::writeGrey16Png(dir.file("a.png"), samples.data(), 37, 5);
    const zorvcap::Grey16 back = zorvcap::readGrey16(dir.file("a.png"));
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.samples, samples);
}

TEST(Grey16, TiffOfEitherByteOrderInStrips) {
    zorvtest::TempDir dir;
    const auto samples = ramp(6, 5);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        const zorvcap::Grey16 back = zorvcap::readGrey16(dir.write("a.tif", zorvtest::tiff(samples, 6, 5, little)));
        EXPECT_EQ(back.width, 6);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.samples, samples);
    }
}

TEST(Grey16, RefusesCompressedOrCutTiff) {
    zorvtest::TempDir dir;
    const auto samples = ramp(6, 5);
    const std::string whole = zorvtest::tiff(samples, 6, 5, true);
    for (const std::string& bad : {zorvtest::tiff(samples, 6, 5, true, 5), whole.substr(0, whole.size() - 3), whole.substr(0, 20)}) {
        try {
            zorvcap::readGrey16(dir.write("bad.tif", bad));
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), zorvcap::kFile);
        }
    }
}

TEST(DarkCommand, SplitsWordsAsAShellWithoutExpanding) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"cap  --close", {"cap", "--close"}},
        {"'my cap' \"a b\" c\\d", {"my cap", "a b", "c\\d"}},
        {"say \"quote \\\" and \\\\\"", {"say", "quote \" and \\"}},
        {"x '' $HOME;rm", {"x", "", "$HOME;rm"}},
    };
    for (const Case& c : cases) EXPECT_EQ(zorvcap::splitCommand(c.text), c.words) << c.text;
    for (const char* bad : {"", "   ", "a 'b"}) EXPECT_THROW(zorvcap::splitCommand(bad), Error) << bad;
}

// The words reach the program as they are: on Windows through a command
// line the C runtime splits back into them, elsewhere directly; a program
// that cannot be started says why.
TEST(DarkCommand, RunsTheWordsWithoutAShell) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
        {{"cap.exe", "--on"}, "cap.exe --on"},
        {{"a b", ""}, "\"a b\" \"\""},
        {{"say", "x\"y", "end\\"}, "say \"x\\\"y\" end\\"},
        {{"path\\", "with space\\"}, "path\\ \"with space\\\\\""},
    };
    for (const auto& [argv, line] : lines) EXPECT_EQ(zorvcap::windowsCommandLine(argv), line) << line;
    std::string why;
    EXPECT_EQ(zorvcap::runProgram({"zorv-no-such-program"}, why), -1);
    EXPECT_FALSE(why.empty());
#ifndef _WIN32
    EXPECT_EQ(zorvcap::runProgram({"sh", "-c", "exit 3"}, why), 3);
    // A shell would end the first command at ';' and run `false` after it.
    EXPECT_EQ(zorvcap::runProgram({"test", "a;false", "=", "a;false"}, why), 0);
#endif
}

TEST(Sweep, EqualStepsFromTheShortestToBeyondSaturation) {
    const auto lines = zorvcap::planSweep(1000, 65535, 50);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), 1);
    EXPECT_EQ(lines.back(), 1100);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(static_cast<double>(lines[i] - lines[i - 1]), 1099.0 / 49, 1) << i;
    // Fewer lines than points: each exposure once; never past the registers.
    const auto few = zorvcap::planSweep(20, 65535, 50);
    EXPECT_EQ(few.size(), 22u);
    EXPECT_EQ(zorvcap::planSweep(1000, 1050, 50).back(), 1050);
}

// The sensor's 16-bit counter against the grabs: a span longer than the
// counter goes round, and counters that cannot be trusted.
TEST(FrameTally, CountsFramesDeliveredAndNotGrabbed) {
    struct Case {
        const char* what;
        long start;
        std::vector<long> samples;  // looked at during the span
        long end;
        long long grabbed;
        long long missed;
    } cases[] = {
        {"every frame grabbed", 100, {}, 110, 10, 0},
        {"five not grabbed", 100, {}, 115, 10, 5},
        {"the counter goes round", 65530, {}, 4, 10, 0},
        {"a span of 90000 frames", 0, {30000, 60000, 90000 % 65536}, 90000 % 65536 + 7, 90000, 7},
        {"no counter", -1, {}, -1, 10, -1},
        {"the counter lost mid-span", 100, {-1, 130}, 150, 50, -1},
        {"fewer delivered than grabbed", 100, {}, 105, 10, -1},
    };
    for (const Case& c : cases) {
        zorvcap::FrameTally tally;
        tally.start(c.start, 1000);
        for (long count : c.samples) tally.sample(count);
        EXPECT_EQ(tally.missed(c.end, 1000 + c.grabbed), c.missed) << c.what;
    }
}

}  // namespace
