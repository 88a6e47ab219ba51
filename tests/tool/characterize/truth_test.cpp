// The whole characterization on the simulated board, against the physical
// simulator's truth: three modules of their own seeds (10-bit Bayer limited
// by its full well, 12-bit mono and 10-bit Bayer limited by the ADC), each
// measured live with its stack written, then measured again from the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <thread>

#include "characterize/characterize.h"
#include "sim/zorvsim.h"
#include "grey16.h"
#include "os/stop_signals.h"
#include "tiff_writer.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// One parameter set of the Truth suite. fullWellLimited states which limit the configuration is
// meant to reach first, and the test checks it against the simulator's truth before it relies on
// it.
struct Case {
    const char* config;
    const char* bayer;  // "": the simulator's RGGB
    bool fullWellLimited;
};

// Test names and messages show the configuration, not the record's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.config; }

std::string configPath(const char* name) { return std::string(ZORV_CHARACTERIZE_DIR) + "/configs/" + name + ".json"; }

json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// Independent spreads add as variances: 3, 4 and 12 give 13. It joins the pixel, row and column
// parts of DSNU and PRNU into the one figure that is measured.
double rss(double a, double b, double c) { return std::sqrt(a * a + b * b + c * c); }

class Truth : public ::testing::TestWithParam<Case> {
protected:
    // A fatal failure here keeps gtest from running the test body, so nothing is measured on a
    // configuration that did not load.
    void SetUp() override { ASSERT_EQ(ZorvSim_LoadConfig(configPath(GetParam().config).c_str()), 0); }
    void TearDown() override {
        ZorvSim_LoadConfig(nullptr);
        ZorvSim_Reset();
    }

    // The options come by value, so switching the progress display off does not touch the
    // caller's. The errors text is replaced on each call and holds only the latest run's messages.
    int characterize(zorvcap::CharacterizeOptions o, std::string& errors) {
        o.progress = false;
        std::ostringstream out, err;
        const int status = zorvcap::runCharacterizeCommand(o, out, err);
        errors = err.str();
        return status;
    }
};

// The tolerance scales with the truth: 200 at 0.01 allows 2 either way, and a truth of 0 asks for
// exactly 0. A figure that is null or missing fails the first check, which leaves only this
// helper, so the caller goes on to the next figure.
void expectNear(const json& channel, const char* name, double truth, double relative) {
    ASSERT_TRUE(channel[name].is_number()) << name << " is " << channel[name];
    EXPECT_NEAR(channel[name].get<double>(), truth, relative * std::abs(truth)) << name;
}

TEST_P(Truth, FiguresMatchTheModuleAndTheStackGivesThemAgain) {
    zorvtest::TempDir dir;
    const json truth = json::parse(ZorvSim_TruthJson(0));
    zorvcap::CharacterizeOptions live;
    live.settings = ZORV_CHARACTERIZE_SETTINGS;
    live.bayer = GetParam().bayer;
    // The net variance is flat at its top: finer steps keep its maximum
    // near the clip.
    live.points = 100;
    live.json = dir.file("live.json");
    live.stack = dir.file("stack");
    std::string errors;
    ASSERT_EQ(characterize(live, errors), 0) << errors;
    const json measured = readJson(live.json);
    // The unpaced sensor delivers exactly the frames grabbed.
    EXPECT_EQ(measured["conditions"]["frames_missed"], 0);
    EXPECT_EQ(measured["conditions"]["frames_missed_dark"], 0);

    // Output DN per electron: the module's own factor times its analog gain, so 0.1 DN per
    // electron at a gain of 2 is compared as 0.2.
    const double k = truth["k_dn_per_e"].get<double>() * truth["analog_gain"].get<double>();
    const int bits = truth["adc_bits"].get<int>();
    // The electrons that fill the ADC range above the black level. With 10 bits, black at 64 and k
    // of 0.1 this is (1023 - 64) / 0.1 = 9590.
    const double adcClip = ((1 << bits) - 1 - truth["black_level_dn"].get<double>()) / k;
    const double fullWell = truth["full_well_e"].get<double>();
    // Guards the configurations themselves: if an edit swapped the limiting side, the saturation
    // check below would no longer test the case its parameters name.
    ASSERT_EQ(fullWell < adcClip, GetParam().fullWellLimited) << "the configuration saturates the other way";
    // Whichever limit comes first ends the linear range, so the smaller one is the expected
    // saturation capacity.
    const double capacity = std::min(fullWell, adcClip);
    const bool mono = std::string(GetParam().bayer) == "mono";
    // A mono module reports a single channel, a Bayer module one for each of its four colour
    // positions.
    ASSERT_EQ(measured["channels"].size(), mono ? 1u : 4u);
    for (const auto& [name, channel] : measured["channels"].items()) {
        SCOPED_TRACE(name);
        expectNear(channel, "K", k, 0.01);
        // The truth lists quantum efficiency by colour channel and has no "mono" entry to look up,
        // so a mono module is compared with the Gr value.
        expectNear(channel, "eta", truth["qe"][mono ? "Gr" : name].get<double>(), 0.01);
        expectNear(channel, "sigma_d_e", truth["read_noise_e"].get<double>(), 0.01);
        expectNear(channel, "dark_current_mean_e_per_s", truth["dark_current_now_e_per_s"].get<double>(), 0.01);
        expectNear(channel, "dsnu_e", rss(truth["dsnu_pixel_e"], truth["dsnu_row_e"], truth["dsnu_col_e"]), 0.01);
        expectNear(channel, "prnu_percent",
                   rss(truth["prnu_pixel_percent"], truth["prnu_row_percent"], truth["prnu_col_percent"]), 0.01);
        // Saturation gets 5 percent where the other figures get 1, since it is located on the
        // discrete steps of the sweep.
        expectNear(channel, "mu_e_sat", capacity, 0.05);
    }

    zorvcap::CharacterizeOptions again;
    // No settings are given this time: the stack alone is the source of the second result.
    again.from = live.stack;
    again.json = dir.file("from.json");
    ASSERT_EQ(characterize(again, errors), 0) << errors;
    const json fromStack = readJson(again.json);
    // Walks whatever figures the live run wrote, so a new numeric figure is covered without a
    // change here. Entries that are not numbers, such as null, are passed over.
    for (const auto& [name, channel] : measured["channels"].items())
        for (const auto& [figure, value] : channel.items())
            if (value.is_number()) {
                const double v = value.get<double>();
                // Both runs compute from the same images, so only rounding may differ: a K of 0.2
                // may move by 2e-13, and a figure of 0 must come back as 0.
                EXPECT_NEAR(fromStack["channels"][name][figure].get<double>(), v, 1e-12 * std::abs(v))
                    << name << "." << figure;
            }
}

// A stack of TIFF images (as other writers make them, big-endian here)
// gives the figures its PNG images gave.
TEST(FromStack, TiffImagesGiveThePngFigures) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("mono12-adc").c_str()), 0);
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions live;
    live.settings = ZORV_CHARACTERIZE_SETTINGS;
    live.bayer = "mono";
    live.points = 12;
    live.spatial = 4;
    live.stack = dir.file("stack");
    live.json = dir.file("png.json");
    live.progress = false;
    std::ostringstream out, err;
    ASSERT_EQ(zorvcap::runCharacterizeCommand(live, out, err), 0) << err.str();
    // Every image as TIFF, the descriptor naming them.
    const std::filesystem::path stack = live.stack;
    std::string descriptor = zorvtest::readFile((stack / "EMVA1288descriptor.txt").string());
    // Files are added and removed while the folder is being walked, and the standard leaves open
    // whether the walk sees them. The extension test makes either outcome harmless, as a new .tif
    // is skipped.
    for (const auto& e : std::filesystem::directory_iterator(stack)) {
        if (e.path().extension() != ".png") continue;
        // Decoded back to plain samples, so the TIFF holds the very values the PNG held.
        const zorvcap::Grey16 g = zorvcap::readGrey16(e.path().string());
        // The stream is a temporary and closes at the end of the statement, so the TIFF is
        // complete before its PNG is removed.
        std::ofstream(std::filesystem::path(e.path()).replace_extension(".tif"), std::ios::binary)
            << zorvtest::tiff(g.samples, g.width, g.height, false);
        // With the PNG gone, the second run can get its samples only from the TIFF.
        std::filesystem::remove(e.path());
    }
    // The search resumes at the place just changed. ".tif" does not contain ".png", so each pass
    // finds a later name and the loop ends at npos.
    for (std::size_t at = descriptor.find(".png"); at != std::string::npos; at = descriptor.find(".png", at))
        descriptor.replace(at, 4, ".tif");
    std::ofstream(stack / "EMVA1288descriptor.txt", std::ios::binary) << descriptor;
    zorvcap::CharacterizeOptions again;
    again.from = live.stack;
    again.json = dir.file("tif.json");
    ASSERT_EQ(zorvcap::runCharacterizeCommand(again, out, err), 0) << err.str();
    const json png = readJson(live.json)["channels"]["mono"], tif = readJson(again.json)["channels"]["mono"];
    // Exact equality, unlike the tolerance in the Truth test: equal samples must give equal
    // figures whatever file format carried them.
    for (const char* figure : {"K", "eta", "sigma_d_e", "dark_current_mean_e_per_s", "dsnu_e", "prnu_percent", "mu_e_sat"})
        EXPECT_EQ(tif[figure], png[figure]) << figure;
    ZorvSim_LoadConfig(nullptr);
    ZorvSim_Reset();
}

// Hand-made stack files: a descriptor of ten images (a temporal pair of
// each kind, spatial stacks of three), and image files of any content.
const char* const kTenImages =
    "b 1 2\ni 0.png\ni 1.png\nd 1\ni 2.png\ni 3.png\nb 5 9\ni 4.png\ni 5.png\ni 6.png\n"
    "d 5\ni 7.png\ni 8.png\ni 9.png\n";

// The descriptor's size line n is passed as text, apart from the real width, height and level of
// the images. That lets a case state one thing in the descriptor and store another in the files.
void writeChannel(const std::filesystem::path& folder, const std::string& n, int width, int height,
                  std::uint16_t level = 100) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "EMVA1288descriptor.txt") << n << "\n" << kTenImages;
    const std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), level);
    for (int i = 0; i < 10; ++i)
        zorvcap::writeGrey16Png((folder / (std::to_string(i) + ".png")).string(), samples.data(), width, height);
}

// The CRC-32 that PNG chunks carry, worked bit by bit. 0u - (c & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch. The usual check text
// "123456789" gives cbf43926.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Each cast keeps the low 8 bits of its shift: 13 becomes 00 00 00 0d. The braces build the string
// from four characters, so zero bytes stay in it.
std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A 16-bit grey PNG's signature and header only, of any size.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    // The five bytes after the size are bit depth 16, colour type 0 (grey) and zeros for
    // compression, filter and interlace. Their length is given because the literal would otherwise
    // end at its first zero.
    const std::string chunk = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x10\0\0\0\0", 5);
    // The chunk length counts the 13 data bytes only, while the CRC also covers the four letters
    // of the type. Both must be right for a reader to get as far as the size.
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + chunk + bigEndian(crc32(chunk));
}

// An 8-bit grey baseline TIFF, one strip.
std::string tiff8(int width, int height, unsigned char level) {
    // Little-endian mark, the number 42 (the '*') and the directory's offset 8; the explicit
    // length keeps the zero bytes.
    std::string t("II*\0\x08\0\0\0", 8);
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // Eight entries put the pixels at 8 + 2 + 96 + 4 = 110, the offset that tag 273 gives.
    const std::uint32_t entries = 8, data = 8 + 2 + 12 * entries + 4;
    put(entries, 2);
    const std::uint32_t tags[8][2] = {{256, static_cast<std::uint32_t>(width)}, {257, static_cast<std::uint32_t>(height)},
                                      {258, 8}, {259, 1}, {262, 1}, {273, data}, {277, 1},
                                      {279, static_cast<std::uint32_t>(width * height)}};
    for (const auto& tag : tags) {
        put(tag[0], 2);
        put(4, 2);  // LONG
        put(1, 4);
        put(tag[1], 4);
    }
    put(0, 4);
    t += std::string(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), static_cast<char>(level));
    return t;
}

// Stacks that break what one sensor's stack is: each refused, status 3,
// naming the file, before a figure is computed or an image decoded whole.
TEST(FromStack, HostileStacksAreRefusedWithTheFileNamed) {
    namespace fs = std::filesystem;
    zorvtest::TempDir dir;
    // One broken stack: make builds it in the given folder and returns the path the error has to
    // begin with. The lambdas capture nothing, which is what lets them convert to this function
    // pointer.
    struct Hostile {
        const char* what;
        std::string (*make)(const fs::path& folder);  // the file to be named
        const char* message;
    };
    const Hostile cases[] = {
        {"channels of different sizes", [](const fs::path& f) {
             // Three channels agree and only B differs, so the error has to name B's descriptor
             // and quote R as the reference.
             for (const char* c : {"R", "Gr", "Gb"}) writeChannel(f / c, "n 10 8 6", 8, 6);
             writeChannel(f / "B", "n 10 4 4", 4, 4);
             return (f / "B" / "EMVA1288descriptor.txt").string();
         }, "10 bits, 4 x 4, where R/ has 10 bits, 8 x 6"},
        {"channels of different depths", [](const fs::path& f) {
             for (const char* c : {"R", "Gr", "B"}) writeChannel(f / c, "n 10 8 6", 8, 6);
             writeChannel(f / "Gb", "n 12 8 6", 8, 6);
             return (f / "Gb" / "EMVA1288descriptor.txt").string();
         }, "12 bits"},
        {"8-bit images in a 10-bit stack", [](const fs::path& f) {
             writeChannel(f, "n 10 4 4", 4, 4);
             // A TIFF under a .png name. The expected message speaks of its 8-bit samples, so the
             // format has to be recognised from the content. Level 50 fits 10 bits, which leaves
             // the depth as the only thing wrong.
             std::ofstream(f / "2.png", std::ios::binary) << tiff8(4, 4, 50);
             return (f / "2.png").string();
         }, "8-bit samples in the descriptor's 10-bit stack"},
        {"a value above 2^bits", [](const fs::path& f) {
             // 1024 is 2^10, one past the largest 10-bit value. All ten images hold it, yet the
             // error is expected for 2.png, the first one under "d 1", and not for 0.png.
             writeChannel(f, "n 10 4 4", 4, 4, 1024);
             return (f / "2.png").string();
         }, "1024 at (0, 0) is beyond the descriptor's 10-bit range 0 to 1023"},
        {"64 bits", [](const fs::path& f) {
             writeChannel(f, "n 64 4 4", 4, 4);
             return (f / "EMVA1288descriptor.txt").string();
         }, "bit depth 64"},
        {"a header of 1e6 x 1e6", [](const fs::path& f) {
             writeChannel(f, "n 10 4 4", 4, 4);
             // No pixel data follows the header, so the refusal has to come from the sizes alone.
             // Samples for 1e12 pixels would need 2 TB.
             std::ofstream(f / "2.png", std::ios::binary) << pngHeader(1000000, 1000000);
             return (f / "2.png").string();
         }, "1000000 x 1000000, the descriptor says 4 x 4"},
        {"a header of 30000 x 30000", [](const fs::path& f) {
             writeChannel(f, "n 10 4 4", 4, 4);
             std::ofstream(f / "2.png", std::ios::binary) << pngHeader(30000, 30000);
             return (f / "2.png").string();
         }, "30000 x 30000, the descriptor says 4 x 4"},
        {"a descriptor of 1e6 x 1e6", [](const fs::path& f) {
             // Here the images are ordinary and the descriptor is the one that claims too much, so
             // the descriptor is named.
             writeChannel(f, "n 10 1000000 1000000", 4, 4);
             return (f / "EMVA1288descriptor.txt").string();
         }, "more than 16384 on a side"},
        {"a folder as descriptor", [](const fs::path& f) {
             // Creates the stack folder too, as a parent of the folder that takes the descriptor's
             // place.
             fs::create_directories(f / "EMVA1288descriptor.txt");
             return (f / "EMVA1288descriptor.txt").string();
         }, "is a folder, not a file"},
        {"a folder as image", [](const fs::path& f) {
             writeChannel(f, "n 10 4 4", 4, 4);
             // The image file has to go first, since a directory cannot be created where a regular
             // file stands.
             fs::remove(f / "5.png");
             fs::create_directories(f / "5.png");
             return (f / "5.png").string();
         }, "is a folder, not a file"},
    };
    int n = 0;
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no stack picks up images left by the one before.
        const fs::path folder = dir.path() / ("stack" + std::to_string(n++));
        const std::string named = c.make(folder);
        zorvcap::CharacterizeOptions o;
        o.from = folder.string();
        o.json = dir.file("out.json");
        o.progress = false;
        std::ostringstream out, err;
        EXPECT_EQ(zorvcap::runCharacterizeCommand(o, out, err), 3) << err.str();
        EXPECT_NE(err.str().find(named + ": "), std::string::npos) << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // Every case shares this output path, so a file written by any of them would show here.
        EXPECT_FALSE(fs::exists(o.json));
    }
}

// Ctrl-C in the middle of the sweep: the camera is off, the light given
// back, and neither the JSON file nor the stack (nor its hidden folder) is
// left behind.
TEST(Stop, EndsCleanlyWithNothingWritten) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("bayer10-full-well").c_str()), 0);
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions o;
    o.settings = ZORV_CHARACTERIZE_SETTINGS;
    o.json = dir.file("live.json");
    o.stack = dir.file("stack");
    o.progress = false;
    // Stops once the first frames are being stored.
    std::thread stopper([&] {
        for (int i = 0; i < 20000; ++i) {
            // Recursive, as the frames are first stored in a folder below the temporary one.
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
                if (e.path().extension() == ".png") {
                    zorvcap::StopSignals::raiseForTest(SIGINT);
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::ostringstream out, err;
    const int status = zorvcap::runCharacterizeCommand(o, out, err);
    // Joined before anything is checked: the thread reads dir, and destroying a std::thread that
    // is still joinable ends the process.
    stopper.join();
    // The shell's convention for a program ended by a signal: 128 plus SIGINT's 2.
    EXPECT_EQ(status, 130) << err.str();
    EXPECT_NE(err.str().find("nothing written"), std::string::npos) << err.str();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(ZorvSim_StreamBlocker(0), ZORVSIM_E_NO_POWER);
    ZorvSimLight light{};
    // light starts out zeroed, so the call has to succeed before a cap of 0 means anything.
    ASSERT_EQ(ZorvSim_GetLight(0, &light), 0);
    EXPECT_EQ(light.cap, 0);
    ZorvSim_LoadConfig(nullptr);
    ZorvSim_Reset();
}

// What a run refuses, before or during the measurement, with its status
// and no file left behind.
TEST(Refused, BadOptionsAndFailedBenchSteps) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("bayer10-full-well").c_str()), 0);
    zorvtest::TempDir dir;
    std::filesystem::create_directory(dir.path() / "full");
    // One file makes the folder "full" serve two purposes: a stack target that is not empty, and a
    // --from folder without a descriptor.
    std::ofstream(dir.file("full/x")) << "x";
    // change edits options that are otherwise complete, so each case shows the effect of its own
    // edit. In this table wrong options and the failing command give status 2, and unusable
    // folders give 3.
    struct Refusal {
        const char* what;
        void (*change)(zorvcap::CharacterizeOptions&, const zorvtest::TempDir&);
        int status;
        const char* message;
    };
    const Refusal cases[] = {
        {"neither settings nor a stack", [](auto& o, auto&) { o.settings.clear(); }, 2, "either SETTINGS"},
        {"too few points", [](auto& o, auto&) { o.points = 2; }, 2, "--points"},
        {"a stack of --from", [](auto& o, auto& d) { o.settings.clear(); o.from = d.file("full"); o.stack = d.file("s"); }, 2, "--stack"},
        {"no such stack", [](auto& o, auto& d) { o.settings.clear(); o.from = d.file("none"); }, 3, "not a folder"},
        {"a folder without a descriptor", [](auto& o, auto& d) { o.settings.clear(); o.from = d.file("full"); }, 3, "EMVA1288descriptor.txt"},
        {"irradiance without wavelength", [](auto& o, auto&) { o.irradiance = 0.1; }, 2, "--wavelength"},
        {"a stack folder in use", [](auto& o, auto& d) { o.stack = d.file("full"); }, 3, "not an empty folder"},
        {"a dark command that fails", [](auto& o, auto&) {
             // Irradiance and wavelength are both given, so the options pass the check of the
             // earlier case and the run gets as far as the dark command. The command "false" does
             // nothing but exit with a failure.
             o.irradiance = 0.189;
             o.wavelength = 525;
             o.darkCommand = "false";
         }, 2, "--dark-command"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        zorvcap::CharacterizeOptions o;
        o.settings = ZORV_CHARACTERIZE_SETTINGS;
        o.points = 10;
        o.spatial = 3;
        o.json = dir.file("out.json");
        o.progress = false;
        // Applied after the common values, so that an edit such as points = 2 is not overwritten.
        c.change(o, dir);
        std::ostringstream out, err;
        EXPECT_EQ(zorvcap::runCharacterizeCommand(o, out, err), c.status) << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_FALSE(std::filesystem::exists(o.json));
        // Holds for the refused options as well as for the run that had already begun: the camera
        // must end without power.
        EXPECT_EQ(ZorvSim_StreamBlocker(0), ZORVSIM_E_NO_POWER);
    }
    ZorvSim_LoadConfig(nullptr);
    ZorvSim_Reset();
}

INSTANTIATE_TEST_SUITE_P(Modules, Truth,
                         ::testing::Values(Case{"bayer10-full-well", "", true}, Case{"mono12-adc", "mono", false},
                                           Case{"bayer10-adc", "", false}),
                         [](const auto& param) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so "mono12-adc" runs as mono12_adc.
                             std::string n = param.param.config;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
