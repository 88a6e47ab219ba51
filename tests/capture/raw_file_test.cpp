// Writing a caller's buffer to a raw file.
#include <filesystem>
#include <string>
#include <vector>

#include "device/board_fixture.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_limit.h"
using zorvtest::withFileSizeLimit;
#endif

namespace fs = std::filesystem;
using zorvtest::BoardTest;
using zorvtest::readFile;
using zorvtest::TempDir;

namespace {

// Byte i is (7i + i / 256) modulo 256. The second term shifts each block of 256 by one: byte 0 is
// 0 and byte 256 is 1, where 7i alone would give 0 again, so a repeated or misplaced block shows
// up in a comparison.
std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
    return bytes;
}

// The explicit length keeps zero bytes, of which the pattern has one at index 0. n must not exceed
// the size of the vector.
std::string asText(const std::vector<unsigned char>& bytes, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

class RawFileTest : public BoardTest {
protected:
    TempDir dir;
};

TEST_F(RawFileTest, WritesWidthTimesHeightBytesOfTheBuffer) {
    o.width = 16;  // the object's frame size plays no part
    o.height = 16;
    // Twice as many bytes as 640 x 480, so writing past one byte per pixel would make the file
    // longer than the 307200 bytes expected.
    auto bytes = pattern(640 * 480 * 2);
    std::string path = dir.file("frame.raw");
    EXPECT_EQ(o.SaveRawFile(path.c_str(), bytes.data(), 640, 480), 1);
    EXPECT_EQ(readFile(path), asText(bytes, 307200));
    EXPECT_EQ(CV_SaveRawFile(path.c_str(), bytes.data(), 3, 5), 1);
    EXPECT_EQ(readFile(path), asText(bytes, 15));  // emptied, then written
    EXPECT_EQ(ZorvSim_CallCount(nullptr), 0);
}

TEST_F(RawFileTest, ASizeOfZeroGivesAnEmptyFile) {
    auto bytes = pattern(4);
    for (auto [w, h] : {std::pair{0u, 480u}, std::pair{640u, 0u}}) {
        // The old contents are put back for each size, so a length of 0 can only come from the
        // call emptying the file.
        std::string path = dir.write("zero.raw", "old");
        EXPECT_EQ(o.SaveRawFile(path.c_str(), bytes.data(), w, h), 1);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

TEST_F(RawFileTest, APathThatCannotBeCreatedGivesZeroAndNoFile) {
    auto bytes = pattern(16);
    EXPECT_EQ(o.SaveRawFile(dir.file("missing/frame.raw").c_str(), bytes.data(), 4, 4), 0);
    EXPECT_EQ(o.SaveRawFile(dir.path().string().c_str(), bytes.data(), 4, 4), 0);  // a folder
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RawFileTest, ASizeBeyond32BitsWritesNothing) {
    auto bytes = pattern(16);
    std::string fresh = dir.file("fresh.raw");
    std::string kept = dir.write("kept.raw", "keep me");
    // In 32-bit arithmetic 65536 x 65536 and 2 x 0x80000000 both wrap to 0, which would pass for
    // the empty-file case, and 0xFFFFFFFF x 2 wraps to 0xFFFFFFFE. The refusal has to come before
    // the file is opened, or the kept file would lose its text.
    for (auto [w, h] : {std::pair{65536u, 65536u}, std::pair{0xFFFFFFFFu, 2u}, std::pair{2u, 0x80000000u}}) {
        EXPECT_EQ(o.SaveRawFile(fresh.c_str(), bytes.data(), w, h), 0);
        EXPECT_EQ(o.SaveRawFile(kept.c_str(), bytes.data(), w, h), 0);
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(readFile(kept), "keep me");
}

#if !defined(_WIN32)
TEST_F(RawFileTest, AShortWriteGivesZeroAndRemovesThePartialFile) {
    auto bytes = pattern(4096);
    std::string fresh = dir.file("fresh.raw");
    std::string emptied = dir.write("emptied.raw", "an older frame");
    std::string fits = dir.file("fits.raw");
    // 64 x 64 asks for 4096 bytes under a limit of 1000. The older file is removed as well, since
    // its contents are already gone when the write falls short.
    for (const std::string& path : {fresh, emptied}) {
        int result = withFileSizeLimit(1000, [&] { return o.SaveRawFile(path.c_str(), bytes.data(), 64, 64); });
        EXPECT_EQ(result, 0) << path;
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // 25 x 40 is exactly the limit, so this write still completes.
    int result = withFileSizeLimit(1000, [&] { return o.SaveRawFile(fits.c_str(), bytes.data(), 25, 40); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readFile(fits), asText(bytes, 1000));
}

// On Linux /dev/full opens normally but fails writes for lack of space, so this reaches the same
// failure as a short write, on something that is not a regular file.
TEST_F(RawFileTest, AFullDeviceGivesZeroAndTheDeviceStays) {
    struct stat before;
    if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full here";
    auto bytes = pattern(256);
    EXPECT_EQ(o.SaveRawFile("/dev/full", bytes.data(), 16, 16), 0);
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // An unchanged device number on a character device shows that the clean-up neither deleted the
    // node nor put a file in its place.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}
#endif

}  // namespace
