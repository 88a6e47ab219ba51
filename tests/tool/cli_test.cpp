// zorvcap run as a user runs it: exit statuses, what it prints, and the
// files it leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using zorvtest::readFile;
using zorvtest::TempDir;

namespace {

const std::string kExample = ZORV_EXAMPLE_SETTINGS;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs zorvcap with `args`; `env` is put in front, e.g. "ZORVSIM_CONFIG=x".
Result zorvcap(const std::vector<std::string>& args, const std::string& env = "") {
    TempDir io;
    std::string cmd = env + " " + quote(ZORVCAP_EXE);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(io.file("out")) + " 2>" + quote(io.file("err")) + " </dev/null";
    int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1000 + rc;
    r.out = readFile(io.file("out"));
    r.err = readFile(io.file("err"));
    return r;
}

struct Image {
    int w = 0, h = 0, channels = 0;
    std::vector<unsigned char> px;
};

Image decode(const std::string& path) {
    Image img;
    unsigned char* p = stbi_load(path.c_str(), &img.w, &img.h, &img.channels, 0);
    if (p) {
        img.px.assign(p, p + static_cast<std::size_t>(img.w * img.h * img.channels));
        stbi_image_free(p);
    }
    return img;
}

// The example with one more register pair just before its stream-on.
std::string exampleWith(const TempDir& dir, const std::string& pair) {
    std::string text = readFile(kExample);
    std::size_t at = text.find("\n0x2000,0x01");
    return dir.write("sensor.ini", text.insert(at + 1, pair + "\n"));
}

}  // namespace

TEST(ZorvcapCli, HelpOnEverySubcommand) {
    for (std::vector<std::string> cmd :
         {std::vector<std::string>{}, {"list"}, {"capture"}, {"reg"}, {"reg", "read"}, {"reg", "write"},
          {"current"}, {"info"}, {"check"}, {"preview"}}) {
        cmd.push_back("--help");
        Result r = zorvcap(cmd);
        SCOPED_TRACE(cmd.size() > 1 ? cmd[cmd.size() - 2] : "zorvcap");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(ZorvcapCli, ListsTheSimulatedBoards) {
    Result r = zorvcap({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0  ZorvSim-0\n1  ZorvSim-1\n");
}

TEST(ZorvcapCli, CaptureWritesFramesPreviewsAndManifest) {
    TempDir dir;
    Result r = zorvcap({"capture", kExample, "-n", "3", "-o", dir.file("cap/img_"), "--png", "-b", "ZorvSim-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("frame 1/3 img_000000.raw stored, 1 attempt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 of 3 frames stored, 7 files written, 0 failed attempts"), std::string::npos) << r.out;

    auto m = nlohmann::json::parse(readFile(dir.file("cap/img_manifest.json")));
    const int w = m["width"], h = m["height"];
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(m["bytes_per_pixel"], 2);
    EXPECT_EQ(m["bits_per_pixel"], 10);
    EXPECT_EQ(m["bayer"], "RGGB");
    EXPECT_EQ(m["board"], "ZorvSim-1");
    EXPECT_EQ(fs::path(m["settings"].get<std::string>()), fs::absolute(kExample));
    ASSERT_EQ(m["frames"].size(), 3u);
    std::vector<std::string> raws;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto& f = m["frames"][n];
        std::string name = "img_00000" + std::to_string(n);
        EXPECT_EQ(f["file"], name + ".raw");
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
        int x = (2 * bar + 1) * img.w / 16, y = img.h / 2;
        const unsigned char* p = &img.px[static_cast<std::size_t>((y * img.w + x) * 3)];
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("bar " + std::to_string(bar) + " channel " + std::to_string(c));
            if (on[bar][c]) EXPECT_GE(p[c], 96);
            else EXPECT_LE(p[c], 48);
        }
    }
    // A grey preview of the same frame, through the manifest.
    Result g = zorvcap({"preview", dir.file("bars_000000.raw"), "--manifest", dir.file("bars_manifest.json"),
                     "--grey", "-o", dir.file("grey.png")});
    ASSERT_EQ(g.status, 0) << g.err;
    Image grey = decode(dir.file("grey.png"));
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.w, img.w);
}

TEST(ZorvcapCli, RegisterRoundTrip) {
    Result id = zorvcap({"reg", "read", "-s", kExample, "0x6a", "0x1000"});
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out, "0x5a\n");
    Result w = zorvcap({"reg", "write", "-y", "-s", kExample, "-r", "106", "0x3002", "0x2c"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "Value 0x2c written, readback matched\n");
}

TEST(ZorvcapCli, CurrentFollowsTheBoard) {
    Result r = zorvcap({"current", "-s", kExample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rail 0   1200 mV"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("total"), std::string::npos) << r.out;
}

TEST(ZorvcapCli, InfoAndCheckOnTheExample) {
    Result info = zorvcap({"info", kExample});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  width      1920     line 7\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  [ParaList]            318 of 4096 entries  (header at line 28)"), std::string::npos)
        << info.out;
    TempDir dir;
    Result sparse = zorvcap({"info", dir.write("s.ini", "[Sensor]\nwidth=640\nheight=480\nmclk=27\n")});
    EXPECT_NE(sparse.out.find("  mclk       27       line 4\n"), std::string::npos) << sparse.out;
    EXPECT_NE(sparse.out.find("  Lanes      2        (default)\n"), std::string::npos) << sparse.out;
    EXPECT_NE(sparse.out.find("  [Gain_ParaList]         0 of   10 entries  (no header)"), std::string::npos);
    Result check = zorvcap({"check", kExample});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": 0 error(s)"), std::string::npos) << check.out;
}

TEST(ZorvcapCli, CheckReportsFindingsWithTheirLines) {
    TempDir dir;
    std::string bad = dir.write("bad.ini",
                                "[Sensor]\nwidth=640\nheight=480\nwidht=5\n[paralist]\n0x1,0x2\n"
                                "[ParaList]\n0x0100,zz\n");
    Result r = zorvcap({"check", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(bad + ":4: warning: unknown key 'widht'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(bad + ":5: error: '[paralist]' is not the header [ParaList]"), std::string::npos);
    EXPECT_NE(r.out.find(bad + ":8: error: value 'zz' has no hexadecimal digit"), std::string::npos);
    EXPECT_NE(r.out.find(bad + ": 2 error(s), 1 warning(s)"), std::string::npos);
}

TEST(ZorvcapCli, CheckOnTheBoardNamesTheFirstRefusedEntry) {
    TempDir dir;
    struct Case {
        const char* pair;
        const char* answer;
    } cases[] = {
        {"0x3002,0x110", "the board library answered -25 (address or value wider than the access mode)"},
        {"0x7777,0x01", "the board library answered -22 (no such sensor register)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        std::string file = exampleWith(dir, c.pair);
        std::string text = readFile(file);
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find(c.pair)), '\n'));
        Result r = zorvcap({"check", file, "--board"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(file + ":" + std::to_string(line) + ": error: board ZorvSim-0 refused " + c.pair), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
    }
    // By name, on a file the sensor takes whole.
    Result ok = zorvcap({"check", kExample, "-b", "ZorvSim-1"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("board ZorvSim-1 took all 318 entries of [ParaList]"), std::string::npos) << ok.out;
    Result none = zorvcap({"check", kExample, "-b", "Nowhere"});
    EXPECT_EQ(none.status, 4) << none.out << none.err;
    // A sensor that never woke refuses the first entry; the board says why.
    Result asleep = zorvcap({"check", std::string(ZORV_EXAMPLES_DIR) + "/broken/avdd-1800mV.ini", "--board"});
    EXPECT_EQ(asleep.status, 1) << asleep.out << asleep.err;
    EXPECT_NE(asleep.out.find("(entry 1 of [ParaList]): the board library answered -21"), std::string::npos) << asleep.out;
    EXPECT_NE(asleep.out.find("the sensor is not ready: a sensor rail is outside its rating"), std::string::npos)
        << asleep.out;
}

TEST(ZorvcapCli, CheckOnTheBrokenExamples) {
    const fs::path broken = fs::path(ZORV_EXAMPLES_DIR) / "broken";
    if (!fs::is_directory(broken)) GTEST_SKIP() << "no broken examples";
    for (const auto& e : fs::directory_iterator(broken)) {
        if (e.path().extension() != ".ini") continue;
        SCOPED_TRACE(e.path().string());
        Result r = zorvcap({"check", e.path().string()});
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        // Every line but the summary names the file and, if it has one, the line.
        std::string file = e.path().string();
        std::size_t start = 0, end;
        while ((end = r.out.find('\n', start)) != std::string::npos) {
            std::string line = r.out.substr(start, end - start);
            EXPECT_EQ(line.rfind(file + ":", 0), 0u) << line;
            start = end + 1;
        }
        EXPECT_EQ(r.status == 1, r.out.find(": error: ") != std::string::npos) << r.out;
    }
}

TEST(ZorvcapCli, CheckNamesEachMistakeOfTheHandEditedExample) {
    const std::string file = std::string(ZORV_EXAMPLES_DIR) + "/broken/hand-edited.ini";
    Result r = zorvcap({"check", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const char* findings[] = {
        ": error: no height in [Sensor]",
        ":6: warning: unknown key 'heigth'",
        ":14: error: pairs outside any register list",
        ":16: error: '[Paralist]' is not the header [ParaList]",
        ":21: warning: value '128' is read as hexadecimal 0x128",
        ":21: error: value 0x128 is wider than the 8 bits of mode 3",
        ":22: error: value 'zz' has no hexadecimal digit: read as 0",
        ":23: warning: no comma",
        ": 5 error(s), 3 warning(s)",
    };
    for (const char* f : findings) EXPECT_NE(r.out.find(file + f), std::string::npos) << f << "\n" << r.out;
}

TEST(ZorvcapCli, ErrorsAreOneLineWithTheirStatus) {
    TempDir dir;
    std::string raw = dir.write("small.raw", std::string(100, '\0'));
    std::string sizeless = dir.write("sizeless.ini", "[Sensor]\nwidth=640\n");
    std::string noBoards = dir.write("none.json", "{\"boards\": 0}");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string env = "";
    } cases[] = {
        {{"capture", dir.file("missing.ini")}, 3, "settings file " + dir.file("missing.ini") + ": no such file"},
        {{"capture", dir.path().string()}, 3, "is a folder"},
        {{"info", dir.file("missing.ini")}, 3, "no such file"},
        {{"check", dir.file("missing.ini")}, 3, "no such file"},
        {{"capture", kExample, "-n", "ten"}, 2, "--count: 'ten' is not a number"},
        {{"capture", kExample, "-n", "0x"}, 2, "--count: '0x' is not a number"},
        {{"capture", kExample, "--bayer", "RGB"}, 2, "--bayer: 'RGB' is none of"},
        {{"capture", kExample, "-o", std::string(290, 'p')}, 2, "output prefix is too long"},
        {{"capture", kExample, "-b", "7"}, 4, "board index 7 is out of range: 2 board(s) found"},
        {{"capture", kExample, "-b", "Elsewhere"}, 4, "no board named 'Elsewhere'"},
        {{"list"}, 4, "no board found", "ZORVSIM_CONFIG=" + noBoards},
        {{"capture", sizeless}, 1, "gives no frame size"},
        {{"capture", kExample, "-o", "/proc/zorvcap/img_"}, 3, "cannot create output folder"},
        {{"reg", "read", "0x6a", "0x10000000000"}, 2, "register address: 0x10000000000 is out of range"},
        {{"reg", "read", "0x6a", "zz"}, 2, "register address: 'zz' is not a number"},
        {{"reg", "read", "-s", kExample, "0x6b", "0x1000"}, 6, "reading register 0x1000 of chip 0x6b failed"},
        {{"reg", "write", "-s", kExample, "0x6a", "0x1000", "1"}, 6, "writing register 0x1000 of chip 0x6a failed"},
        {{"preview", dir.file("missing.raw"), "--width", "4", "--height", "4"}, 3, "no such file"},
        {{"preview", raw, "--width", "4", "--height", "4"}, 2, "holds 100 bytes, a 4x4 frame 32"},
        {{"preview", raw}, 2, "needs --width and --height"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"capture"}, 2, "SETTINGS is required"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a.substr(0, 40) + " ";
        SCOPED_TRACE(shown);
        Result r = zorvcap(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind("zorvcap: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(ZorvcapCli, CaptureThatNeverGetsAFrame) {
    // No stream-on: the sensor never streams, the first frame spends its budget.
    TempDir dir;
    std::string settings = std::string(ZORV_EXAMPLES_DIR) + "/broken/no-stream-on.ini";
    Result r = zorvcap({"capture", settings, "-n", "3", "-o", dir.file("f_")});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err.rfind("zorvcap: error: capture failed: frame 0 never came after 220 attempts", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("0 of 3 frames stored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("220 failed attempts"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("f_000000.raw")));
}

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
