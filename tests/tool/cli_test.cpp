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
          {"current"}, {"info"}, {"check"}, {"preview"}, {"convert"}}) {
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
                                         {"preview"}, {"convert"}}) {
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

// Files that are no regular files are refused at once as every input.
TEST(ZorvcapCli, NonRegularInputsAreRefusedWithoutBlocking) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string raw = dir.write("f.raw", std::string(32, '\0'));
    for (const std::string& special : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        const std::vector<std::string> runs[] = {
            {"info", special},
            {"check", special},
            {"capture", special, "-o", dir.file("c_")},
            {"reg", "read", "-s", special, "0x6a", "0x1000"},
            {"current", "-s", special},
            {"reg", "write", "-f", special, "0x6a"},
            {"preview", special, "--width", "4", "--height", "4"},
            {"preview", raw, "--manifest", special},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(special + " as input of " + args[0] + " " + args[1]);
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find(special + ": is a "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(", not a regular file"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Manifest values are checked as the same values given as options.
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

// A settings line longer than the memory at hand fails the library's
// readers (InitIniFile gives 0); every command that reads the file says so
// as a file it cannot read, not as an internal error.
TEST(ZorvcapCli, SettingsLineBeyondTheMemoryIsAFileNotRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    GTEST_SKIP() << "needs an address space limit the sanitizer's shadow memory leaves no room for";
#else
    TempDir dir;
    std::string ini = dir.write("long.ini", "[Sensor]\nwidth=8\nheight=8\nSlaveID=");
    fs::resize_file(ini, 400u << 20);  // one line of NULs, sparse on disk
    const std::vector<std::string> runs[] = {
        {"info", ini}, {"check", ini}, {"capture", ini}, {"reg", "read", "-s", ini, "0x6a", "0x2200"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        Result r = zorvcap(args, "ulimit -v 300000;");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("a line too long for the memory at hand"), std::string::npos) << r.err;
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
        {"", "capture\ncheck\nconvert\ncurrent\ninfo\nlist\npreview\nreg\ntest\nview\n"},
        {"c", "capture\ncheck\nconvert\ncurrent\n"},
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
                            "preview", "convert"}) {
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
