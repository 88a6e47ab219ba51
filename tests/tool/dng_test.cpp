// DNG files in-process: which frames a DNG file can hold, and output that
// appears whole or not at all. What the files hold is judged by others'
// tools in dng_check.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/dng.h"
#include "os/staged_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zorvcap;
using zorvtest::readFile;
using zorvtest::TempDir;

namespace {

// Tests the DNG format check, the DNG writer and the staged output file, using a fresh temporary
// directory wherever bytes reach the disk. The format check gets only dimensions and levels; the
// writer tests read the file back or look at what a refused write left behind. The staged file
// tests follow write, commit and destruction. Leftovers are found by listing the direct entries of
// the directory, whose order is unspecified, so the tests compare only against lists of one name.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// Several rows sit right at a limit: black 254 passes at 8 bits because white is 255, while black
// 1023 at 10 bits equals white and is refused. No samples are passed, so the gigabyte frames cost
// no memory.
TEST(DngFormat, FramesADngFileCannotHoldAreRefused) {
    struct Case {
        int width, height, bits, black;
        Bayer bayer;
        bool ok;
    } cases[] = {
        {1920, 1080, 10, 64, Bayer::RGGB, true},
        {1920, 1080, 8, 254, Bayer::BGGR, true},
        {1920, 1080, 16, 65534, Bayer::GRBG, true},
        {1920, 1080, 7, 0, Bayer::RGGB, false},
        {1920, 1080, 17, 0, Bayer::RGGB, false},
        {1920, 1080, 10, 1023, Bayer::RGGB, false},  // black at white
        {1920, 1080, 10, -1, Bayer::RGGB, false},
        {1920, 1080, 10, 64, Bayer::Grey, false},    // no colour filter to name
        {1, 1, 10, 64, Bayer::GBRG, true},
        {0, 1080, 10, 64, Bayer::RGGB, false},
        {40000, 40000, 16, 64, Bayer::RGGB, true},   // 3.2 GB of samples
        {65535, 65535, 10, 64, Bayer::RGGB, false},  // past the 32-bit offsets
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " bits " +
                     std::to_string(c.bits) + " black " + std::to_string(c.black) + " " + bayerName(c.bayer));
        RawFormat f{c.width, c.height, c.bits, c.bayer};
        DngInfo info;
        info.blackLevel = c.black;
        if (c.ok) {
            EXPECT_NO_THROW(checkDngFormat(f, info));
        } else {
            // Caught by hand because the status matters as well as the throw: a refused format has
            // to report kUsage.
            try {
                checkDngFormat(f, info);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.status(), kUsage);
            }
        }
    }
}

TEST(DngFile, TinyAndOddFramesAreWrittenWhole) {
    TempDir dir;
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{3, 3}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RawFormat f{w, h, 10, Bayer::RGGB};
        // Two bytes of 0x03 make the sample 0x0303, or 771, which fits in 10 bits.
        std::vector<std::uint8_t> raw(f.frameBytes(), 0x03);
        std::string path = dir.file("tiny.dng");
        writeDngFile(path, raw.data(), f, DngInfo{});
        std::string bytes = readFile(path);
        // Must stop the test here, since the subtraction below would wrap around if the file were
        // shorter than the samples.
        ASSERT_GT(bytes.size(), raw.size());
        // The length is given because the literal holds a NUL, which would otherwise end the
        // string after three characters.
        EXPECT_EQ(bytes.compare(0, 4, std::string("II*\0", 4)), 0);
        // The samples close the file, as they were.
        EXPECT_EQ(bytes.substr(bytes.size() - raw.size()), std::string(raw.begin(), raw.end()));
    }
}

TEST(DngFile, UnwritableTargetLeavesNothing) {
    TempDir dir;
    RawFormat f{4, 2, 10, Bayer::RGGB};
    std::vector<std::uint8_t> raw(f.frameBytes());
    dir.write("plain", "x");
    // Two ways for the parent to fail: a directory that does not exist, and a regular file
    // standing where a directory is needed.
    for (const std::string& target : {dir.file("missing/f.dng"), dir.file("plain/f.dng")}) {
        SCOPED_TRACE(target);
        try {
            writeDngFile(target, raw.data(), f, DngInfo{});
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kFile);
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
    }
    // Also shows that the missing directory was not created along the way.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"plain"});
}

TEST(StagedFile, TargetChangesOnlyOnCommitAndNothingElseStays) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "abandoned");
        TempDir dir;
        std::string target = dir.write("out.dng", "old");
        {
            // The inner scope ends the StagedFile's life before the checks below, so they see what
            // its destructor leaves.
            StagedFile file(target);
            file.write("new", 3);
            EXPECT_EQ(readFile(target), "old");
            EXPECT_TRUE(fs::exists(file.temporaryPath()));
            // Being beside the target, a forgotten temporary file would show up in the listing at
            // the end.
            EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), dir.path());
            if (commit) file.commit();
        }
        EXPECT_EQ(readFile(target), commit ? "new" : "old");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.dng"});
    }
}

TEST(StagedFile, EachWriterHasItsOwnTemporaryFile) {
    TempDir dir;
    std::string target = dir.file("out.dng");
    // Both are open at once on one target; the later commit replaces the earlier one's content.
    StagedFile a(target), b(target);
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    a.write("a", 1);
    b.write("b", 1);
    a.commit();
    EXPECT_EQ(readFile(target), "a");
    b.commit();
    EXPECT_EQ(readFile(target), "b");
}
