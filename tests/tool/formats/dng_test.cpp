// DNG files in-process: which frames a DNG file can hold, and output that
// appears whole or not at all. What the files hold is judged by others'
// tools in dng_check.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// Tests the DNG format check, the writer, the preview built into a DNG head, and staged output
// files. Preview levels are checked wholly in memory: a synthetic Bayer frame goes through
// dngHead, a small TIFF directory reader finds the preview strip, and its pixels are compared with
// computed sRGB values. The other output tests work in temporary directories and judge the bytes
// or the names left there. Directory listings have no fixed order, so they are compared only with
// lists of a single name.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// The table needs no pixel data, only the format and black level. 40000 x 40000 at two bytes a
// sample stays below 4,294,967,296 bytes, while 65535 x 65535 needs about 8.6 billion and is
// refused.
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
            // EXPECT_THROW would not show the status, so the exception is caught here and must
            // carry kUsage.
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
    // 1x1, 1x5 and 3x3 cut the 2x2 Bayer cell short at an edge; 2x2 is one complete cell. Each
    // pass writes to the same path, so later frames replace an existing file.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{3, 3}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RawFormat f{w, h, 10, Bayer::RGGB};
        std::vector<std::uint8_t> raw(f.frameBytes(), 0x03);
        std::string path = dir.file("tiny.dng");
        writeDngFile(path, raw.data(), f, DngInfo{});
        std::string bytes = readFile(path);
        // Fatal on purpose: the offset of the closing samples is computed by subtraction and would
        // wrap on a short file.
        ASSERT_GT(bytes.size(), raw.size());
        EXPECT_EQ(bytes.compare(0, 4, std::string("II*\0", 4)), 0);
        // The samples close the file, as they were.
        EXPECT_EQ(bytes.substr(bytes.size() - raw.size()), std::string(raw.begin(), raw.end()));
    }
}

// The preview strip of a DNG head: IFD0 holds its size and offset.
struct PreviewStrip {
    // A field stays 0 when its tag is absent from the directory, so a missing width or height
    // fails the test's size checks.
    std::uint32_t width = 0, height = 0, offset = 0;
};

// Walks the first directory of a little-endian TIFF head and picks out three tags. It does no
// bounds checks of its own, so the head must hold the header and the complete directory.
PreviewStrip previewOf(const std::vector<std::uint8_t>& head) {
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(head[at] | head[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    PreviewStrip p;
    // Bytes 4 to 7 of a TIFF header give the offset of the first directory.
    const std::uint32_t ifd = u32(4);
    for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        // A two-byte entry count comes before the 12-byte entries, so entry 1 starts 14 bytes into
        // the directory.
        const std::size_t entry = ifd + 2 + 12 * std::size_t{i};
        // Type 3 is a 16-bit SHORT, kept in the first two bytes of the value field; other types
        // here are read as 32 bits.
        const std::uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        // Baseline TIFF tags: 256 is the image width, 257 its height, and 273 the strip offset.
        switch (u16(entry)) {
            case 256: p.width = value; break;
            case 257: p.height = value; break;
            case 273: p.offset = value; break;
            default: break;
        }
    }
    return p;
}

TEST(DngFile, PreviewLevelsAtEverySampleWidth) {
    // Red at the black level (with a stray bit above the sample's), green
    // white, blue at 18 % of the range: black, full and about sRGB's mid grey.
    for (int bits : {8, 10, 12, 13, 16}) {
        for (int black : {0, 64}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, black level " + std::to_string(black));
            const int white = (1 << bits) - 1;
            RawFormat f{600, 400, bits, Bayer::RGGB};
            std::vector<std::uint8_t> raw(f.frameBytes());
            // At 10 bits this is 1024, so red with black 64 is stored as 1088 and comes out black
            // only if the extra bit is masked off. A 16-bit sample has no spare bit.
            const unsigned stray = bits < 16 ? 1u << bits : 0;
            // In RGGB order. At 10 bits with black 64, blue is 64 + 959 * 18 / 100 = 236.
            const unsigned cell[4] = {static_cast<unsigned>(black) | stray, static_cast<unsigned>(white),
                                      static_cast<unsigned>(white),
                                      static_cast<unsigned>(black + (white - black) * 18 / 100)};
            for (std::size_t y = 0; y < 400; ++y)
                for (std::size_t x = 0; x < 600; ++x) {
                    // The parities of row and column choose the cell entry: an odd row and odd
                    // column give 3, the blue sample.
                    const unsigned v = cell[(y & 1) * 2 + (x & 1)];
                    raw[2 * (y * 600 + x)] = static_cast<std::uint8_t>(v);
                    raw[2 * (y * 600 + x) + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            // sRGB's encoding of the blue sample's share of the range.
            const double share = static_cast<double>(cell[3] - black) / (white - black);
            // This is the power part of the sRGB curve, which applies since the share is far above
            // the short linear part near black. A share of 0.1794 gives about 117.
            const double mid = 255 * (1.055 * std::pow(share, 1 / 2.4) - 0.055);
            DngInfo info;
            info.blackLevel = black;
            const std::vector<std::uint8_t> head = dngHead(raw.data(), f, info);
            const PreviewStrip p = previewOf(head);
            // A quarter of the 600 x 400 frame in each direction.
            ASSERT_EQ(p.width, 150u);
            ASSERT_EQ(p.height, 100u);
            // Keeps the pointer reads below inside the head: the strip takes 45,000 bytes from its
            // offset.
            ASSERT_LE(p.offset + std::size_t{p.width} * p.height * 3, head.size());
            for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
                const std::uint8_t* px = &head[p.offset + 3 * i];
                ASSERT_EQ(px[0], 0) << "pixel " << i;
                ASSERT_EQ(px[1], 255) << "pixel " << i;
                // One level of tolerance allows for rounding; black and white have to be exact.
                ASSERT_NEAR(px[2], mid, 1) << "pixel " << i;
            }
        }
    }
}

TEST(DngFile, UnwritableTargetLeavesNothing) {
    TempDir dir;
    RawFormat f{4, 2, 10, Bayer::RGGB};
    std::vector<std::uint8_t> raw(f.frameBytes());
    dir.write("plain", "x");
    // The first parent does not exist and the second is a regular file, so neither path can be
    // created.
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
    // Neither a partial DNG, a temporary file nor the missing directory may remain.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"plain"});
}

TEST(StagedFile, TargetChangesOnlyOnCommitAndNothingElseStays) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "abandoned");
        TempDir dir;
        std::string target = dir.write("out.dng", "old");
        {
            // The braces destroy the StagedFile before the final checks, so an abandoned write is
            // judged after its cleanup.
            StagedFile file(target);
            file.write("new", 3);
            EXPECT_EQ(readFile(target), "old");
            EXPECT_TRUE(fs::exists(file.temporaryPath()));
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
    // Neither writer may disturb the other's pending bytes: each commit must publish its own
    // letter, and the last one wins.
    StagedFile a(target), b(target);
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    a.write("a", 1);
    b.write("b", 1);
    a.commit();
    EXPECT_EQ(readFile(target), "a");
    b.commit();
    EXPECT_EQ(readFile(target), "b");
}
