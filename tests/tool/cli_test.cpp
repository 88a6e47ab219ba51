// zorvcap run as a user runs it: exit statuses, what it prints, and the
// files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "ZorvDLL.h"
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

// Runs zorvcap with `args`; `env` is put in front, e.g. "ZORVSIM_CONFIG=x"
// (or a shell command ending in ';'). `out` replaces the standard output.
// A run that would block is ended after 20 s (status 124).
Result zorvcap(const std::vector<std::string>& args, const std::string& env = "", const std::string& out = "") {
    TempDir io;
    // In a folder of its own, so default outputs of runs side by side never meet.
    std::string cmd = "cd " + quote(io.path().string()) + " && " + env + " timeout 20 " + quote(ZORVCAP_EXE);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(out.empty() ? io.file("out") : out) + " 2>" + quote(io.file("err")) + " </dev/null";
    int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1000 + rc;
    r.out = readFile(io.file("out"));
    r.err = readFile(io.file("err"));
    return r;
}

// A command that fails: its status, and one line on stderr that names the
// cause, in plain text (no terminal escapes).
struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string env = "";
};

void expectOneLineError(const ErrorCase& c) {
    std::string shown;
    for (const auto& a : c.args) shown += a.substr(0, 40) + " ";
    SCOPED_TRACE(shown);
    Result r = zorvcap(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("zorvcap: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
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

// The example's main list as the library reads it, and its header's line.
struct MainList {
    unsigned count = 0;
    int headerLine = 0;
};

MainList readExampleMain() {
    MainList m;
    ZorvDLL o;
    std::string path = kExample;
    if (o.GetParaList(path.data()) == 1) m.count = o.regCount;
    std::string text = readFile(kExample);
    m.headerLine = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("[ParaList]")), '\n'));
    return m;
}

const MainList& exampleMain() {
    static const MainList m = readExampleMain();
    return m;
}
std::string mainCount() { return std::to_string(exampleMain().count); }

}  // namespace

TEST(ZorvcapCli, HelpOnEverySubcommand) {
    for (std::vector<std::string> cmd :
         {std::vector<std::string>{}, {"list"}, {"capture"}, {"reg"}, {"reg", "read"}, {"reg", "write"},
          {"current"}, {"info"}, {"check"}, {"preview"}, {"convert"}, {"characterize"}}) {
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
    EXPECT_EQ(r.out.rfind("0  ZorvSim-0\n1  ZorvSim-1\nboard library: simulated board ZorvSim 0.1.0 (", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("ZorvSdk"), std::string::npos) << r.out;
    Result j = zorvcap({"list", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    EXPECT_EQ(m["boards"][1]["name"], "ZorvSim-1");
    EXPECT_EQ(m["boards"][1]["index"], 1);
    EXPECT_EQ(m["board_library"]["simulated"], true);
    EXPECT_EQ(m["board_library"]["version"], "0.1.0");
}

TEST(ZorvcapCli, CaptureWritesFramesPreviewsAndManifest) {
    TempDir dir;
    Result r = zorvcap({"capture", kExample, "-n", "3", "-o", dir.file("cap/img_"), "--png", "-b", "ZorvSim-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("frame 1/3 img_000000.raw stored, 1 attempt, counter 0\n"), std::string::npos) << r.out;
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
    EXPECT_NE(r.out.find("dvdd    1200 mV     85000 uA\navdd    2800 mV"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dovdd   1800 mV"), std::string::npos) << r.out;
    Result j = zorvcap({"current", "-s", kExample, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    const char* names[] = {"dvdd", "avdd", "dovdd", "rail4", "rail5"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m["rails"][i]["rail"], names[i]);
    EXPECT_EQ(m["rails"][1]["voltage_mv"], 2800);
    EXPECT_EQ(m["total_ua"], 136000);
    EXPECT_NE(r.out.find("total"), std::string::npos) << r.out;
}

TEST(ZorvcapCli, InfoAndCheckOnTheExample) {
    Result info = zorvcap({"info", kExample});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  width      1920     line 7\n"), std::string::npos) << info.out;
    char mainLine[80];
    std::snprintf(mainLine, sizeof mainLine, "  [ParaList]%15u of 4096 entries  (header at line %d)", exampleMain().count,
                  exampleMain().headerLine);
    EXPECT_NE(info.out.find(mainLine), std::string::npos) << info.out;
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
        const std::string out = dir.file("out/");
        Result r = zorvcap({"capture", c.settings, "-o", out});
        EXPECT_EQ(r.status, 6) << r.out << r.err;
        EXPECT_EQ(r.err, "zorvcap: error: the camera did not start: " + std::string(c.failed) + "; zorvcap check " +
                             c.settings + " --board names a register entry the sensor refuses\n");
        EXPECT_FALSE(fs::exists(out)) << "the folder the capture made stays";

        Result traced = zorvcap({"capture", c.settings, "-o", out, "--verbose"});
        EXPECT_EQ(traced.status, 6);
        EXPECT_EQ(traced.err.find("Zorv_GrabFrame"), std::string::npos) << traced.err;
        EXPECT_NE(traced.err.find("trace: Zorv_VideoControl(board0, 0) = 0"), std::string::npos) << traced.err;
    }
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
    EXPECT_NE(ok.out.find("board ZorvSim-1 took all " + mainCount() + " entries of [ParaList]"), std::string::npos) << ok.out;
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
    std::string huge = dir.write("huge.ini", "[Sensor]\nwidth=65536\nheight=65536\n");
    std::string noBoards = dir.write("none.json", "{\"boards\": 0}");
    const ErrorCase cases[] = {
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
        {{"capture", huge}, 1, "gives a frame of 65536 x 65536, 8589934592 bytes, more than SaveImage accepts"},
        {{"capture", kExample, "-o", "/proc/zorvcap/img_"}, 3, "cannot create output folder"},
        {{"capture", kExample, "-o", "/dev/null"}, 2, "--output /dev/null is a device, pipe or socket"},
        {{"capture", kExample, "--counter", "word"}, 2, "--counter: 'word' is none of"},
        {{"capture", kExample, "--counter", "stamp@3000000"}, 2,
         "--counter stamp@3000000: the counter's words 3000000 to 3000003 lie beyond the end of a 1920x1080 frame"},
        {{"capture", kExample, "--counter", "stamp@2073597"}, 2, "words 2073597 to 2073600 lie beyond the end"},
        {{"capture", kExample, "--set", "0x4000"}, 2, "give REGISTER=VALUE"},
        {{"capture", kExample, "--set", "0x4000=0x100"}, 2, "--set value: 0x100 is out of range"},
        {{"capture", kExample, "--gain", "256"}, 2, "--gain 256 does not fit the 1 register(s) of [Gain_ParaList]"},
        {{"capture", kExample, "--set", "0x7777=1"}, 6, "--set 0x7777=1: writing register 0x7777"},
        {{"reg", "read", "0x6a", "0x10000000000"}, 2, "register address: 0x10000000000 is out of range"},
        {{"reg", "read", "0x6a", "zz"}, 2, "register address: 'zz' is not a number"},
        {{"reg", "read", "-s", kExample, "0x6b", "0x1000"}, 6, "reading register 0x1000 of chip 0x6b failed"},
        {{"reg", "write", "-s", kExample, "0x6a", "0x1000", "1"}, 6,
         "writing 0x01 to register 0x1000 of chip 0x6a failed: the board library answered -23 ("},
        {{"preview", dir.file("missing.raw"), "--width", "4", "--height", "4"}, 3, "no such file"},
        {{"preview", raw, "--width", "4", "--height", "4"}, 2, "holds 100 bytes, a 4 x 4 frame of 16-bit samples needs 32 bytes"},
        {{"preview", raw}, 2, "needs --width and --height"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"capture"}, 2, "SETTINGS is required"},
    };
    for (const auto& c : cases) expectOneLineError(c);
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
    ASSERT_EQ(raw.size(), 1920u * 1080 * 2);
    auto sample = [&](int x, int y) {
        std::size_t at = (static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)) * 2;
        return static_cast<unsigned char>(raw[at]) | static_cast<unsigned char>(raw[at + 1]) << 8;
    };
    EXPECT_EQ(sample(0, 1), 64);
    EXPECT_EQ(sample(1919, 1), 64 + 959 * 500 * 16 / 16000);
    auto m = nlohmann::json::parse(readFile(dir.file("shots/frame_manifest.json")));
    ASSERT_EQ(m["registers_set"].size(), 3u);
    EXPECT_EQ(m["registers_set"][0]["register"], 0x3000);
    EXPECT_EQ(m["registers_set"][1]["value"], 500 & 0xff);
    EXPECT_EQ(m["registers_set"][1]["option"], "--exposure 500");
    EXPECT_EQ(m["registers_set"][2]["option"], "--set 0x4000=0x02");
}

TEST(ZorvcapCli, UnwritableOutputFoundBeforeTheCameraStarts) {
    Result r = zorvcap({"capture", kExample, "-o", "/proc/self/img_", "--trace"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("zorvcap: error: cannot write into output folder /proc/self"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Zorv_GrabFrame"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Zorv_VideoControl"), std::string::npos) << r.err;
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

// Registers as i2c-tools show them: as many digits as the mode's data, modes
// as numbers or words, values checked against the data width.
TEST(ZorvcapCli, RegisterWidthsFollowTheMode) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // stdout, or a part of the error
    } cases[] = {
        {{"0x6a", "0x2204", "2"}, 0, "0x0898\n"},
        {{"0x6a", "0x2204", "a16d16"}, 0, "0x0898\n"},
        {{"0x6a", "0x2204", "A16D16"}, 0, "0x0898\n"},
        {{"0x6a", "0x2205", "3"}, 0, "0x98\n"},
        {{"0x6a", "0x2205", "a16d8"}, 0, "0x98\n"},
        {{"0x6a", "0x2205"}, 0, "0x98\n"},
        {{"0x6a", "0x10000", "a16d8"}, 2, "register address: 0x10000 is out of range (0 to 65535)"},
        {{"0x6a", "0x100", "a8d8"}, 2, "register address: 0x100 is out of range (0 to 255)"},
        {{"0x6a", "0x10", "a8d8"}, 6, "answered -24 ("},
        {{"0x6a", "0x2205", "a32d8"}, 2, "mode: 'a32d8' is none of"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"reg", "read", "-s", kExample};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) EXPECT_EQ(r.out, c.out);
        else EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    }
    Result j = zorvcap({"reg", "read", "-s", kExample, "--json", "0x6a", "0x1000"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    EXPECT_EQ(m["value"], 0x5a);
    EXPECT_EQ(m["register"], 0x1000);
    EXPECT_EQ(m["mode_name"], "a16d8");
}

TEST(ZorvcapCli, WriteValuesWiderThanTheDataAreArgumentErrors) {
    for (auto [value, mode] : {std::pair{"-1", "3"}, std::pair{"0x100", "3"}, std::pair{"0x10000", "a16d16"},
                               std::pair{"-0x1", "2"}}) {
        SCOPED_TRACE(std::string(value) + " mode " + mode);
        Result r = zorvcap({"reg", "write", "0x6a", "0x3002", value, mode});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("value: " + std::string(value) + " is out of range (0 to "), std::string::npos) << r.err;
    }
}

TEST(ZorvcapCli, DumpShowsUnreadableRegistersAsSuch) {
    Result r = zorvcap({"reg", "dump", "-s", kExample, "0x6a", "0x0ffe", "0x1005"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "0ff0:                                           XX XX                  XX\n"
              "1000: 5a 19 02 XX 00 00                                  Z??X..\n");
    EXPECT_NE(r.err.find("3 of 8 registers unreadable (XX), the first 0x0ffe: -22 ("), std::string::npos) << r.err;
    Result w = zorvcap({"reg", "dump", "-s", kExample, "0x6a", "0x2200", "0x2209", "a16d16"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out,
              "       0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "2200: 0780 8004 0438 3808 0898 9804 0465 6500\n"
              "2208: 0008 0800\n");
    Result j = zorvcap({"reg", "dump", "-s", kExample, "--json", "0x6a", "0x1002", "0x1003"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto m = nlohmann::json::parse(j.out);
    ASSERT_EQ(m["registers"].size(), 2u);
    EXPECT_EQ(m["registers"][0]["value"], 2);
    EXPECT_TRUE(m["registers"][1]["value"].is_null());
    EXPECT_EQ(m["registers"][1]["result"], -22);
    // Nothing readable at all is a failure, with the code and the hint.
    Result none = zorvcap({"reg", "dump", "0x6a", "0x1000", "0x1001"});
    EXPECT_EQ(none.status, 6);
    EXPECT_NE(none.err.find("answered -21 ("), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("power the sensor first with -s SETTINGS"), std::string::npos) << none.err;
}

TEST(ZorvcapCli, WriteFromAFileStopsAtTheFirstRefusedPair) {
    TempDir dir;
    std::string pairs = dir.write("pairs.ini",
                                  "// test pattern, then a read-only register\n0x4000,0x02\n\n0x3002,0x20\r\n"
                                  "0x1000,0x01\n0x4001,0x33\n");
    Result r = zorvcap({"reg", "write", "-s", kExample, "-f", pairs, "0x6a"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find(pairs + ":5: writing 0x01 to register 0x1000 of chip 0x6a failed: the board library "
                                 "answered -23 ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(2 pairs written before it)"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // A whole settings file: its main list, not the exposure and gain lists.
    Result all = zorvcap({"reg", "write", "-s", kExample, "-f", kExample, "--verbose", "0x6a"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, mainCount() + " registers written from " + kExample + "\n");
    std::size_t single = 0;
    for (std::size_t at = 0; (at = all.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, ", at)) != std::string::npos; ++at)
        ++single;
    EXPECT_EQ(single, exampleMain().count);
    EXPECT_NE(all.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x2000, 0x1) = 0\n"), std::string::npos);
    // Pairs outside the main list are not written.
    std::string lists = dir.write("lists.ini", "0x4000,0x01\n[Exposure_ParaList]\n0x3000,0x05\n[Sensor]\n0x3001,1\n"
                                                "[ParaList]\n0x4001,0x07\n[Gain_ParaList]\n0x3002,0x20\n");
    Result some = zorvcap({"reg", "write", "-s", kExample, "-f", lists, "--verbose", "0x6a"});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out, "2 registers written from " + lists + "\n");
    EXPECT_NE(some.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x4000, 0x1) = 0"), std::string::npos);
    EXPECT_NE(some.err.find("Zorv_WriteSingleI2c(board0, 106, 400, 3, 0x4001, 0x7) = 0"), std::string::npos);

    // -r compares: the soft reset register reads 0 after a write of 1.
    std::string reset = dir.write("reset.ini", "0x4000,0x01\n0x2001,0x01\n");
    Result back = zorvcap({"reg", "write", "-s", kExample, "-r", "-f", reset, "0x6a"});
    EXPECT_EQ(back.status, 6);
    EXPECT_NE(back.err.find(reset + ":2: data mismatch at register 0x2001 of chip 0x6a: wrote 0x01, read back 0x00 (1 pair written before it)"),
              std::string::npos) << back.err;
}

// --verbose shows every board call with its result, the power-down after the
// command's own calls included, and folds long arrays.
TEST(ZorvcapCli, VerboseShowsResultsAndThePowerDown) {
    for (const char* flag : {"--verbose", "--trace"}) {
        SCOPED_TRACE(flag);
        Result r = zorvcap({"reg", "read", "-s", kExample, flag, "0x6a", "0x1000"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t read = r.err.find("trace: Zorv_ReadSingleI2c(board0, 106, 400, 3, 0x1000, ptr) = 0\n");
        std::size_t off = r.err.find("trace: Zorv_SetSensorPower(board0, [0,1,2,3,4], [0,0,0,0,0], [10,10,10,10,10], 5) = 0\n",
                                     read);
        std::size_t reset = r.err.find("trace: Zorv_ResetDevice(board0) = 0\n", off);
        EXPECT_NE(read, std::string::npos) << r.err;
        EXPECT_NE(off, std::string::npos) << r.err;
        EXPECT_NE(reset, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[0x2001,0x2100,0x2101,0x2102,0x2103,0x2200,0x2201,0x2202,... " + mainCount() + " entries]"),
                  std::string::npos)
            << r.err;
    }
    Result refused = zorvcap({"reg", "read", "--verbose", "0x6a", "0x1000"});
    EXPECT_NE(refused.err.find("trace: Zorv_ReadSingleI2c(board0, 106, 400, 3, 0x1000, ptr) = -21 ("), std::string::npos)
        << refused.err;
    // The error stays the last line.
    EXPECT_EQ(refused.err.rfind("zorvcap: error: "), refused.err.rfind('\n', refused.err.size() - 2) + 1) << refused.err;
}

// Every command that reaches a board takes --verbose and shows its own calls,
// then the board taken down (list opens none).
TEST(ZorvcapCli, VerboseOnEveryBoardCommand) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* call;
        bool opens;
    } cases[] = {
        {{"list"}, "trace: Zorv_EnumerateDevice(", false},
        {{"capture", kExample, "-o", dir.file("v_")}, "trace: Zorv_GrabFrame(board0,", true},
        {{"reg", "read", "-s", kExample, "0x6a", "0x1000"}, "trace: Zorv_ReadSingleI2c(board0,", true},
        {{"reg", "dump", "-s", kExample, "0x6a", "0x1000", "0x1001"}, "trace: Zorv_ReadSingleI2c(board0,", true},
        {{"reg", "write", "-s", kExample, "0x6a", "0x4000", "1"}, "trace: Zorv_WriteSingleI2c(board0,", true},
        {{"current", "-s", kExample}, "trace: Zorv_GetCurrent(board0,", true},
        {{"check", kExample, "--board"}, "trace: Zorv_WriteSingleI2c(board0,", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        c.args.push_back("--verbose");
        Result r = zorvcap(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t own = r.err.find(c.call);
        EXPECT_NE(own, std::string::npos) << r.err;
        if (c.opens) {
            EXPECT_NE(r.err.find("trace: Zorv_ResetDevice(board0) = 0\n", own), std::string::npos) << r.err;
        }
    }
}

TEST(ZorvcapCli, VersionOnEveryCommand) {
    for (std::vector<std::string> cmd : {std::vector<std::string>{}, {"list"}, {"capture"}, {"reg"}, {"reg", "read"},
                                         {"reg", "dump"}, {"reg", "write"}, {"current"}, {"info"}, {"check"},
                                         {"preview"}, {"convert"}, {"characterize"}}) {
        for (const char* flag : {"-V", "--version"}) {
            std::vector<std::string> args = cmd;
            args.push_back(flag);
            SCOPED_TRACE((cmd.empty() ? "zorvcap" : cmd.back()) + " " + flag);
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("zorvcap 0.1.0\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("board library: simulated board ZorvSim 0.1.0"), std::string::npos) << r.out;
        }
    }
}

// Messages a person reads once: each names the cause.
TEST(ZorvcapCli, MessagesNameTheCause) {
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(32, '\0'));
    std::string noHeight = dir.write("m.json", R"({"width": 4, "bits_per_pixel": 10, "bayer": "RGGB"})");
    std::string noController = dir.write("fault.json",
                                         R"({"faults": [{"function": "Zorv_GetDeviceController", "result": -9}]})");
    std::string oddName = dir.write(std::string("odd\x01\x1b[31mname\n.ini"), "[Sensor]\n");
    ASSERT_EQ(chmod(oddName.c_str(), 0), 0);
    const ErrorCase cases[] = {
        {{"capture", kExample, "-c", "2"}, 2, "unknown option -c (see zorvcap capture --help)"},
        {{"--bogus"}, 2, "unknown option --bogus (see zorvcap --help)"},
        {{"reg", "read", "--frob=1", "0x6a", "1"}, 2, "unknown option --frob (see zorvcap reg read --help)"},
        {{"reg"}, 2, "zorvcap reg needs a command"},
        {{"preview", raw, "--manifest", noHeight}, 3, "manifest " + noHeight + " lacks 'height'"},
        {{"preview", raw, "--width", "4", "--height", "4", "--grey", "--bayer", "RGGB"}, 2, "--bayer excludes --grey"},
        {{"preview", raw, "--width", "4", "--height", "4", "--bayer", "GRBG", "--grey"}, 2, "excludes"},
        {{"reg", "read", "0x6a", "0x1000"}, 6,
         "failed: the board library answered -21 (no answer at that slave address); power the sensor first with -s "
         "SETTINGS"},
        {{"list"}, 4, "no board found: the board library gave no controller (Zorv_GetDeviceController answered -9 (",
         "ZORVSIM_CONFIG=" + noController},
        {{"info", dir.file(std::string(300, 'n') + ".ini")}, 3, ": file name too long"},
        {{"info", dir.file("bad\x7f\xff\xfe.ini")}, 3, "bad\\x7f\\xff\\xfe.ini: no such file"},
        {{"preview", dir.file("odd\x01.raw"), "--width", "4", "--height", "4"}, 3, "odd\\x01.raw: no such file"},
    };
    for (const auto& c : cases) expectOneLineError(c);
}

// Names with a newline or an escape byte are shown escaped in reports, not
// only in errors: each line of output stays one line.
TEST(ZorvcapCli, OutsideNamesAreEscapedInReports) {
    TempDir dir;
    const std::string odd = "a\nb\x1b";
    const std::string settings = dir.write(odd + ".ini", readFile(kExample));
    const std::string shown = dir.file("a\\nb\\x1b.ini");
    Result info = zorvcap({"info", settings});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("settings " + shown + "\n", 0), 0u) << info.out;
    Result check = zorvcap({"check", settings, "--board"});
    EXPECT_NE(check.out.find(shown + ": 0 error(s)"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(shown + ": board ZorvSim-0 took all"), std::string::npos) << check.out;
    Result capture = zorvcap({"capture", settings, "-n", "2", "-o", dir.file(odd + "_")});
    ASSERT_EQ(capture.status, 0) << capture.err;
    EXPECT_NE(capture.out.find("frame 1/2 a\\nb\\x1b_000000.raw stored"), std::string::npos) << capture.out;
    EXPECT_NE(capture.out.find("manifest " + dir.file("a\\nb\\x1b_manifest.json") + "\n"), std::string::npos)
        << capture.out;
    for (const Result* r : {&info, &check, &capture})
        EXPECT_EQ((r->out + r->err).find_first_of("\x1b"), std::string::npos) << r->out;
}

// A folder that cannot be searched: the system's reason, not "no such file"
// (only where the test does not run as root, whom nothing is denied).
TEST(ZorvcapCli, UnsearchableFolderIsPermissionDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root may search any folder";
    TempDir dir;
    std::string settings = dir.write("locked/s.ini", "[Sensor]\n");
    fs::permissions(dir.file("locked"), fs::perms::none);
    Result r = zorvcap({"info", settings});
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(settings + ": permission denied"), std::string::npos) << r.err;
}

// The commands `zorvcap --help` lists, so that a table of every command
// follows the tool rather than a list typed here.
std::vector<std::string> toolCommands() {
    const std::string help = zorvcap({"--help"}).out;
    std::vector<std::string> commands;
    std::size_t at = help.find("\nSubcommands:\n");
    if (at == std::string::npos) return commands;
    for (at += 14; at < help.size() && help.compare(at, 2, "  ") == 0;) {
        const std::size_t end = help.find('\n', at);
        const std::size_t first = help.find_first_not_of(' ', at);
        commands.push_back(help.substr(first, help.find(' ', first) - first));
        at = end == std::string::npos ? help.size() : end + 1;
    }
    return commands;
}

// A stack folder whose descriptor, or else every image, is `special`.
std::string stackOn(const TempDir& dir, const std::string& name, const std::string& special, bool asImage) {
    const std::string folder = dir.file(name);
    fs::create_directories(folder);
    if (!asImage) {
        fs::create_symlink(special, folder + "/EMVA1288descriptor.txt");
        return folder;
    }
    std::ofstream(folder + "/EMVA1288descriptor.txt")
        << "n 10 4 4\nb 1 2\ni x.png\ni x.png\nd 1\ni x.png\ni x.png\n"
           "b 5 9\ni x.png\ni x.png\ni x.png\nd 5\ni x.png\ni x.png\ni x.png\n";
    fs::create_symlink(special, folder + "/x.png");
    return folder;
}

// Files that are no regular files are refused at once as every input, by
// every command that reads one.
TEST(ZorvcapCli, NonRegularInputsAreRefusedWithoutBlocking) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string raw = dir.write("f.raw", std::string(32, '\0'));
    struct Run {
        std::vector<std::string> args;
        std::string named;  // the file the message names
    };
    std::set<std::string> covered = {"list"};  // reads no file
    int stack = 0;
    for (const std::string& special : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        const std::string descriptorOn = stackOn(dir, "s" + std::to_string(stack++), special, false);
        const std::string imagesOn = stackOn(dir, "s" + std::to_string(stack++), special, true);
        const Run runs[] = {
            {{"info", special}, special},
            {{"check", special}, special},
            {{"capture", special, "-o", dir.file("c_")}, special},
            {{"reg", "read", "-s", special, "0x6a", "0x1000"}, special},
            {{"current", "-s", special}, special},
            {{"reg", "write", "-f", special, "0x6a"}, special},
            {{"preview", special, "--width", "4", "--height", "4"}, special},
            {{"preview", raw, "--manifest", special}, special},
            {{"view", special, "--no-browser"}, special},
            {{"convert", special, "--width", "4", "--height", "4", "--dng"}, special},
            {{"convert", raw, "--manifest", special, "--dng"}, special},
            {{"results", "--station-config", special}, special},
            {{"results", "sync", "--station-config", special}, special},
            {{"characterize", special}, special},
            {{"characterize", "--from", descriptorOn}, descriptorOn + "/EMVA1288descriptor.txt"},
            {{"characterize", "--from", imagesOn}, imagesOn + "/x.png"},
            {{"test", special}, special},
            {{"station", special, "--no-browser"}, special},
        };
        for (const Run& run : runs) {
            const auto& args = run.args;
            covered.insert(args[0]);
            SCOPED_TRACE(special + " as input of " + args[0] + " " + args[1]);
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find(run.named + ": is a "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(", not a regular file"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    const std::vector<std::string> commands = toolCommands();
    EXPECT_GE(commands.size(), covered.size());
    for (const std::string& command : commands) EXPECT_TRUE(covered.count(command)) << command << " is not tried";
}

// A folder where a file is read is refused at once, with its name.
TEST(ZorvcapCli, FolderInputsAreRefusedWithTheirName) {
    TempDir dir;
    const std::string folder = dir.file("plan.toml");
    fs::create_directories(folder + "/EMVA1288descriptor.txt");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"test", folder},
                                                 {"characterize", "--from", folder},
                                                 {"results", "--station-config", folder}}) {
        SCOPED_TRACE(args[0]);
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(": is a folder, not a file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    }
}

// Manifest values are checked as the same values given as options.
// Commands that need no board do not load the library, nor the board
// library it brings: their start costs no more than the tool's own.
TEST(ZorvcapCli, OnlyBoardCommandsLoadTheLibraries) {
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(8 * 4 * 2, '\x10'));
    const struct {
        std::vector<std::string> args;
        bool loads;
    } runs[] = {
        {{"convert", raw, "--width", "8", "--height", "4", "--dng", "-o", dir.file("f.dng")}, false},
        {{"preview", raw, "--width", "8", "--height", "4", "-o", dir.file("f.png")}, false},
        {{"check", kExample}, false},
        {{"info", kExample}, false},
        {{"list"}, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        Result r = zorvcap(run.args, "LD_DEBUG=files");
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* library : {"libZorvDLL.so", "libZorvSdk.so"})
            EXPECT_EQ(r.err.find(std::string("file=") + library) != std::string::npos ||
                          r.err.find(std::string("/") + library) != std::string::npos,
                      run.loads)
                << library;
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

// A settings line longer than the memory at hand is read in pieces by both
// of the library's readers, so every command that reads the file reads it.
TEST(ZorvcapCli, SettingsLineBeyondTheMemoryIsRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    TempDir dir;
    std::string ini = dir.write("long.ini", "[Sensor]\nwidth=8\nheight=8\nSlaveID=");
    fs::resize_file(ini, 400u << 20);  // one line of NULs, sparse on disk
    const std::vector<std::string> runs[] = {{"info", ini}, {"check", ini}, {"reg", "read", "-s", ini, "0x6a", "0x2200"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        Result r = zorvcap(args, "ulimit -v 300000;");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("a line too long for the memory at hand"), std::string::npos) << r.err;
    }
#endif
}

// Both readers read a long line in pieces, in memory far below the line, and
// it is reported as a line held whole would be. The key reader reads past a
// ^Z where the register list reader stops: a long line after one is the key
// pass's alone.
TEST(ZorvcapCli, LongKeyLineIsCheckedInPieces) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    constexpr std::size_t kLong = 200u << 20;
    struct Case {
        const char* name;
        std::string before;  // then kLong bytes of `fill`
        char fill;
        std::string after;
        std::vector<std::string> messages;
    };
    const std::string head = "[Sensor]\nwidth=8\nheight=8\n\x1a";
    const std::string size = std::to_string(kLong);
    const std::string lists = "[Sensor]\nwidth=8\nheight=8\nmode=1\n[ParaList]\n";
    const Case cases[] = {
        {"value of NULs", head + "SlaveID=", '\0', "", {":4: warning: SlaveID has no value: it takes its default 106"}},
        // Long lines of a list section are the register list reader's too.
        {"list: commas", lists + "1,", ',', "5\n",
         {":6: error: value '" + std::string(60, ',') + "\xE2\x80\xA6(" + std::to_string(kLong - 1) + " bytes)' has no hexadecimal digit: read as 0",
          ":6: warning: '5' after the last comma is ignored"}},
        {"list: spaces before a value", lists + "0x10,", ' ', "-5 x\n",
         {":6: warning: 'x' after the value is ignored", ":6: error: value 0xfffffffb is wider than the 16 bits of mode 1"}},
        {"list: long value", lists + "1,", '7', "\n",
         {":6: error: value '" + std::string(60, '7') + "\xE2\x80\xA6(" + size + " bytes)' is out of range: clamped to 0x7fffffff"}},
        {"list: no comma", lists, 'x', "\n", {":6: warning: no comma in '" + std::string(60, 'x') + "\xE2\x80\xA6(" + size + " bytes)': ignored"}},
        {"list: a CR after a long line", lists + "1,2", 'y', "\r3,4\n",
         {":6: error: a CR inside the line: the register list reader ends lines only at LF and reads lines 6-7 as one line; the pair after the CR (line 7) is lost"}},
        {"list: '[' after long data", lists + "1,2,", ' ', "[Other]\n3,4\n",
         {":6: error: '[' after the data ends [ParaList]: this pair and the rest of the section are not read",
          ":7: error: pairs outside any register list (in [Other]): 1 pair dropped"}},
        {"long number", head + "\nSlaveID=", '1', "\nmode=1\n",
         {":5: error: value '" + std::string(60, '1') + "\xE2\x80\xA6(" + size + " bytes)' of SlaveID needs more than 32 bits and wraps",
          ":5: warning: only the first 29 characters of SlaveID's value are read: SlaveID is 1729917383"}},
        {"long name", head + "\n", 'k', "=1\n",
         {":5: warning: unknown key '" + std::string(60, 'k') + "\xE2\x80\xA6(" + size + " bytes)' in [Sensor]: ignored"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = dir.file("long.ini");
        {
            std::ofstream out(ini, std::ios::binary | std::ios::trunc);
            out << c.before;
            const std::string chunk(1 << 20, c.fill);
            for (std::size_t n = 0; n < kLong; n += chunk.size()) out << chunk;
            out << c.after;
        }
        Result r = zorvcap({"check", ini}, "ulimit -v 150000;");
        EXPECT_LT(r.status, 2) << r.err;
        for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << m << "\n" << r.out;
    }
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

// Started with standard descriptors closed, the capture's own files do not
// take their place: progress and trace text never reach the manifest.
TEST(ZorvcapCli, ClosedStandardDescriptorsLeaveTheManifestWhole) {
    TempDir dir;
    const std::string prefix = dir.file("out/f_");
    ASSERT_EQ(zorvcap({"capture", kExample, "-n", "2", "-o", prefix}).status, 0);
    const std::string progress = dir.file("progress");
    for (const std::string& closed : {" >" + quote(progress) + " <&- 2>&-", std::string(" <&- >&- 2>&-")}) {
        SCOPED_TRACE(closed);
        std::string cmd = "timeout 20 " + quote(ZORVCAP_EXE) + " capture " + quote(kExample) + " -n 3 --verbose -o " +
                          quote(prefix) + closed;
        int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
        const auto m = nlohmann::json::parse(readFile(prefix + "manifest.json"));
        EXPECT_EQ(m["frames_stored"], 3);
        EXPECT_EQ(m["frames"].size(), 3u);
    }
    EXPECT_NE(readFile(progress).find("frame 3/3 f_000002.raw stored"), std::string::npos) << readFile(progress);
}

// A write to a full standard output fails the command.
TEST(ZorvcapCli, FullStandardOutputFailsTheCommand) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(4 * 2 * 2, '\0'));
    const std::vector<std::string> runs[] = {
        {"list"},
        {"--help"},
        {"-V"},
        {"reg", "read", "-s", kExample, "0x6a", "0x1000"},
        {"reg", "dump", "-s", kExample, "0x6a", "0x1000", "0x1002"},
        {"current"},
        {"info", kExample},
        {"check", kExample},
        {"preview", raw, "--width", "4", "--height", "2", "-o", dir.file("p.png")},
        {"capture", kExample, "-o", dir.file("c_")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        Result r = zorvcap(args, "", "/dev/full");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("zorvcap: error: cannot write to standard output"), std::string::npos) << r.err;
        // Commands that flush as they go lose the reason to their own flush.
        if (args[0] != "capture" && args[0] != "check" && args[0] != "info") {
            EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
        }
    }
    // A full standard error cannot be told, but it still fails the command.
    std::string cmd = quote(ZORVCAP_EXE) + " reg read --verbose -s " + quote(kExample) + " 0x6a 0x1000 >" +
                      quote(dir.file("out")) + " 2>/dev/full";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3) << rc;
}

// The completion script, sourced in bash, completes what the tool takes.
TEST(ZorvcapCli, BashCompletion) {
    if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "no bash";
    TempDir dir;
    dir.write("settings.ini", "");
    dir.write("sensor.raw", "");
    auto complete = [&](const std::string& line) {
        std::string script = "cd " + quote(dir.path().string()) + " && source " + quote(ZORVCAP_COMPLETION) +
                             " && COMP_WORDS=(" + quote(ZORVCAP_EXE) + " " + line + ") && COMP_CWORD=$((${#COMP_WORDS[@]}" +
                             (line.empty() || line.back() == ' ' ? "" : " - 1") + ")) && _zorvcap && " +
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort >" + quote(dir.file("out"));
        if (!line.empty() && line.back() == ' ') script.replace(script.find(") && COMP_CWORD"), 0, " ''");
        std::string cmd = "bash -c " + quote(script);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << line;
        return readFile(dir.file("out"));
    };
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"", "capture\ncharacterize\ncheck\nconvert\ncurrent\ninfo\nlist\npreview\nreg\nresults\nstation\ntest\nview\n"},
        {"c", "capture\ncharacterize\ncheck\nconvert\ncurrent\n"},
        {"characterize --dark", "--dark-command\n"},
        {"reg ", "dump\nread\nwrite\n"},
        {"reg -b 1 w", "write\n"},
        {"reg write --f", "--file\n"},
        {"reg write -f set", "settings.ini\n"},
        {"capture --ba", "--bayer\n"},
        {"current --v", "--verbose\n--version\n"},
        {"preview s", "sensor.raw\nsettings.ini\n"},
        {"preview sensor.raw --manifest se", "sensor.raw\nsettings.ini\n"},
        {"list --j", "--json\n"},
        {"view --no", "--no-browser\n"},
        {"results ", "export\ngrr\nsync\n"},
        {"results --h", "--help\n--html\n"},
        {"results --html s", "sensor.raw\nsettings.ini\n"},
        {"results sync --s", "--spool\n--station-config\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.line + "'");
        EXPECT_EQ(complete(c.line), c.expected);
    }
}

#ifdef ZORVCAP_MAN_PAGE
// The man page holds every command's help.
TEST(ZorvcapCli, ManPageHasEveryCommand) {
    std::string page = readFile(ZORVCAP_MAN_PAGE);
    for (const char* cmd : {"list", "capture", "reg read", "reg dump", "reg write", "current", "info", "check",
                            "preview", "convert", "results", "results sync", "characterize"}) {
        SCOPED_TRACE(cmd);
        EXPECT_NE(page.find(std::string(".SS zorvcap ") + cmd + "\n"), std::string::npos);
        EXPECT_NE(page.find(std::string("Usage: zorvcap ") + cmd + " [OPTIONS]"), std::string::npos);
    }
    EXPECT_NE(page.find("a16d16"), std::string::npos);
}
#endif

TEST(ZorvcapCli, InfoAndCheckAsJson) {
    Result info = zorvcap({"info", "--json", kExample});
    ASSERT_EQ(info.status, 0) << info.err;
    auto i = nlohmann::json::parse(info.out);
    EXPECT_EQ(i["keys"][1]["name"], "width");
    EXPECT_EQ(i["keys"][1]["value"], 1920);
    EXPECT_EQ(i["keys"][1]["from_file"], true);
    EXPECT_EQ(i["lists"][0]["header"], "[ParaList]");
    EXPECT_EQ(i["lists"][0]["count"], exampleMain().count);
    EXPECT_EQ(i["errors"], 0);
    const std::string file = std::string(ZORV_EXAMPLES_DIR) + "/broken/hand-edited.ini";
    Result check = zorvcap({"check", "--json", file});
    EXPECT_EQ(check.status, 1) << check.err;
    auto c = nlohmann::json::parse(check.out);
    // The same counts as the text report.
    Result text = zorvcap({"check", file});
    const std::string counts = std::to_string(c["errors"].get<int>()) + " error(s), " +
                               std::to_string(c["warnings"].get<int>()) + " warning(s)\n";
    EXPECT_NE(text.out.find(file + ": " + counts), std::string::npos) << text.out;
    EXPECT_EQ(c["findings"].size(), static_cast<std::size_t>(std::count(text.out.begin(), text.out.end(), '\n') - 1));
    bool found = false;
    for (const auto& f : c["findings"])
        found = found || (f["line"] == 6 && f["severity"] == "warning" &&
                          f["message"].get<std::string>().find("unknown key 'heigth'") != std::string::npos);
    EXPECT_TRUE(found) << check.out;
}

#ifdef ZORV_STANDIN_DIR
// Another board library in the simulated one's place: list says so, and
// codes go without the simulator's texts.
TEST(ZorvcapCli, ListTellsAnotherBoardLibrary) {
    const std::string env = "LD_LIBRARY_PATH=" + quote(ZORV_STANDIN_DIR);
    Result r = zorvcap({"list"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("0  StandIn-beside\nboard library: not the simulated one, version unknown (", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(ZORV_STANDIN_DIR), std::string::npos) << r.out;
    Result j = zorvcap({"list", "--json"}, env);
    auto m = nlohmann::json::parse(j.out);
    EXPECT_EQ(m["board_library"]["simulated"], false);
    EXPECT_TRUE(m["board_library"]["version"].is_null());
    Result v = zorvcap({"list", "--verbose"}, env);
    EXPECT_NE(v.err.find("note: this board library keeps no call trace"), std::string::npos) << v.err;
    Result reg = zorvcap({"reg", "read", "0x6a", "0x1000"}, env);
    EXPECT_EQ(reg.status, 4) << reg.err;
    EXPECT_NE(reg.err.find("board StandIn-beside could not be opened (the board library answered 1)"), std::string::npos)
        << reg.err;
}
#endif

// An output that is a pipe or a device is refused: writing there would block,
// and the failed write's clean-up or the final rename would take the node away.
TEST(ZorvcapCli, OutputsThatAreNoFilesAreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    std::string raw = dir.write("frame.raw", std::string(4 * 2 * 2, '\x01'));
    std::vector<std::string> specials = {dir.file("fifo")};
    ASSERT_EQ(mkfifo(specials[0].c_str(), 0600), 0);
    if (geteuid() == 0) {  // a device of its own, never the system's
        specials.push_back(dir.file("full"));
        ASSERT_EQ(mknod(specials[1].c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    }
    for (const auto& special : specials) {
        const std::vector<std::string> runs[] = {
            {"preview", raw, "--width", "4", "--height", "2", "-o", special},
            {"convert", raw, "--width", "4", "--height", "2", "--dng", "-o", special},
            {"characterize", "--from", dir.path().string(), "--report", special},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args[0] + " -o " + special);
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("is a device, pipe or socket"), std::string::npos) << r.err;
            struct stat st {};
            ASSERT_EQ(lstat(special.c_str(), &st), 0) << "the node was removed";
            EXPECT_FALSE(S_ISREG(st.st_mode)) << "the node was replaced by a file";
        }
    }
}

#ifdef ZORV_RESULTS_DRIVER
// The results command over a database the driver fills: 40 runs of 10
// measurements, the last ones failing now and then (limits 0..10).
class ZorvcapCliResults : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.file("results.db");
        ASSERT_EQ(driver("write " + quote(db) + " " + quote(dir.file("spool")) + " 40 7 10"), 0);
    }
    static int driver(const std::string& args) {
        int rc = std::system((quote(ZORV_RESULTS_DRIVER) + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1000 + rc;
    }
    nlohmann::json report(std::vector<std::string> args) {
        args.insert(args.begin(), {"results", "--results", db, "--json"});
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    TempDir dir;
    std::string db;
};

TEST_F(ZorvcapCliResults, ReportsYieldParetoAndCapability) {
    nlohmann::json all = report({});
    EXPECT_EQ(all["runs"], 40);
    int runs = 0, failed = 0;
    for (const auto& row : all["yield"]) runs += row["runs"].get<int>(), failed += row["failed"].get<int>();
    EXPECT_EQ(runs, 40);
    ASSERT_GT(failed, 0);
    ASSERT_FALSE(all["pareto"].empty());
    int previous = 1 << 30;
    for (const auto& row : all["pareto"]) {  // most failures first
        EXPECT_LE(row["failures"].get<int>(), previous) << row;
        previous = row["failures"].get<int>();
    }
    ASSERT_EQ(all["capability"].size(), 10u);
    for (const auto& c : all["capability"]) {
        EXPECT_EQ(c["count"], 40);
        EXPECT_LE(c["cpk"].get<double>(), c["cp"].get<double>() + 1e-12) << c;
    }
    // The text report says the same.
    Result text = zorvcap({"results", "--results", db});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("40 runs\n", 0), 0u) << text.out;
    for (const char* part : {"Yield by plan", "Failures by measurement", "Capability", "Control charts"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
}

TEST_F(ZorvcapCliResults, FiltersSelectTheRuns) {
    // The driver: serial SN-(i % 50), station-(i % 4), module-quick when i % 3 == 0.
    struct Case {
        std::vector<std::string> args;
        int runs;
    } cases[] = {
        {{"--plan", "module-quick"}, 14},
        {{"--station", "station-1"}, 10},
        {{"--serial", "SN-3"}, 1},
        {{"--station", "station-1", "--plan", "module-quick"}, 3},
        {{"--since", "2999-01-01"}, 0},
        {{"--since", "2000-01-01T08:00"}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(report(c.args)["runs"], c.runs);
    }
}

TEST_F(ZorvcapCliResults, HtmlGoesToItsFile) {
    const std::string page = dir.file("report.html");
    Result r = zorvcap({"results", "--results", db, "--html", page, "--subgroup", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string html = readFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << html.substr(0, 100);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("m9"), std::string::npos);
    EXPECT_EQ(zorvcap({"results", "--results", db, "--html", page, "--json"}).status, 2);
}

// Records a broken database could not take wait in the spool; sync moves
// them in once, and keeps what is no record, naming it.
TEST_F(ZorvcapCliResults, SyncMovesTheSpoolIn) {
    const std::string spool = dir.file("waiting");
    const std::string broken = dir.write("broken.db", "not a database at all");
    ASSERT_EQ(driver("write " + quote(broken) + " " + quote(spool) + " 3 9 2"), 7);
    Result sync = zorvcap({"results", "sync", "--results", db, "--spool", spool});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find("synced 3 runs"), std::string::npos) << sync.out;
    EXPECT_EQ(report({})["runs"], 43);
    EXPECT_TRUE(std::filesystem::is_empty(spool));
    std::ofstream(spool + "/junk.json") << "{ not json";
    Result again = zorvcap({"results", "sync", "--results", db, "--spool", spool});
    EXPECT_EQ(again.status, 7) << again.err;
    EXPECT_NE(again.err.find("junk.json"), std::string::npos) << again.err;
    EXPECT_EQ(report({})["runs"], 43);
}

// A location that cannot serve: one line, status 3, no password, and a
// file that is no results database left as it was.
TEST_F(ZorvcapCliResults, UnusableLocationsAreOneLineWithoutThePassword) {
    const std::string junk = std::string("SQLite format 3") + std::string(1, '\0') + "but nothing else";
    const std::string corrupt = dir.write("corrupt.db", junk);
    const std::string locations[] = {
        "postgresql://tester:s3cret@127.0.0.1:notaport/zorv",
        "postgresql://tester@127.0.0.1/zorv?password=s3cret&port=notaport",
        corrupt,
    };
    for (const auto& location : locations) {
        SCOPED_TRACE(location);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"results", "--results", location},
                                                     {"results", "sync", "--results", location}}) {
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(readFile(corrupt), junk);
}

TEST_F(ZorvcapCliResults, StationConfigurationNamesTheDatabase) {
    const std::string config = dir.write("station.toml", "station = \"line2-4\"\nresults = \"" + db + "\"\n");
    Result r = zorvcap({"results", "--station-config", config, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["runs"], 40);
    // The per-user file, when no --station-config is given; --results wins over it.
    const std::string home = dir.file("config");
    std::filesystem::create_directories(home + "/zorv");
    std::filesystem::copy_file(config, home + "/zorv/station.toml");
    Result found = zorvcap({"results", "--json"}, "XDG_CONFIG_HOME=" + quote(home));
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(nlohmann::json::parse(found.out)["runs"], 40);
    const std::string other = dir.file("other.db");
    Result wins = zorvcap({"results", "--json", "--results", other}, "XDG_CONFIG_HOME=" + quote(home));
    ASSERT_EQ(wins.status, 0) << wins.err;
    EXPECT_EQ(nlohmann::json::parse(wins.out)["runs"], 0);
}

// A byte order mark, as Windows editors may write, is taken (as in plans).
TEST_F(ZorvcapCliResults, StationConfigurationMayBeginWithAByteOrderMark) {
    const std::string config = dir.write("station.toml", "\xEF\xBB\xBFresults = \"" + db + "\"\n");
    Result r = zorvcap({"results", "--station-config", config, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["runs"], 40);
}

TEST_F(ZorvcapCliResults, BadStationConfigurationsAreRefused) {
    std::string deepKey = "a";
    for (int i = 1; i < 300000; ++i) deepKey += ".a";
    struct Case {
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"results = \"postgresql://u:s3cret@host/db\nstation = 1\n", 2, "line 1: not valid TOML"},
        {"station = 4\n", 2, "line 1: station must be a quoted text"},
        {"station = \"a\"\nresult = \"postgresql://u:s3cret@host/db\"\n", 2, "line 2: unknown key result"},
        // toml++ recurses once per part and overflowed the stack.
        {"results = \"postgresql://u:s3cret@host/db\"\n" + deepKey + " = 1\n", 2, "line 2: a key of more than 64 parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const std::string config = dir.write("bad.toml", c.text);
        Result r = zorvcap({"results", "--station-config", config});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    Result missing = zorvcap({"results", "--station-config", dir.file("none.toml")});
    EXPECT_EQ(missing.status, 3) << missing.err;
}

// Without --results, the database is results.db in the per-user data folder.
TEST(ZorvcapCli, ResultsDefaultToThePerUserDataFolder) {
    TempDir dir;
    Result r = zorvcap({"results"}, "XDG_CONFIG_HOME=" + quote(dir.file("none")) + " XDG_DATA_HOME=" +
                                        quote(dir.path().string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("zorv/results.db")));
}
#endif
