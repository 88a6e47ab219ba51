// Series of operating points in one run on seeded simulated modules, held
// to the simulator's truth: K against gain, the dark current's doubling
// temperature, the quantum efficiency against wavelength; and the options
// a series cannot be measured with.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "characterize/characterize.h"
#include "series.h"
#include "sim/zorvsim.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// ZORV_CHARACTERIZE_DIR is a macro the build must define as a string literal. Wrapping it in
// std::string makes each + below a string concatenation.
std::string configPath(const char* name) { return std::string(ZORV_CHARACTERIZE_DIR) + "/configs/" + name + ".json"; }

// A path that cannot be opened leaves the stream failed, and json::parse then throws on the empty
// input. A missing result therefore fails the test with an exception instead of passing as an
// empty document.
json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The simulator's calls take no handle, so a loaded configuration and any changed temperature or
// light belong to the whole process. TearDown runs even when an ASSERT ends a test early, which
// keeps one test's module from reaching the next. Each test loads its own configuration before
// calling run().
class SeriesRun : public ::testing::Test {
protected:
    void TearDown() override {
        ZorvSim_LoadConfig(nullptr);
        ZorvSim_Reset();
    }
    // A short run: few frames a stack; the series' figures need only the sweep.
    zorvcap::CharacterizeOptions options(const zorvtest::TempDir& dir) {
        // Both outputs go into the caller's temporary directory, so that TempDir has to outlive
        // the run and every later read of the files. Tests that need fewer exposures lower points
        // afterwards.
        zorvcap::CharacterizeOptions o;
        o.settings = ZORV_CHARACTERIZE_SETTINGS;
        o.points = 50;
        o.spatial = 3;
        o.json = dir.file("series.json");
        o.report = dir.file("series.html");
        o.progress = false;
        return o;
    }
    // Runs the whole command in-process and returns what it wrote to o.json, so o.json must be
    // set. The status check is an EXPECT because googletest's ASSERT macros work only in functions
    // returning void. After a failed run the read still happens, and err's text is already in the
    // failure message.
    json run(const zorvcap::CharacterizeOptions& o) {
        std::ostringstream out, err;
        EXPECT_EQ(zorvcap::runCharacterizeCommand(o, out, err), 0) << err.str();
        return readJson(o.json);
    }
};

// One module with the gain codes to step it through. Codes count sixteenths, so 16, 24 and 40
// stand for factors of 1, 1.5 and 2.5.
struct GainCase {
    const char* config;
    const char* bayer;
    std::vector<long> gains;
};

class GainSeries : public SeriesRun, public ::testing::WithParamInterface<GainCase> {};

// googletest finds this by argument-dependent lookup and prints the configuration's name for the
// parameter. Without it, the struct would be shown as raw bytes.
void PrintTo(const GainCase& c, std::ostream* os) { *os << c.config; }

TEST_P(GainSeries, KIsTheModulesTimesEachGain) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath(GetParam().config).c_str()), 0);
    // The truth is read before the run, while the module is as configured. It serves as K at
    // factor 1, from which every expected value below is scaled.
    const double k1 = json::parse(ZorvSim_TruthJson(0))["k_dn_per_e"].get<double>();
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions o = options(dir);
    o.bayer = GetParam().bayer;
    o.gains = GetParam().gains;
    const json measured = run(o);
    const json& points = measured["series"]["points"];
    // This has to be an ASSERT: the loop indexes points by the gain's position, and reading past
    // the end of a const json array is undefined.
    ASSERT_EQ(points.size(), o.gains.size());
    for (std::size_t i = 0; i < o.gains.size(); ++i) {
        // The cast keeps the fraction: code 24 gives 1.5, where integer division would give 1.
        const double factor = static_cast<double>(o.gains[i]) / 16;  // ANALOG_GAIN in 1/16 steps
        EXPECT_EQ(points[i]["gain_code"], o.gains[i]);
        EXPECT_DOUBLE_EQ(points[i]["gain_factor"].get<double>(), factor);
        for (const auto& [name, channel] : points[i]["channels"].items())
            EXPECT_NEAR(channel["K"].get<double>(), k1 * factor, 0.005 * k1 * factor) << "gain " << o.gains[i] << " " << name;
    }
    // The data sheet is the first point's; its K plot draws every point's K.
    const json& plot = measured["series"]["sheet_plots"]["series_gain_K"];
    // One plotted line for each channel. With no lines at all, the loop below would check nothing
    // and still pass.
    ASSERT_EQ(plot["series"].size(), points[0]["channels"].size());
    for (const json& line : plot["series"]) {
        const std::string channel = line["label"];
        EXPECT_EQ(measured["channels"][channel]["K"], points[0]["channels"][channel]["K"]) << channel;
        for (std::size_t i = 0; i < o.gains.size(); ++i) {
            // Exact equality is meant here and on the next line: the plot has to carry the same
            // numbers as the points, in the same order, not figures worked out again.
            EXPECT_EQ(line["x"][i], points[i]["gain_factor"]);
            EXPECT_EQ(line["y"][i], points[i]["channels"][channel]["K"]) << channel;
        }
    }
    std::ifstream page(o.report);
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    for (const char* id : {"series_gain_K", "series_gain_sigma_d", "series_gain_mu_e_sat", "series_gain_dr"})
        EXPECT_NE(html.find(std::string("data-plot=\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE(html.find("Gain series"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modules, GainSeries,
                         ::testing::Values(GainCase{"bayer10-full-well", "", {16, 32, 64}},
                                           GainCase{"mono12-adc", "mono", {16, 24, 40}}));

TEST_F(SeriesRun, DoublingTemperatureIsTheModules) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("bayer10-full-well").c_str()), 0);
    const json truth = json::parse(ZorvSim_TruthJson(0));
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions o = options(dir);
    o.points = 20;
    o.temperatures = {30, 40, 50};
    const json measured = run(o);
    // The tolerance is relative, 5 % of the module's own figure, so it follows whatever the
    // configuration sets.
    const double doubling = truth["dark_doubling_c"].get<double>();
    const json& fitted = measured["series"]["doubling_temperature_c"];
    ASSERT_EQ(fitted.size(), 4u);
    for (const auto& [name, value] : fitted.items())
        EXPECT_NEAR(value.get<double>(), doubling, 0.05 * doubling) << name;
    const json& points = measured["series"]["points"];
    for (std::size_t i = 0; i < o.temperatures.size(); ++i)
        EXPECT_EQ(points[i]["conditions"]["temperature_c"], o.temperatures[i]);
    // The die holds the last point's temperature until a reset, as a chamber would.
    EXPECT_EQ(json::parse(ZorvSim_TruthJson(0))["temperature_c"], 50);
}

#ifndef _WIN32
// A chamber's command gets the temperature as a word of its own, no shell
// between, once before each point; the data sheet says the set temperature.
TEST_F(SeriesRun, ChamberCommandGetsEachTemperature) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("bayer10-full-well").c_str()), 0);
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions o = options(dir);
    o.points = 5;
    o.temperatures = {25, 32.5};
    const std::string log = dir.file("chamber.log");
    // The single quotes keep the script as one word when the command is split. sh then takes
    // "chamber" as $0 and the appended temperature as $1. Since >> adds a line per call, the log
    // shows the number of calls, their order and the exact text of each temperature.
    o.temperatureCommand = "sh -c 'printf \"%s|%s\\n\" \"$0\" \"$1\" >> " + log + "' chamber";
    const json measured = run(o);
    EXPECT_EQ(zorvtest::readFile(log), "chamber|25\nchamber|32.5\n");
    EXPECT_EQ(measured["conditions"]["temperature_c"], 25);
    EXPECT_EQ(measured["series"]["points"][1]["conditions"]["temperature_c"], 32.5);
    // This program starts but exits with a nonzero status, which has to stop the series with
    // status 2 and a message naming the option.
    o.temperatureCommand = "false";
    std::ostringstream out, err;
    EXPECT_EQ(zorvcap::runCharacterizeCommand(o, out, err), 2);
    EXPECT_NE(err.str().find("--temperature-command"), std::string::npos) << err.str();
}
#endif

// The truth's curve, interpolated as the module's configuration is.
double curveAt(const json& curve, const std::string& channel, double nm) {
    // Walks the segments in order and uses the first whose upper end reaches nm, so the curve must
    // be sorted by rising wavelength. With points at 400 and 500 nm, 450 gives f = 0.5, the mean
    // of the two. Beyond the last point the final value holds.
    for (std::size_t k = 1; k < curve.size(); ++k) {
        const double lo = curve[k - 1]["wavelength_nm"], hi = curve[k]["wavelength_nm"];
        if (nm <= hi) {
            const double f = (nm - lo) / (hi - lo);
            return (1 - f) * curve[k - 1]["qe"][channel].get<double>() + f * curve[k]["qe"][channel].get<double>();
        }
    }
    return curve.back()["qe"][channel];
}

TEST_F(SeriesRun, QuantumEfficiencyFollowsTheModulesCurve) {
    ASSERT_EQ(ZorvSim_LoadConfig(configPath("bayer10-qe-curve").c_str()), 0);
    // Copied out before the run, so the expected values don't depend on what the series does to
    // the simulator's light.
    const json curve = json::parse(ZorvSim_TruthJson(0))["qe_curve"];
    ASSERT_EQ(curve.size(), 4u);
    zorvtest::TempDir dir;
    zorvcap::CharacterizeOptions o = options(dir);
    o.points = 30;
    o.wavelengths = {450, 550, 650};  // between the curve's points
    const json measured = run(o);
    const json& points = measured["series"]["points"];
    ASSERT_EQ(points.size(), 3u);
    for (std::size_t i = 0; i < o.wavelengths.size(); ++i) {
        EXPECT_EQ(points[i]["conditions"]["light"]["wavelength_nm"], o.wavelengths[i]);
        for (const auto& [name, channel] : points[i]["channels"].items()) {
            // The report's channel names double as keys into the truth's qe object, so both must
            // use the same names.
            const double truth = curveAt(curve, name, o.wavelengths[i]);
            EXPECT_NEAR(channel["eta"].get<double>(), truth, 0.01 * truth) << o.wavelengths[i] << " nm " << name;
        }
    }
    // The light is given back as it was.
    EXPECT_EQ(json::parse(ZorvSim_TruthJson(0))["light"]["wavelength_nm"], 525);
}

// Each case breaks one rule: two kinds of series at once, a stack together with a series, a
// temperature out of range, a temperature command without temperatures, a negative gain. The
// lambda takes its options by value and fills in valid settings, leaving the case's own fields as
// the reason for status 2. No configuration is loaded here.
TEST(SeriesOptions, RefusedBeforeTheBoard) {
    const auto refused = [](zorvcap::CharacterizeOptions o) {
        o.settings = ZORV_CHARACTERIZE_SETTINGS;
        o.progress = false;
        std::ostringstream out, err;
        return zorvcap::runCharacterizeCommand(o, out, err);
    };
    zorvcap::CharacterizeOptions two;
    two.gains = {16};
    two.temperatures = {30};
    EXPECT_EQ(refused(two), 2);
    zorvcap::CharacterizeOptions stack;
    stack.gains = {16, 32};
    stack.stack = "unused-stack";
    EXPECT_EQ(refused(stack), 2);
    zorvcap::CharacterizeOptions hot;
    // One value out of range is enough to refuse the list, even though 30 is accepted elsewhere.
    hot.temperatures = {30, 900};
    EXPECT_EQ(refused(hot), 2);
    zorvcap::CharacterizeOptions lonely;
    lonely.temperatureCommand = "chamber";
    EXPECT_EQ(refused(lonely), 2);
    zorvcap::CharacterizeOptions negative;
    negative.gains = {-1};
    EXPECT_EQ(refused(negative), 2);
}

TEST(DoublingTemperature, FromAnExponential) {
    const std::vector<double> t = {20, 30, 40, 55};
    std::vector<double> current;
    // An exact exponential that doubles every 6.5 degrees: 20 at 40 degrees, about 6.9 at 30 and
    // about 99 at 55. Being free of noise, it allows a tolerance of 1e-9.
    for (double x : t) current.push_back(20 * std::pow(2.0, (x - 40) / 6.5));
    EXPECT_NEAR(zorvcap::doublingTemperature(t, current), 6.5, 1e-9);
    // A current at or below 0 is left out; one point gives no slope.
    current[0] = -3;
    // The three remaining points lie on the same exponential, so the result must not move. Were
    // the -3 kept, its logarithm would be NaN and spoil the fit.
    EXPECT_NEAR(zorvcap::doublingTemperature(t, current), 6.5, 1e-9);
    EXPECT_TRUE(std::isnan(zorvcap::doublingTemperature({40}, {20})));
    // Two points at the same temperature have no spread to take a slope from, so the answer is
    // NaN, as with a single point.
    EXPECT_TRUE(std::isnan(zorvcap::doublingTemperature({40, 40}, {20, 30})));
}

}  // namespace
