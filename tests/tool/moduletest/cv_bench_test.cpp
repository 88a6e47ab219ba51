// The CV_ bench on the simulated board: a plan's power, identity and frame
// phases through the library, and a board failure kept with its code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "moduletest/cv_bench.h"
#include "moduletest/runner.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;

namespace {

// Four phases for the whole path: two measured through the board, one that grabs two frames and
// one that hands them to an image function. The current's limits, 60 to 110, enclose the 85
// expected below.
const std::string kPlan = std::string(R"([plan]
name = "board"
settings = ")") + ZORV_EXAMPLE_SETTINGS + R"("
[sensor]
chip_id_registers = [0x1000, 0x1001]
[[phase]]
name = "power"
kind = "power"
  [[phase.measure]]
  name = "current_dvdd"
  units = "mA"
  low = 60
  high = 110
[[phase]]
name = "identity"
kind = "identity"
writes = [[0x4001, 0xA5], [0x4002, 0x00]]
  [[phase.measure]]
  name = "chip_id"
  units = "code"
  expect = 0x5A19
  [[phase.measure]]
  name = "register_mismatches"
  units = "count"
  high = 0
[[phase]]
name = "frames"
kind = "conditions"
frames = 2
[[phase]]
name = "look"
kind = "image"
  [[phase.measure]]
  name = "blemish_count"
  units = "count"
  high = 0
)";

// Runs kPlan on a chosen board. The measure put in place of a real one notes what it was given in
// the members, which stay zero if it is never called.
class CvBenchTest : public zorvtest::SimTest {
protected:
    zorvcap::results::RunRecord run(const std::string& board) {
        ZorvSim_SetPacing(0);
        mt::Plan plan = mt::parsePlan(kPlan, "board.toml");
        mt::CvBench bench(plan.settings, board, {});
        mt::MeasureTable measures;
        // Returns no blemishes whatever the picture shows, so the image phase passes and the test
        // can look at the frames' number and shape alone.
        measures["blemishes"] = [this](const mt::MeasureInput& in) {
            const mt::FrameStack& f = in.frames;
            frames = f.frames.size();
            width = f.format.width;
            // at() throws on an empty stack, where plain indexing would read past the end.
            samples = f.frames.at(0).size();
            return mt::MeasureResult{{{"blemish_count", 0}}, {}, {}, {}};
        };
        return mt::runPlan(plan, bench, measures, {"SIM-1", "bench", "", "", {}, {}}, out);
    }
    std::ostringstream out;
    std::size_t frames = 0, samples = 0;
    int width = 0;
};

// Checks values from both sides: what the record holds, what reached the image function and how
// often the library was called.
TEST_F(CvBenchTest, PlanRunsOnTheSimulatedBoard) {
    auto r = run("0");
    EXPECT_EQ(r.outcome, Outcome::Pass) << out.str();
    ASSERT_EQ(r.phases.size(), 4u);
    EXPECT_EQ(r.phases[0].measurements[0].value, 85);  // streaming, at the rail's middle voltage
    EXPECT_EQ(r.phases[1].measurements[0].value, 0x5A19);
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(width, 1920);
    // One sample for each pixel, 2,073,600 in all, so the frame arrives whole and not packed.
    EXPECT_EQ(samples, 1920u * 1080u);
    // As many grabs as the plan asks for: a frame fetched and thrown away would show here.
    EXPECT_EQ(ZorvSim_CallCount("Zorv_GrabFrame"), 2);
}

TEST_F(CvBenchTest, BoardFailureKeepsItsCode) {
    // Makes every current readout return -21, so the first phase, which measures a current, is the
    // one that fails.
    ZorvSim_Script("Zorv_GetCurrent", ZORVSIM_ALWAYS, 0, -21);
    auto r = run("0");
    EXPECT_EQ(r.outcome, Outcome::Error);
    ASSERT_GE(r.phases.size(), 1u);
    EXPECT_EQ(r.phases[0].errorCode, -21);
    // After a board error the remaining phases stay in the record as skipped instead of being left
    // out.
    for (std::size_t i = 1; i < r.phases.size(); ++i) EXPECT_EQ(r.phases[i].outcome, Outcome::Skipped);
    EXPECT_NE(r.phases[0].errorText.find("current readout failed"), std::string::npos);
}

// The failure comes before the plan's first phase, so the record opens with an entry named start
// that holds the error, and the plan's phases follow as skipped with that reason.
TEST_F(CvBenchTest, UnknownBoardIsAnErrorBeforeAnyPhase) {
    auto r = run("7");
    EXPECT_EQ(r.outcome, Outcome::Error);
    ASSERT_GE(r.phases.size(), 1u);
    EXPECT_EQ(r.phases[0].name, "start");
    for (std::size_t i = 1; i < r.phases.size(); ++i) {
        EXPECT_EQ(r.phases[i].outcome, Outcome::Skipped);
        EXPECT_EQ(r.phases[i].errorText, "not run: the board failed at start");
    }
    EXPECT_NE(r.phases[0].errorText.find("no board 7"), std::string::npos);
}

TEST_F(CvBenchTest, LightWithoutAWayToSetItIsAnError) {
    // The empty last argument leaves the bench with no means of setting a light.
    mt::CvBench bench(ZORV_EXAMPLE_SETTINGS, "0", {});
    EXPECT_THROW(bench.setLight({0.1, 525, false, "flat"}), mt::BoardError);
    // Default conditions ask for no light, so a plan without one runs on a bench that can't set
    // it.
    EXPECT_NO_THROW(bench.setLight({}));
}

// The example settings with another exposure list in place of its own.
std::string withExposureList(const zorvtest::TempDir& dir, const std::string& list) {
    std::string text = zorvtest::readFile(ZORV_EXAMPLE_SETTINGS);
    const std::string head = "[Exposure_ParaList]";
    const std::size_t from = text.find(head);
    const std::size_t to = text.find("[Gain_ParaList]");
    text.replace(from, to - from, head + "\n" + list + "\n\n");
    return dir.write("sensor.ini", text);
}

// A plan's exposure_lines goes across the settings file's exposure list at
// its register mode, whatever the plan's exposure_registers say: three
// bytes, or one, as characterize writes them.
TEST_F(CvBenchTest, PlanExposureGoesThroughTheSettingsExposureList) {
    // The value is spread over the list's registers with the lowest byte last: 1000 is 0x03E8,
    // giving 0x03 and 0xE8, with a leading 0x00 where the list has three. 200 is 0xC8 and fits the
    // single register, whose own value in the list is 0xE8.
    struct Case {
        const char* list;
        unsigned lines;
        std::vector<std::string> writes;  // register, value as the trace shows them
    } cases[] = {
        // 0x4001 is a register the simulated sensor takes and ignores.
        {"0x4001,0x00\n0x3000,0x03\n0x3001,0xE8", 1000, {"0x4001, 0x0", "0x3000, 0x3", "0x3001, 0xe8"}},
        {"0x3001,0xE8", 200, {"0x3001, 0xc8"}},
        {"0x3000,0x03\n0x3001,0xE8", 1000, {"0x3000, 0x3", "0x3001, 0xe8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The fixture is set up once for the whole test, so each row clears the simulator itself
        // and then has to set the pacing again.
        ZorvSim_Reset();
        ZorvSim_SetPacing(0);
        zorvtest::TempDir dir;
        const std::string settings = withExposureList(dir, c.list);
        // A literal string: a Windows path keeps its backslashes.
        const std::string plan = "[plan]\nname = \"exposure\"\nsettings = '" + settings + R"('
[sensor]
exposure_registers = [0x3000, 0x3001]
[[phase]]
name = "set"
kind = "conditions"
exposure_lines = )" + std::to_string(c.lines) + "\n";
        mt::Plan parsed = mt::parsePlan(plan, "exposure.toml");
        mt::CvBench bench(settings, "0", {});
        auto r = mt::runPlan(parsed, bench, {}, {"SIM-1", "bench", "", "", {}, {}}, out);
        ASSERT_EQ(r.outcome, Outcome::Pass) << out.str();
        // The camera's start writes the list's own values first: the plan's come last.
        std::vector<std::string> lines = zorvtest::traceOf("Zorv_WriteSingleI2c");
        // Guards the erase below, which would step before the start of the trace if there were
        // fewer writes than expected.
        ASSERT_GE(lines.size(), c.writes.size());
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(c.writes.size()));
        // The closing parenthesis is part of the search, so that a value of 0x3 is not found in a
        // longer one such as 0x3f.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.writes[i] + ")"), std::string::npos) << lines[i];
    }
}

// One register holds at most 255, and 256 needs a second byte. The refusal must come before any
// write, or the sensor would be left with a cut value.
TEST_F(CvBenchTest, ExposureTooLargeForTheListIsABoardErrorBeforeAnyWrite) {
    ZorvSim_SetPacing(0);
    zorvtest::TempDir dir;
    mt::CvBench bench(withExposureList(dir, "0x3001,0xE8"), "0", {});
    bench.powerOn();
    // Powering on may write registers of its own, so the trace is emptied to leave only what
    // writeExposure does.
    ZorvSim_ClearTrace();
    EXPECT_THROW(bench.writeExposure(256), mt::BoardError);
    EXPECT_TRUE(zorvtest::traceOf("Zorv_WriteSingleI2c").empty());
}

// The one-time memory through the sensor's registers: a page programmed
// reads back from the bank, only set bits stick, and a cut program is a
// BoardError saying so.
TEST_F(CvBenchTest, OneTimeMemoryProgramsAPageAndReadsTheBankBack) {
    ZorvSim_SetPacing(0);
    mt::CvBench bench(ZORV_EXAMPLE_SETTINGS, "0", {});
    bench.powerOn();
    std::vector<std::uint8_t> page(64), other(64, 0x0F);
    // Runs from 0xA0 to 0xDF, so each byte of the page differs and a shifted or repeated byte
    // would show.
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(0xA0 + i);
    bench.programOtpPage(2, page.data());
    bench.programOtpPage(2, other.data());  // ORs into what is there
    const std::vector<std::uint8_t> bank = bench.readOtp();
    ASSERT_EQ(bank.size(), 2048u);
    // Page 2 starts at 2 * 64 = 128. Its first byte was 0xA0 and then 0x0F was programmed, which
    // leaves 0xAF.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(bank[128 + i], page[i] | 0x0F) << i;
    // The bytes just before and just after the page must still be clear.
    EXPECT_EQ(bank[127], 0);
    EXPECT_EQ(bank[192], 0);

    // The program is cut after 10 of the page's 64 bytes, on a page not used before.
    ZorvSim_ScriptOtpCut(ZORVSIM_ALWAYS, 0, 10, ZORVSIM_OTP_BUS_FAILURE, -9);
    EXPECT_THROW(bench.programOtpPage(5, page.data()), mt::BoardError);
}

// Seeded units on the simulated board, each with a power loss or a bus
// failure at a random page of its first program: never PASS, every record
// ERROR with the memory as the simulator holds it; the next run finishes
// the image, and a third writes nothing.
TEST_F(CvBenchTest, CutProgramsOnManyUnitsAreErrorsAndNoUnitIsWrittenTwice) {
    ZorvSim_SetPacing(0);
    std::string table;
    // The values lie between 1 and 251, never zero. As the table covers bytes 80 to 479 and the
    // version and serial lie in the first 64, each of the eight pages has bits to program, so a
    // cut can strike at any of them.
    for (int i = 0; i < 400; ++i) table += (i ? ", " : "") + std::to_string((i * 37 + 11) % 251 + 1);
    const mt::Plan plan = mt::parsePlan(std::string("[plan]\nname = \"program\"\nsettings = '") + ZORV_EXAMPLE_SETTINGS +
                                            "'\n[[phase]]\nname = \"otp\"\nkind = \"program\"\n"
                                            "[otp]\nsize = 512\nversion = 1\nversion_offset = 2\n"
                                            "[[otp.field]]\nname = \"serial\"\noffset = 4\nencoding = \"ascii\"\nsize = 16\n"
                                            "[[otp.field]]\nname = \"table\"\noffset = 80\nencoding = \"u8\"\ncount = 400\n"
                                            "value = [" + table + "]\n"
                                            "[[otp.checksum]]\nname = \"crc\"\nalgorithm = \"crc16_ccitt_false\"\n"
                                            "covers = [0, 509]\noffset = 510\n",
                                        "program.toml");
    // Counts the traced writes of 0x2 to register 0x7002, which the test takes as page programs.
    auto programs = [] {
        int n = 0;
        for (const std::string& line : zorvtest::traceOf("Zorv_WriteSingleI2c"))
            n += line.find("0x7002, 0x2)") != std::string::npos;
        return n;
    };
    // Reads the simulator directly and not through the bench, so the record is compared with an
    // independent view. Each byte gives two digits, 128 for a page.
    auto memory = [] {
        std::vector<unsigned char> bank(512);
        ZorvSim_OtpRead(0, bank.data(), 512);
        std::string hex;
        char b[3];
        for (unsigned char v : bank) std::snprintf(b, sizeof b, "%02x", v), hex += b;
        return hex;
    };
    // A fixed start makes each run draw the same cuts. The draws are taken in sequence, so one
    // more or one less shifts the cuts of all later units.
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t below) {
        // Unsigned arithmetic wraps at 32 bits as intended. The low eight bits are dropped because
        // they repeat soonest in such a generator.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    for (int unit = 0; unit < 100; ++unit) {
        const std::string serial = "UNIT-" + std::to_string(1000 + unit);
        SCOPED_TRACE(serial);
        ASSERT_EQ(ZorvSim_SetModuleJson(0, ("{\"seed\": " + std::to_string(unit + 1) + ", \"serial\": \"" + serial + "\"}").c_str()), 0)
            << ZorvSim_ConfigError();
        const int page = static_cast<int>(next(8));
        // At most 63, so the page being cut is never programmed in full.
        const int bytes = static_cast<int>(next(64));
        const bool power = next(2) == 0;
        // Programs are counted from one while pages start at zero: a cut in page 3 is the fourth
        // program. From there on every program fails.
        ZorvSim_ScriptOtpCut(ZORVSIM_FROM, page + 1, bytes, power ? ZORVSIM_OTP_POWER_LOSS : ZORVSIM_OTP_BUS_FAILURE, -9);
        mt::CvBench cut(plan.settings, "0", {});
        auto r = mt::runPlan(plan, cut, {}, {serial, "bench", "", "", {}, {}}, out);
        // Without this the next run would be cut as well.
        ZorvSim_ClearScripts();
        ASSERT_EQ(r.outcome, Outcome::Error) << out.str();
        ASSERT_EQ(r.otp.size(), 1u);
        EXPECT_EQ(r.otp[0].state, "interrupted");
        // The page that was cut counts as written, since some of its bits may be set.
        EXPECT_EQ(r.otp[0].pagesWritten.back(), page);
        ASSERT_TRUE(r.otp[0].memory) << r.phases[0].errorText;
        EXPECT_EQ(*r.otp[0].memory, memory());
        std::vector<int> unlike;  // the pages the cut left other than the image
        for (int p = 0; p < 8; ++p)
            if (r.otp[0].memory->substr(static_cast<std::size_t>(p) * 128, 128) != r.otp[0].image.substr(static_cast<std::size_t>(p) * 128, 128))
                unlike.push_back(p);
        // Pages before the cut must be complete. The cut page itself may already match: in page 0
        // no field lies beyond byte 19, so a cut late in it can leave nothing missing, and the
        // first differing page is then a later one.
        EXPECT_TRUE(!unlike.empty() && unlike.front() >= page);

        mt::CvBench again(plan.settings, "0", {});
        r = mt::runPlan(plan, again, {}, {serial, "bench", "", "", {}, {}}, out);
        ASSERT_EQ(r.outcome, Outcome::Pass) << r.phases[0].errorText;
        // The second run programs just the pages that differed, in ascending order, and leaves
        // finished ones alone.
        EXPECT_EQ(r.otp[0].pagesWritten, unlike);
        EXPECT_EQ(*r.otp[0].memory, r.otp[0].image);
        EXPECT_EQ(memory(), r.otp[0].image);

        // Empties the trace so that the count below covers the third run alone.
        ZorvSim_ClearTrace();
        mt::CvBench third(plan.settings, "0", {});
        r = mt::runPlan(plan, third, {}, {serial, "bench", "", "", {}, {}}, out);
        EXPECT_EQ(r.outcome, Outcome::Pass);
        EXPECT_EQ(r.otp[0].state, "unchanged");
        EXPECT_EQ(programs(), 0);
        // Keeps the output shown on a failure to the unit at hand.
        out.str("");
    }
}

}  // namespace
