// The data sheet page: its head (module, serial, date, software, standard,
// operating point) from a live run and again from the stack it wrote, the
// terminal summary, and the plots' data against the JSON file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "characterize/characterize.h"
#include "sim/zorvsim.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// A configuration is picked by its bare name: "mono12-adc" becomes configs/mono12-adc.json under
// the directory compiled in as ZORV_CHARACTERIZE_DIR.
std::string configPath(const char* name) { return std::string(ZORV_CHARACTERIZE_DIR) + "/configs/" + name + ".json"; }

// A missing or empty file makes json::parse throw, which gtest reports as a failure of the test
// that asked for it.
json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The rows of the page's head table, name to text.
std::map<std::string, std::string> headRows(const std::string& html) {
    // When the table is missing, start is npos and the check below returns an empty map before any
    // substr. When only the closing tag is missing, end - start is a very large count and substr
    // stops at the end of the page.
    const std::size_t start = html.find("<table class=\"head\">"), end = html.find("</table>", start);
    std::map<std::string, std::string> rows;
    if (start == std::string::npos) return rows;
    const std::string head = html.substr(start, end - start);
    // Neither cell may hold a '<', so a row with markup inside a cell does not match and stays out
    // of the map.
    const std::regex row("<tr><th>([^<]*)</th><td>([^<]*)</td></tr>");
    for (auto it = std::sregex_iterator(head.begin(), head.end(), row); it != std::sregex_iterator(); ++it)
        rows[(*it)[1]] = (*it)[2];
    return rows;
}

// One small module measured live with its stack written, then from the stack.
class Sheet : public ::testing::Test {
protected:
    // Runs once for the suite. The second run takes only the stack of the first, so the order
    // matters: live.stack has to be complete before again.from reads it. The tests then work on
    // the files in dir_ and on liveOut_ alone.
    static void SetUpTestSuite() {
        dir_ = new zorvtest::TempDir;
        ASSERT_EQ(ZorvSim_LoadConfig(configPath("mono12-adc").c_str()), 0);
        zorvcap::CharacterizeOptions live;
        live.settings = ZORV_CHARACTERIZE_SETTINGS;
        live.bayer = "mono";
        // This count comes back in the Exposure row, which has to contain "16 points".
        live.points = 16;
        live.spatial = 4;
        live.progress = false;
        live.stack = dir_->file("stack");
        live.json = dir_->file("live.json");
        live.report = dir_->file("live.html");
        std::ostringstream err;
        ASSERT_EQ(zorvcap::runCharacterizeCommand(live, *liveOut_, err), 0) << err.str();
        zorvcap::CharacterizeOptions again;
        again.from = live.stack;
        again.json = dir_->file("from.json");
        again.report = dir_->file("from.html");
        std::ostringstream out;
        ASSERT_EQ(zorvcap::runCharacterizeCommand(again, out, err), 0) << err.str();
        // The simulator's configuration outlives the fixture, so it is dropped here and a later
        // test starts from its own.
        ZorvSim_LoadConfig(nullptr);
        ZorvSim_Reset();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Static, because one directory serves every test of the suite: SetUpTestSuite makes it and
    // TearDownTestSuite deletes it after the last test has read its files.
    static zorvtest::TempDir* dir_;
    static std::ostringstream* liveOut_;
};

zorvtest::TempDir* Sheet::dir_ = nullptr;
// Made at static initialisation, so it exists before SetUpTestSuite dereferences it for the live
// run's output.
std::ostringstream* Sheet::liveOut_ = new std::ostringstream;

TEST_F(Sheet, HeadSaysTheModuleTheRunAndTheOperatingPoint) {
    // The same expectations hold for both pages: whatever the head says after a live run must also
    // be recoverable from the stack.
    for (const char* name : {"live", "from"}) {
        SCOPED_TRACE(name);
        const std::string html = zorvtest::readFile(dir_->file(std::string(name) + ".html"));
        // Not const, because operator[] inserts an empty text for a missing row; the comparison
        // then fails and shows which row it was.
        auto rows = headRows(html);
        EXPECT_EQ(rows["Module"], "sensor-640x480");
        EXPECT_EQ(rows["Serial"], "ZMTEST-000022");
        EXPECT_TRUE(std::regex_match(rows["Date and time"], std::regex(R"(20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
            << rows["Date and time"];
        // rfind with position 0 can match only at the very start, so this is a prefix test that
        // leaves the version after it free.
        EXPECT_EQ(rows["Software"].rfind("zorvcap ", 0), 0u) << rows["Software"];
        EXPECT_EQ(rows["Standard"], "EMVA 1288 Release 4.0 Linear");
        EXPECT_EQ(rows["Gain"], "code 16, factor 1×");
        EXPECT_EQ(rows["Black level"], "64 DN");
        EXPECT_EQ(rows["Temperature"], "40 °C");
        EXPECT_EQ(rows["Light source"].rfind("simulated", 0), 0u) << rows["Light source"];
        EXPECT_EQ(rows["Wavelength"], "550 nm, bandwidth 0 nm (one wavelength)");
        EXPECT_EQ(rows["Pixel area"], "2.25 µm²");
        EXPECT_NE(rows["Exposure"].find(" ms, 16 points"), std::string::npos) << rows["Exposure"];
        EXPECT_EQ(rows["Sensor"], "640 × 480 pixels, mono, 12 bits");
        // No path of this machine on the page.
        EXPECT_EQ(html.find(dir_->path().string()), std::string::npos);
        EXPECT_EQ(html.find(ZORV_CHARACTERIZE_DIR), std::string::npos);
    }
}

TEST_F(Sheet, StackKeepsTheConditionsForFrom) {
    const json live = readJson(dir_->file("live.json"))["conditions"];
    const json from = readJson(dir_->file("from.json"))["conditions"];
    for (const char* key : {"serial", "temperature_c", "light", "gain_code", "gain_factor", "black_level_dn", "date_utc",
                            "module", "pixel_area_um2", "board", "exposure_min_ns", "exposure_max_ns"}) {
        // Without this check two nulls would compare equal below, and a condition lost in both
        // runs would pass.
        EXPECT_FALSE(live[key].is_null()) << key;
        EXPECT_EQ(from[key], live[key]) << key;
    }
}

TEST_F(Sheet, SummarySaysSnrMaxAndDynamicRange) {
    const json mono = readJson(dir_->file("live.json"))["channels"]["mono"];
    // The first line is the column heads and the second the row of the only channel, mono.
    std::istringstream lines(liveOut_->str());
    std::string head, row;
    std::getline(lines, head);
    std::getline(lines, row);
    EXPECT_NE(head.find("SNRmax dB"), std::string::npos) << head;
    EXPECT_NE(head.find("DR dB"), std::string::npos) << head;
    char snr[32], dr[32];
    std::snprintf(snr, sizeof snr, "%.2f", mono["snr_max_db"].get<double>());
    std::snprintf(dr, sizeof dr, "%.2f", mono["dr_db"].get<double>());
    // The JSON value is rounded to two decimals as in the table. The space in front keeps 38.25
    // from being found inside 138.25.
    EXPECT_NE(row.find(std::string(" ") + snr + " "), std::string::npos) << row;
    EXPECT_NE(row.find(std::string(" ") + dr), std::string::npos) << row;
}

// Lens shading puts a low-frequency part into PRNU1288: the page says so
// and gives PRNU without it, which comes back to the pixels' own; a module
// lit evenly gets no note, its two PRNU near each other.
TEST(Uniformity, NoteWhenTheLowFrequencyPartDominatesPrnu) {
    struct Case {
        double falloff;
        bool note;
    };
    for (const Case c : {Case{0.0, false}, Case{0.25, true}}) {
        SCOPED_TRACE(c.falloff);
        ASSERT_EQ(ZorvSim_LoadConfig(configPath("mono12-adc").c_str()), 0);
        // std::to_string writes six decimals, so 0.25 goes in as 0.250000, still a valid JSON
        // number.
        const std::string shading = "{\"shading\": {\"corner_falloff\": " + std::to_string(c.falloff) + "}}";
        ASSERT_EQ(ZorvSim_SetModuleJson(0, shading.c_str()), 0);
        // Read after the shading is set, so it describes the module as it is measured.
        const json truth = json::parse(ZorvSim_TruthJson(0));
        zorvtest::TempDir dir;
        zorvcap::CharacterizeOptions o;
        o.settings = ZORV_CHARACTERIZE_SETTINGS;
        o.bayer = "mono";
        o.points = 12;
        o.spatial = 16;
        o.progress = false;
        o.json = dir.file("sheet.json");
        o.report = dir.file("sheet.html");
        std::ostringstream out, err;
        ASSERT_EQ(zorvcap::runCharacterizeCommand(o, out, err), 0) << err.str();
        const json mono = readJson(o.json)["channels"]["mono"];
        const std::string html = zorvtest::readFile(o.report);
        EXPECT_EQ(html.find("Uniformity: most of PRNU") != std::string::npos, c.note);
        // The high-pass keeps the pixel part whole and 5/6 of the row and column parts' variance.
        const double pixel = truth["prnu_pixel_percent"], row = truth["prnu_row_percent"], col = truth["prnu_col_percent"];
        // With 0.5, 0.3 and 0.3 percent this is sqrt(0.25 + 0.18 * 5 / 6) = sqrt(0.40), about
        // 0.632. The product is a double before the division, so 5 / 6 is not an integer division.
        const double pixels = std::sqrt(pixel * pixel + (row * row + col * col) * 5 / 6);
        EXPECT_NEAR(mono["prnu_high_pass_percent"].get<double>(), pixels, 0.05 * pixels);
        // The plain PRNU keeps the whole row and column variance: in the same example sqrt(0.43),
        // about 0.656, lies 4 percent above the high-pass figure, hence the wider 10 percent here.
        // With shading it must exceed three times that figure.
        if (c.note) EXPECT_GT(mono["prnu_percent"].get<double>(), 3 * pixels);
        else EXPECT_NEAR(mono["prnu_percent"].get<double>(), pixels, 0.1 * pixels);
        ZorvSim_LoadConfig(nullptr);
        ZorvSim_Reset();
    }
}

}  // namespace
