// zorvcap preview, run as a user runs it.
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

// An explicit --bits wins over the manifest's, whatever its value.
TEST(ZorvcapCli, PreviewBitsOptionOverridesTheManifest) {
    TempDir dir;
    std::string raw(4 * 2 * 2, '\0');
    for (std::size_t i = 0; i < raw.size(); i += 2) raw[i + 1] = 0x02;  // 512 in every sample
    std::string rawPath = dir.write("f.raw", raw);
    std::string manifest = dir.write("m.json", R"({"width": 4, "height": 2, "bits_per_pixel": 16, "bayer": "RGGB"})");
    for (auto [bits, level] : {std::pair{"10", 128}, std::pair{"16", 2}}) {
        SCOPED_TRACE(std::string("--bits ") + bits);
        Result r = zorvcap({"preview", rawPath, "--manifest", manifest, "--grey", "--bits", bits, "-o", dir.file("g.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        Image img = decode(dir.file("g.png"));
        ASSERT_EQ(img.px.size(), 8u);
        EXPECT_NEAR(img.px[0], level, 1);
    }
}

// A value nested deeper than any manifest nests is refused by its key,
// before it is built and without being written out: exit 2, never a crash,
// however deep (and with a small stack).
TEST(ZorvcapCli, DeeplyNestedManifestValuesAreRefusedByName) {
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(4 * 2 * 2, '\0'));
    const struct {
        std::size_t depth;
        std::string limit;
    } cases[] = {{100000, ""}, {10000, "ulimit -s 1024;"}, {64, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        std::string manifest = dir.write("deep.json", R"({"height": 2, "bits_per_pixel": 10, "bayer": "RGGB", "width": )" +
                                                          std::string(c.depth, '[') + std::string(c.depth, ']') + "}");
        const std::vector<std::string> runs[] = {
            {"preview", raw, "--manifest", manifest, "-o", dir.file("p.png")},
            {"convert", raw, "--manifest", manifest, "--dng", "-o", dir.file("p.dng")},
        };
        for (const auto& args : runs) {
            Result r = zorvcap(args, c.limit);
            EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
            EXPECT_NE(r.err.find("manifest " + manifest + ": width nests deeper than 63 levels"), std::string::npos)
                << r.err;
        }
    }
    // 63 levels are read, and refused as what they are: no number.
    std::string manifest = dir.write("deep.json", R"({"height": 2, "bits_per_pixel": 10, "bayer": "RGGB", "width": )" +
                                                      std::string(63, '[') + std::string(63, ']') + "}");
    Result r = zorvcap({"preview", raw, "--manifest", manifest, "-o", dir.file("p.png")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("width is not a number (an array)"), std::string::npos) << r.err;
}

TEST(ZorvcapCli, PreviewRefusesUnusableManifestValues) {
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(4 * 2 * 2, '\0'));
    struct Case {
        std::string field;
        int status;
        std::string message;
    } cases[] = {
        {R"("bits_per_pixel": 0)", 2, "bits_per_pixel 0 is out of range (1 to 16)"},
        {R"("bits_per_pixel": 17)", 2, "bits_per_pixel 17 is out of range (1 to 16)"},
        {R"("bits_per_pixel": 32)", 2, "bits_per_pixel 32 is out of range"},
        {R"("bits_per_pixel": -1)", 2, "bits_per_pixel -1 is out of range"},
        {R"("bits_per_pixel": 10.7)", 2, "bits_per_pixel 10.7 is not a whole number"},
        {R"("bits_per_pixel": "10")", 2, "bits_per_pixel \"10\" is not a whole number"},
        {R"("bits_per_pixel": 1e1)", 2, "bits_per_pixel 1e1 is not a whole number"},
        {R"("bits_per_pixel": 10.0)", 2, "bits_per_pixel 10.0 is not a whole number"},
        {R"("bits_per_pixel": 1.0E1, "bits_per_pixel": 100E-1)", 2, "bits_per_pixel 100E-1 is not a whole number"},
        {R"("frames": [{"bits_per_pixel": 2e0}], "bits_per_pixel": 12E0)", 2, "bits_per_pixel 12E0 is not a whole number"},
        {R"("bits_per_pixel": 18446744073709551615)", 2, "is out of range"},
        {R"("width": 2147483647, "height": 2147483647)", 2, "width 2147483647 is out of range (1 to 65535)"},
        {R"("width": 0)", 2, "width 0 is out of range"},
        {R"("bayer": "RGBG")", 2, "bayer 'RGBG' is none of"},
        {R"("bayer": 3)", 2, "bayer is not a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        nlohmann::json m = {{"width", 4}, {"height", 2}, {"bits_per_pixel", 10}, {"bayer", "RGGB"}};
        const nlohmann::json given = nlohmann::json::parse("{" + c.field + "}");
        for (const auto& item : given.items()) m.erase(item.key());
        // The case's text as written: parsed and dumped, 1e1 would turn into 10.0.
        std::string text = m.dump();
        text.back() = ',';
        std::string manifest = dir.write("m.json", text + c.field + "}");
        Result r = zorvcap({"preview", raw, "--manifest", manifest, "-o", dir.file("p.png")});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("p.png")));
    }
    // Values the options give are not taken from the manifest at all.
    std::string odd = dir.write("odd.json", R"({"width": 0, "height": 10.5, "bits_per_pixel": 99, "bayer": "x"})");
    Result r = zorvcap({"preview", raw, "--manifest", odd, "--width", "4", "--height", "2", "--bits", "10", "--grey",
                        "-o", dir.file("p.png")});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The file's size is checked before the claimed frame is allocated: under
// a 1 GB address space limit the answer is the size error, not bad_alloc.
TEST(ZorvcapCli, PreviewChecksTheSizeBeforeAllocating) {
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(100, '\0'));
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit = "";  // the sanitizer's shadow memory needs more address space
#else
    const std::string limit = "ulimit -v 1000000;";
#endif
    Result r = zorvcap({"preview", raw, "--width", "30000", "--height", "30000"}, limit);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("holds 100 bytes, a 30000 x 30000 frame of 16-bit samples needs 1800000000 bytes"), std::string::npos) << r.err;
}

// A legal frame larger than the memory at hand: a message that says so.
TEST(ZorvcapCli, PreviewBeyondTheMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    TempDir dir;
    std::string raw = dir.write("big.raw", "");
    fs::resize_file(raw, 65535ull * 65535 * 2);  // sparse on disk
    Result r = zorvcap({"preview", raw, "--width", "65535", "--height", "65535"}, "ulimit -v 1000000;");
    EXPECT_EQ(r.status, 70) << r.err;
    EXPECT_NE(r.err.find("zorvcap: error: not enough memory to preview a 65535 x 65535 frame: it needs 20479 MB"),
              std::string::npos) << r.err;
#endif
}

TEST(ZorvcapCli, PreviewNeverReplacesItsInput) {
    TempDir dir;
    const std::string frame(4 * 2 * 2, '\x01');
    std::string png = dir.write("frame.png", frame);
    std::string raw = dir.write("frame.raw", frame);
    fs::create_directory(dir.file("sub"));
    const std::vector<std::string> runs[] = {
        {"preview", png, "--width", "4", "--height", "2"},
        {"preview", raw, "--width", "4", "--height", "2", "-o", raw},
        {"preview", raw, "--width", "4", "--height", "2", "-o", dir.file("sub/../frame.raw")},
        {"preview", raw, "--width", "4", "--height", "2", "-o", dir.file("./frame.raw")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1] + " -o " + (args.size() > 7 ? args[7] : "(none)"));
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("would replace the raw file"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(args[1]), frame);
    }
    std::error_code ec;
    fs::create_hard_link(raw, dir.file("link.png"), ec);
    if (!ec) {
        Result r = zorvcap({"preview", raw, "--width", "4", "--height", "2", "-o", dir.file("link.png")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(readFile(raw), frame);
    }
}

// A preview that cannot be written says why, with the system's reason, and
// leaves no file behind; a file-size limit is one of them, not a kill.
TEST(ZorvcapCli, PreviewWriteFailuresCarryTheReason) {
    TempDir dir;
    // Noise, so that the preview needs more than the 1 KB limit below.
    std::string frame(64 * 64 * 2, '\0');
    unsigned seed = 1;
    for (char& c : frame) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::string raw = dir.write("f.raw", frame);
    struct Case {
        std::string output, env, message;
    } cases[] = {
        {dir.file("none/p.png"), "", "cannot create " + dir.file("none/p.png") + ": no such file"},
        {dir.file("limit.png"), "ulimit -f 1;", "cannot write " + dir.file("limit.png") + ": file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Result r = zorvcap({"preview", raw, "--width", "64", "--height", "64", "-o", c.output}, c.env);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(c.output));
    }
    // Nor is an existing preview lost to a failed write, nor a file it links to written.
    const std::string earlier = dir.write("earlier.png", "an earlier preview");
    Result failed = zorvcap({"preview", raw, "--width", "64", "--height", "64", "-o", earlier}, "ulimit -f 1;");
    EXPECT_EQ(failed.status, 3) << failed.err;
    EXPECT_EQ(readFile(earlier), "an earlier preview");
    const std::string other = dir.write("other.txt", "someone else's");
    fs::create_symlink(other, dir.file("v.png"));
    Result linked = zorvcap({"preview", raw, "--width", "64", "--height", "64", "-o", dir.file("v.png")});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(readFile(other), "someone else's");
    EXPECT_FALSE(fs::is_symlink(dir.file("v.png")));
    EXPECT_EQ(readFile(dir.file("v.png")).substr(1, 3), "PNG");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}
