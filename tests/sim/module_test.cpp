// The simulated module's controls and truth: registers, light, exposure,
// the example configurations, and frames that are the same bytes on every
// platform.
#include <cmath>
#include <set>

#include "sim/physics_bench.h"

using namespace zorvtest;

namespace {

class ModuleTest : public SimTest {};

// Every part of the model at once: chart, PSF, shading, blemish, defects,
// nonlinearity, dark current and fixed patterns.
constexpr const char* kEverything = R"({"scene": "slanted_edge", "seed": 77, "nonlinearity": 0.05,
    "light": {"irradiance_w_per_m2": 0.03, "wavelength_nm": 600},
    "defect_counts": {"hot": 3, "dead": 2, "stuck": 2, "cluster": 1},
    "shading": {"center_x": 30, "center_y": 20, "corner_falloff": 0.25},
    "blemishes": [{"x": 40, "y": 30, "diameter_px": 9, "depth": 0.3}],
    "chart": {"square_px": 16, "angle_deg": 5}, "dark_current_e_per_s": 3000})";

// Reads the 16 registers from 0x1010 to 0x101F, one character each. Zeros and refused reads, which
// give -1, are left out, so a serial shorter than 16 characters comes back without padding.
std::string serialOf(void* client) {
    std::string s;
    for (int a = 0x1010; a < 0x1020; ++a) {
        int c = readRegister(client, a);
        if (c > 0) s += static_cast<char>(c);
    }
    return s;
}

// The hash covers the fourth frame of a fresh board. It changes with anything that alters a pixel,
// be it the module text above, the model's arithmetic or its random draws.
TEST_F(ModuleTest, SameFrameGivesTheSameBytesOnEveryPlatform) {
    PhysicsBoard board(64, 48, kEverything);
    std::vector<Frame> frames = board.grab(4);
    // Computed once; the Linux and the Windows builds must both give it.
    EXPECT_EQ(frameHash(frames[3]), 0x36b4015c38dcc749ull);
    EXPECT_NE(frames[2], frames[3]) << "frames differ by their noise";
}

// Means of a few electrons, whose counts come by inversion: lit for two
// lines (each pixel its own mean) and capped (all share the dark mean).
TEST_F(ModuleTest, SmallMeansGiveTheSameBytesOnEveryPlatform) {
    PhysicsBoard board(64, 48, kEverything);
    board.setExposureLines(2);
    EXPECT_EQ(frameHash(board.grab(2)[1]), 0x0f85ca9d7efb29f4ull) << "lit";
    // The irradiance stays the same and only the cap is put on.
    board.setLight(0.03, true);
    EXPECT_EQ(frameHash(board.grab(2)[1]), 0x5571cec0272f28adull) << "capped";
}

TEST_F(ModuleTest, FrameIsAFunctionOfSeedCounterRegistersAndLight) {
    PhysicsBoard board(64, 48, kEverything);
    std::vector<Frame> first = board.grab(3);
    board.setRegister(0x2000, 0);   // restarts the counter at 0
    board.setRegister(0x2000, 1);
    // With the counter restarted and nothing else changed, all three frames must repeat bit for
    // bit, noise included.
    EXPECT_EQ(board.grab(3), first);
    board.setRegister(0x2000, 0);
    board.setRegister(0x2000, 1);
    board.setLight(0.031);
    EXPECT_NE(board.grab(), first[0]) << "the light changes the next frame";
    // The light goes back first, so that the gain is what differs in the next comparison.
    board.setLight(0.03);
    board.setRegister(0x3002, 0x11);
    // One frame has been grabbed since the restart, so the match would be first[1]. Against
    // first[0] the counter alone would make a difference and the check would say nothing about the
    // gain.
    EXPECT_NE(board.grab(), first[1]) << "the gain changes the next frame";
    ASSERT_EQ(ZorvSim_SetModuleJson(0, R"({"seed": 78})"), 0);
    board.setRegister(0x3002, 0x10);
    // Gain, light and counter are all back where they were for first[0], so the difference has to
    // come from the module.
    board.setRegister(0x2000, 0);
    board.setRegister(0x2000, 1);
    EXPECT_NE(board.grab(), first[0]) << "another module, another frame";
}

// Exposure time is lines times line length over the pixel rate: 1000 * 2200 / 74.25e6 is about
// 29.6 ms. The third case has half the lines at twice the length and so gives the same time.
TEST_F(ModuleTest, ExposureComesFromTheExposureRegisterAndTheLineTime) {
    PhysicsBoard board(64, 48, "{}");
    const struct {
        unsigned exposure, lineLength;
    } cases[] = {{1000, 2200}, {1, 2200}, {500, 4400}};
    for (const auto& c : cases) {
        board.setExposureLines(c.exposure);
        // Mode 2 writes both bytes of the line length in one go, as 4400 = 0x1130 needs two
        // registers.
        EXPECT_EQ(writeRegister(board.client, 0x2204, static_cast<int>(c.lineLength), 2), 0);
        double expected = c.exposure * c.lineLength / 74.25e6;
        EXPECT_NEAR(ZorvSim_ExposureSeconds(0), expected, expected * 1e-12);
        EXPECT_NEAR(board.truth()["exposure_s"].get<double>(), expected, expected * 1e-12);
    }
    // The registers still hold the last case, 500 lines of 4400. The bench's clock of 240 is
    // halved, so the pixel rate falls to 37.125e6 and the time doubles to about 59.3 ms.
    EXPECT_EQ(setClock(board.client, 120), 0);   // half the master clock: twice the line time
    EXPECT_NEAR(ZorvSim_ExposureSeconds(0), 500 * 4400 / 37.125e6, 1e-12);
}

TEST_F(ModuleTest, FocusAndSerialRegisters) {
    PhysicsBoard board(64, 48, R"({"serial": "ZM-TEST-42", "psf": {"focus_best_code": 400}})");
    EXPECT_EQ(readRegister(board.client, 0x3020, 2), 400) << "the lens starts at its best focus";
    EXPECT_EQ(writeRegister(board.client, 0x3020, 700, 2), 0);
    EXPECT_EQ(board.truth()["focus_code"], 700);
    // The lens is 700 - 400 = 300 codes from best focus, which adds 1.2 to the sharpest width of
    // 1.0 as a root of squares: about 1.562. The point is the centre of the 64 x 48 frame.
    EXPECT_NEAR(ZorvSim_PsfSigma(0, 31.5, 23.5), std::hypot(1.0, 0.004 * 300), 1e-3);
    EXPECT_EQ(serialOf(board.client), "ZM-TEST-42");
    EXPECT_EQ(writeRegister(board.client, 0x1010, 0x41), ZORVSIM_E_I2C_READ_ONLY);
}

TEST_F(ModuleTest, LightAndTemperatureControlsRefuseWhatCannotBe) {
    ZorvSimLight good{0.1, 525, 0}, out{};
    EXPECT_EQ(ZorvSim_SetLight(0, &good), 0);
    EXPECT_EQ(ZorvSim_GetLight(0, &out), 0);
    EXPECT_EQ(out.irradiance_w_per_m2, 0.1);
    // A negative irradiance, a wavelength of 100 nm, and a NaN in either field. The last row has
    // the cap on, which does not excuse a bad wavelength.
    const ZorvSimLight bad[] = {{-1, 525, 0}, {0.1, 100, 0}, {NAN, 525, 0}, {0.1, NAN, 1}};
    for (const ZorvSimLight& l : bad) EXPECT_EQ(ZorvSim_SetLight(0, &l), ZORVSIM_E_ARGUMENT) << l.irradiance_w_per_m2;
    EXPECT_EQ(ZorvSim_SetLight(0, nullptr), ZORVSIM_E_ARGUMENT);
    EXPECT_EQ(ZorvSim_SetLight(9, &good), ZORVSIM_E_ARGUMENT);
    // Board -1 stands for later boards in the sensor limits, but it is no board for the light.
    EXPECT_EQ(ZorvSim_GetLight(-1, &out), ZORVSIM_E_ARGUMENT);
    EXPECT_EQ(ZorvSim_SetTemperature(0, 200), ZORVSIM_E_ARGUMENT);
    EXPECT_EQ(ZorvSim_SetTemperature(0, NAN), ZORVSIM_E_ARGUMENT);
    // This call returns text, so an unknown board gives null instead of an error code.
    EXPECT_EQ(ZorvSim_TruthJson(5), nullptr);
    EXPECT_EQ(ZorvSim_SetModuleJson(0, R"({"k_dn_per_e": -1})"), ZORVSIM_E_CONFIG);
    // The error text has to name the setting that was refused, with its section.
    EXPECT_NE(std::string(ZorvSim_ConfigError()).find("module.k_dn_per_e"), std::string::npos);
    EXPECT_EQ(ZorvSim_SetModuleJson(0, R"({"read_noise": 2})"), ZORVSIM_E_CONFIG);
    EXPECT_NE(std::string(ZorvSim_ConfigError()).find("read_noise"), std::string::npos);
}

TEST_F(ModuleTest, TruthReportsTheLightAsPhotonsAndElectrons) {
    PhysicsBoard board(64, 48, R"({"pixel_area_um2": 4.0, "qe": {"R": 0.5, "Gr": 0.6, "Gb": 0.6, "B": 0.3},
                                   "light": {"irradiance_w_per_m2": 0.1, "wavelength_nm": 500}})");
    nlohmann::json light = board.truth()["light"];
    // 0.1 W/m2 on 4 um2 at 500 nm: 4e-13 W over 3.9728917e-19 J a photon.
    double photons = 4e-13 / (6.62607015e-34 * 299792458.0 / 500e-9);
    EXPECT_NEAR(light["photons_per_pixel_per_s"]["Gr"].get<double>(), photons, photons * 1e-9);
    // About 1.007 million photons a second times the blue efficiency of 0.3 gives some 302,000
    // electrons.
    EXPECT_NEAR(light["electrons_per_pixel_per_s"]["B"].get<double>(), 0.3 * photons, photons * 1e-9);
    ZorvSimLight cap{0.1, 500, 1};
    ASSERT_EQ(ZorvSim_SetLight(0, &cap), 0);
    // The cap stops all photons although the irradiance is still 0.1.
    EXPECT_EQ(board.truth()["light"]["photons_per_pixel_per_s"]["R"], 0.0);
}

// An example file and the range, both ends included, in which each board's defect count must lie.
struct ExampleCase {
    const char* file;
    std::size_t minDefects, maxDefects;
};

TEST_F(ModuleTest, ExampleConfigurationsGiveFourDistinctModules) {
    const ExampleCase cases[] = {{"bench-module.json", 24, 60}, {"defective-module.json", 500, 2000}};
    for (const ExampleCase& c : cases) {
        ASSERT_EQ(ZorvSim_LoadConfig((std::string(ZORV_EXAMPLES) + "/sim/" + c.file).c_str()), 0)
            << ZorvSim_ConfigError();
        // Checked with ASSERT because the loop below parses the truth of boards 0 to 3, and a
        // board that doesn't exist gives a null pointer.
        ASSERT_EQ(ZorvSim_BoardCount(), 4);
        std::set<std::string> serials;
        std::set<std::uint32_t> seeds;
        for (int b = 0; b < 4; ++b) {
            nlohmann::json t = nlohmann::json::parse(ZorvSim_TruthJson(b));
            EXPECT_TRUE(t["physics"].get<bool>());
            EXPECT_EQ(t["k_dn_per_e"], 0.25);
            EXPECT_GE(t["defects"].size(), c.minDefects) << c.file;
            EXPECT_LE(t["defects"].size(), c.maxDefects) << c.file;
            serials.insert(t["serial"].get<std::string>());
            seeds.insert(t["seed"].get<std::uint32_t>());
        }
        // A set drops repeats, so four entries from four boards mean that no two share a serial.
        EXPECT_EQ(serials.size(), 4u) << c.file;
        EXPECT_EQ(seeds.size(), 4u) << c.file;
    }
    // Loading null at the end keeps the last example from staying on as the configuration for
    // later tests.
    ZorvSim_LoadConfig(nullptr);
}

}  // namespace
