// Calibrate and verify phases: their plan keys refused where they cannot
// work, and the runner on a flat field of known colour and shading: what
// calibrate measures, what verify reads back from the module's memory
// (never the run's own figures) and judges, and the golden reference.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>

#include "base/text.h"
#include "moduletest/golden.h"
#include "moduletest/otp_layout.h"
#include "moduletest/plan.h"
#include "moduletest/runner.h"
#include "os/sha256.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;
using zorvcap::results::RunRecord;

namespace {

// A module in front of a flat light: per-channel gains (R, Gr, Gb, B),
// a radial fall-off per channel about its own centre, black 64, a little
// noise, two hot pixels, and a one-time memory that only sets bits.
struct FlatModule {
    double gain[4] = {0.52, 1.0, 1.01, 0.61};
    double falloff[4] = {0.30, 0.26, 0.26, 0.22};  // at the corners
    double centreX[4] = {162, 160, 160, 157}, centreY[4] = {118, 121, 121, 123};
};

class FlatBench : public mt::Bench {
public:
    explicit FlatBench(FlatModule m = {}) : module(m) {}
    void powerOn() override {}
    void powerOff() noexcept override {}
    std::array<int, 5> railCurrentsUa() override { return {}; }
    unsigned readRegister(unsigned) override { return 0; }
    void writeRegister(unsigned, unsigned) override {}
    void writeExposure(unsigned) override {}
    void writeGain(unsigned) override {}
    void writeFocus(const std::vector<unsigned>&, unsigned) override {}
    void setLight(const mt::Light& l) override { light = l; }
    std::optional<double> exposureSeconds() override { return 0.01; }
    mt::FrameFormat format() const override { return {kW, kH, zorv::measure::Cfa::RGGB}; }
    std::vector<std::uint8_t> readOtp() override {
        ++otpReads;
        return otp;
    }
    std::vector<std::uint16_t> grab() override {
        std::vector<std::uint16_t> f(static_cast<std::size_t>(kW * kH));
        std::normal_distribution<double> noise(0, 1.5);
        const double half = std::hypot(kW / 2.0, kH / 2.0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int ch = (y % 2) * 2 + (x % 2);  // R Gr / Gb B
                const double r2 = (std::pow(x - module.centreX[ch], 2) + std::pow(y - module.centreY[ch], 2)) / (half * half);
                double v = 64 + noise(random);
                if (!light.cap) v += light.irradiance * 600 * module.gain[ch] * std::max(0.0, 1 - module.falloff[ch] * r2);
                if ((x == 40 && y == 40) || (x == 201 && y == 150)) v += 400;  // hot
                f[static_cast<std::size_t>(y * kW + x)] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 1023L));
            }
        return f;
    }

    static constexpr int kW = 320, kH = 240;
    FlatModule module;
    mt::Light light;
    std::mt19937 random{7};
    std::vector<std::uint8_t> otp = std::vector<std::uint8_t>(2048, 0);
    int otpReads = 0;
};

// A dark image phase, then a lit flat field calibrated and verified, the
// calibration stored in a small layout (a 9 x 7 grid, 4 defects).
const char* const kPlan = R"([plan]
name = "cal"
settings = "s.ini"
[otp]
size = 2048
version = 2
[[otp.field]]
name = "wb_ratios"
offset = 1
encoding = "u4.12"
count = 3
[[otp.field]]
name = "oc_x"
offset = 8
encoding = "u16"
[[otp.field]]
name = "defect_xy"
offset = 10
encoding = "u16"
count = 8
[[otp.field]]
name = "lsc_r"
offset = 64
encoding = "u4.12"
count = 63
[[otp.field]]
name = "lsc_gr"
offset = 192
encoding = "u4.12"
count = 63
[[otp.field]]
name = "lsc_gb"
offset = 320
encoding = "u4.12"
count = 63
[[otp.field]]
name = "lsc_b"
offset = 448
encoding = "u4.12"
count = 63
[[otp.checksum]]
name = "crc_cal"
algorithm = "crc16_ccitt_false"
covers = [0, 575]
offset = 576
[[phase]]
name = "dark conditions"
kind = "conditions"
cap = true
frames = 2
[[phase]]
name = "dark"
kind = "image"
[[phase]]
name = "flat conditions"
kind = "conditions"
light = 1
frames = 2
[[phase]]
name = "calibrate"
kind = "calibrate"
grid = [9, 7]
on_fail = "continue"
  [phase.defects]
  hot_above_dn = 100
  [[phase.measure]]
  name = "wb_r_gr"
  units = "ratio"
  low = 0.3
  high = 0.8
  [[phase.measure]]
  name = "wb_b_gr"
  units = "ratio"
  low = 0.3
  high = 0.8
  [[phase.measure]]
  name = "lsc_max_gain"
  units = "ratio"
  high = 2
  [[phase.measure]]
  name = "defect_count"
  units = "count"
  high = 5
  [[phase.measure]]
  name = "optical_centre_x"
  units = "px"
  low = 100
  high = 220
[[phase]]
name = "verify"
kind = "verify"
on_fail = "continue"
  [[phase.measure]]
  name = "residual_shading"
  units = "percent"
  high = 1
  [[phase.measure]]
  name = "residual_wb"
  units = "percent"
  high = 1
)";

struct Ran {
    RunRecord record;
    mt::OtpValues calibration;
    std::string printed;
};

Ran run(const mt::Plan& plan, FlatBench& bench, const mt::GoldenReference* golden = nullptr) {
    Ran r;
    std::ostringstream out;
    mt::RunContext context{"SN1", "st", "abc", "", {}, {}};
    context.golden = golden;
    context.calibrated = [&r](const mt::OtpValues& v) { r.calibration = v; };
    r.record = mt::runPlan(plan, bench, {}, context, out);
    r.printed = out.str();
    return r;
}

// The figures the layout has fields for, as a program phase writes them.
std::vector<std::uint8_t> image(const mt::OtpLayout& layout, const mt::OtpValues& calibration) {
    mt::OtpValues stored;
    for (const auto& [name, value] : calibration)
        if (layout.field(name)) stored[name] = value;
    return mt::encodeOtp(layout, stored);
}

const zorvcap::results::Measurement* find(const RunRecord& r, const std::string& name) {
    for (const auto& p : r.phases)
        for (const auto& m : p.measurements)
            if (m.name == name) return &m;
    return nullptr;
}

const zorvcap::results::Phase* phase(const RunRecord& r, const std::string& name) {
    for (const auto& p : r.phases)
        if (p.name == name) return &p;
    return nullptr;
}

TEST(Calibrate, MeasuresTheModulesFiguresAsTheMemoryStoresThem) {
    const mt::Plan plan = mt::parsePlan(kPlan, "cal.toml");
    FlatBench bench;
    const Ran r = run(plan, bench);
    ASSERT_EQ(phase(r.record, "calibrate")->outcome, Outcome::Pass) << r.printed;
    // The truth at each channel's own centre: 0.52 and 0.61 of Gr's 1.0.
    EXPECT_NEAR(find(r.record, "wb_r_gr")->value, 0.52, 0.52 * 0.005);
    EXPECT_NEAR(find(r.record, "wb_b_gr")->value, 0.61, 0.61 * 0.005);
    EXPECT_EQ(find(r.record, "defect_count")->value, 2);
    // Stored as u4.12 and u16: the record holds what the memory will.
    const std::vector<double>& wb = r.calibration.at("wb_ratios").numbers;
    ASSERT_EQ(wb.size(), 3u);
    for (double v : wb) EXPECT_EQ(v * 4096, std::round(v * 4096));
    EXPECT_EQ(find(r.record, "wb_r_gr")->value, wb[0]);
    const double ocX = r.calibration.at("oc_x").numbers.at(0);
    EXPECT_EQ(ocX, std::round(ocX));
    EXPECT_NEAR(ocX, 160, 4);
    EXPECT_EQ(r.calibration.at("defect_xy").numbers, (std::vector<double>{40, 40, 201, 150, 0, 0, 0, 0}));
    // Each grid 9 x 7, the corners of R lifted by about 1 / (1 - 0.30).
    const std::vector<double>& lscR = r.calibration.at("lsc_r").numbers;
    ASSERT_EQ(lscR.size(), 63u);
    EXPECT_NEAR(lscR[0], 1 / (1 - 0.30 * 1.02), 0.05);
    EXPECT_NEAR(find(r.record, "lsc_max_gain.R")->value, *std::max_element(lscR.begin(), lscR.end()), 1e-12);
    // Every figure encodes in the plan's layout.
    EXPECT_NO_THROW(image(*plan.otp, r.calibration));
    EXPECT_EQ(bench.otpReads, 2);  // calibrate looks for a calibration kept there, verify reads it
}

// The module's memory is what verify applies: the run's own figures when
// they were written, another module's (or a broken bank) fail.
TEST(Verify, JudgesTheCalibrationReadFromTheModule) {
    const mt::Plan plan = mt::parsePlan(kPlan, "cal.toml");
    FlatBench first;
    const mt::OtpValues own = run(plan, first).calibration;

    FlatBench programmed;
    programmed.otp = image(*plan.otp, own);
    const Ran good = run(plan, programmed);
    EXPECT_EQ(phase(good.record, "verify")->outcome, Outcome::Pass) << good.printed;
    EXPECT_LT(find(good.record, "residual_shading.R")->value, 1);
    EXPECT_LT(find(good.record, "residual_wb.B")->value, 1);

    // Another module's colour and shading.
    FlatModule other;
    other.gain[0] = 0.58;
    other.falloff[3] = 0.32;
    FlatBench foreign(other);
    foreign.otp = programmed.otp;
    const Ran bad = run(plan, foreign);
    EXPECT_EQ(phase(bad.record, "verify")->outcome, Outcome::Fail) << bad.printed;
    EXPECT_GT(find(bad.record, "residual_wb.R")->value, 5);
    EXPECT_GT(find(bad.record, "residual_shading.B")->value, 2);

    // Never programmed: nothing to apply, and the bank says so.
    FlatBench blank;
    const Ran erased = run(plan, blank);
    const auto* v = phase(erased.record, "verify");
    EXPECT_EQ(v->outcome, Outcome::Fail);
    EXPECT_NE(v->errorText.find("the version byte is 0, the layout's 2"), std::string::npos) << v->errorText;

    // One bit more in a programmed bank: the values would pass, the checksum does not.
    FlatBench flipped;
    flipped.otp = programmed.otp;
    flipped.otp[500] |= 0x01;
    const Ran one = run(plan, flipped);
    const auto* f = phase(one.record, "verify");
    EXPECT_EQ(f->outcome, Outcome::Fail);
    EXPECT_NE(f->errorText.find("crc_cal"), std::string::npos) << f->errorText;
}

// A unit tested again keeps the calibration its memory holds when the new
// measurement agrees with it, so the program phase finds its image there;
// another unit's, or a bank that does not check, is measured afresh.
TEST(Calibrate, AUnitTestedAgainKeepsItsOwnCalibration) {
    const mt::Plan plan = mt::parsePlan(kPlan, "cal.toml");
    FlatBench first;
    const std::vector<std::uint8_t> bank = image(*plan.otp, run(plan, first).calibration);

    FlatBench again;  // the same unit, other noise
    again.random.seed(99);
    again.otp = bank;
    const Ran r = run(plan, again);
    EXPECT_EQ(image(*plan.otp, r.calibration), bank) << r.printed;
    EXPECT_NE(r.printed.find("holds this unit's calibration already"), std::string::npos);

    FlatModule other;
    other.gain[3] = 0.64;  // B/Gr 5 % off
    FlatBench foreign(other);
    foreign.otp = bank;
    const Ran o = run(plan, foreign);
    EXPECT_NEAR(o.calibration.at("wb_ratios").numbers[1], 0.64, 0.01);
    EXPECT_EQ(o.printed.find("already"), std::string::npos);

    FlatBench broken;
    broken.otp = bank;
    broken.otp[3] ^= 0x10;  // a wb ratio's bit, under crc_cal
    EXPECT_NE(image(*plan.otp, run(plan, broken).calibration), broken.otp);
}

TEST(Verify, ABoardWithoutMemoryIsAnError) {
    struct NoMemory : FlatBench {
        std::vector<std::uint8_t> readOtp() override { throw mt::BoardError(-7, "OTP read timed out"); }
    } bench;
    const Ran r = run(mt::parsePlan(kPlan, "cal.toml"), bench);
    const auto* v = phase(r.record, "verify");
    EXPECT_EQ(v->outcome, Outcome::Error);
    EXPECT_EQ(v->errorText, "OTP read timed out");
}

// The golden modules' mean is what each unit's ratios are taken against,
// and what verify brings it to.
TEST(Golden, RatiosAreTakenAgainstTheReferenceAndNamedInTheRecord) {
    std::string text = kPlan;
    text.replace(text.find("[otp]"), 0, "[golden]\nserials = [\"G1\"]\nreference = \"golden.json\"\n");
    text.replace(text.find("  [[phase.measure]]\n  name = \"lsc_max_gain\""), 0,
                 "  [[phase.measure]]\n  name = \"wb_r_gr_golden_ratio\"\n  units = \"ratio\"\n  low = 0.9\n  high = 1.1\n");
    const mt::Plan plan = mt::parsePlan(text, "cal.toml");
    mt::GoldenReference golden = mt::goldenReferenceOf("cal", "abc", {{"G1", {0.50, 0.60, 1.0}}, {"G2", {0.54, 0.62, 1.0}}}, "");
    EXPECT_NEAR(golden.mean[0], 0.52, 1e-12);
    EXPECT_NEAR(golden.spread[0], std::sqrt(0.0008), 1e-12);
    golden.path = "golden.json";
    golden.sha256 = std::string(64, 'a');
    FlatBench bench;
    const Ran r = run(plan, bench, &golden);
    EXPECT_NEAR(find(r.record, "wb_r_gr_golden_ratio")->value, find(r.record, "wb_r_gr")->value / 0.52, 1e-3);
    EXPECT_EQ(r.record.golden.path, "golden.json");
    EXPECT_EQ(r.record.golden.sha256, golden.sha256);
    // Programmed, verify brings the unit to the golden colour (0.61 to 0.61).
    bench.otp = image(*plan.otp, r.calibration);
    const Ran v = run(plan, bench, &golden);
    EXPECT_LT(find(v.record, "residual_wb.B")->value, 1) << v.printed;
}

TEST(Golden, ReferenceOfAnotherPlanOrNoneIsRefused) {
    zorvtest::TempDir dir;
    const std::string planPath = (dir.path() / "cal.toml").string();
    std::string text = kPlan;
    text.replace(text.find("[otp]"), 0, "[golden]\nserials = [\"G1\"]\nreference = \"golden.json\"\n");
    const mt::Plan plan = mt::parsePlan(text, planPath);
    EXPECT_TRUE(mt::needsGoldenReference(plan));
    const std::string hash = zorvcap::sha256Hex(text);
    auto refusal = [&] {
        try {
            mt::readGoldenReference(plan, hash);
        } catch (const mt::GoldenError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(refusal().find("cannot be read (make it with zorvcap golden)"), std::string::npos) << refusal();
    const std::string file = (dir.path() / "golden.json").string();
    auto write = [&](const std::string& s) { std::ofstream(file, std::ios::binary) << s; };
    write("{not json");
    EXPECT_NE(refusal().find("not JSON"), std::string::npos) << refusal();
    write("{\"kind\": \"\xff\"}");  // quoted by the parser's message, shown as an escape
    EXPECT_NE(refusal().find("not JSON"), std::string::npos) << refusal();
    EXPECT_EQ(zorvcap::printable(refusal()), refusal());
    write(mt::goldenReferenceText(mt::goldenReferenceOf("cal", std::string(64, '0'), {{"G1", {0.5, 0.6, 1}}}, "")));
    EXPECT_NE(refusal().find("made with another plan"), std::string::npos) << refusal();
    const std::string good = mt::goldenReferenceText(mt::goldenReferenceOf("cal", hash, {{"G1", {0.5, 0.6, 1}}}, ""));
    write(good);
    EXPECT_EQ(refusal(), "");
    const mt::GoldenReference read = mt::readGoldenReference(plan, hash);
    EXPECT_EQ(read.sha256, zorvcap::sha256Hex(good));
    EXPECT_EQ(read.modules.at(0).serial, "G1");
    EXPECT_DOUBLE_EQ(read.mean[1], 0.6);
    // Read whole at most 16 MiB, and never from a pipe that would block.
    std::filesystem::resize_file(file, std::uintmax_t(17) << 20);
    EXPECT_NE(refusal().find("cannot be read (make it with zorvcap golden): is larger than 16 MiB"), std::string::npos)
        << refusal();
#ifndef _WIN32
    std::filesystem::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_NE(refusal().find("cannot be read (make it with zorvcap golden): is a FIFO or pipe"), std::string::npos)
        << refusal();
#endif
}

struct BadCalibration {
    const char* from;  // replaced in kPlan
    const char* to;
    int line;
    const char* says;
};

// kPlan's lines: the calibrate phase at 59, its grid at 62, the fields wb_ratios at 7, defect_xy at 16 and
// lsc_r at 21, the calibrate phase's first measurement at 66, verify at 89.
const BadCalibration kBadCalibration[] = {
    {"grid = [9, 7]", "grid = [9, 8]", 21, "lsc_r holds 63 gains, but phase calibrate measures a grid of 9 x 8"},
    {"grid = [9, 7]", "grid = [9]", 62, "grid must be [columns, rows]"},
    {"grid = [9, 7]", "grid = [9, 7]\ngain_format = \"u8.8\"", 59, "gain_format u8.8 is not u4.12"},
    {"grid = [9, 7]", "grid = [9, 7]\nmax_gain = 16", 59, "max_gain 16.000 is beyond what u4.12 holds"},
    {"grid = [9, 7]", "grid = [9, 7]\nmax_defects = 3", 16, "defect_xy holds 8 numbers, not x and y of phase"},
    {"grid = [9, 7]", "grid = [9, 7]\ncolour = 1", 63, "unknown key 'colour' in phase calibrate"},
    {"light = 1\nframes = 2", "cap = true\nframes = 2", 59, "calibrate phase calibrate needs a lit flat field"},
    {"name = \"dark\"\nkind = \"image\"", "name = \"dark\"\nkind = \"power\"", 59,
     "needs dark frames for the black level"},
    {"encoding = \"u4.12\"\ncount = 3", "encoding = \"u4.12\"\ncount = 2", 7,
     "the [otp] field wb_ratios holds 3 numbers, not 2"},
    {"name = \"wb_r_gr\"\n  units", "name = \"wb_r_gr_golden_ratio\"\n  units", 66,
     "wb_r_gr_golden_ratio needs the golden modules' reference: a [golden] table"},
    {"name = \"wb_r_gr\"\n  units = \"ratio\"", "name = \"focus_code\"\n  units = \"code\"", 66, "focus_code needs a focus phase before"},
    {"name = \"lsc_b\"", "name = \"lsc_bb\"", 89, "applies the [otp] field lsc_b: the layout has none"},
    {"[plan]", "[golden]\nserials = []\nreference = \"g.json\"\n[plan]", 1, "[golden] needs serials"},
};

void PrintTo(const BadCalibration& c, std::ostream* os) { *os << c.says; }

class BadCalibrations : public ::testing::TestWithParam<BadCalibration> {};

TEST_P(BadCalibrations, RefusedAtTheirLine) {
    const BadCalibration& c = GetParam();
    std::string text = kPlan;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    try {
        mt::parsePlan(text, "bad.toml");
        FAIL() << "accepted: " << c.to;
    } catch (const mt::PlanError& e) {
        const std::string want = "bad.toml:" + std::to_string(c.line) + ": ";
        bool found = false;
        for (const std::string& m : e.errors()) found = found || (m.rfind(want, 0) == 0 && m.find(c.says) != std::string::npos);
        EXPECT_TRUE(found) << "wanted " << want << "... " << c.says << "\ngot: " << ::testing::PrintToString(e.errors());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadCalibrations, ::testing::ValuesIn(kBadCalibration));

TEST(Calibrate, PlanKeysRead) {
    const mt::Plan plan = mt::parsePlan(kPlan, "cal.toml");
    const mt::Phase& c = plan.phases[3];
    ASSERT_EQ(c.kind, mt::PhaseKind::Calibrate);
    EXPECT_EQ(c.calibrate.columns, 9);
    EXPECT_EQ(c.calibrate.rows, 7);
    ASSERT_TRUE(c.calibrate.gainFormat);  // the lsc fields'
    EXPECT_EQ(c.calibrate.gainFormat->name(), "u4.12");
    EXPECT_EQ(c.calibrate.maxDefects, 4);  // defect_xy's 8 numbers
    EXPECT_EQ(c.defects.hotAbove, 100);
    const mt::Phase& v = plan.phases[4];
    EXPECT_EQ(v.calibrate.columns, 9);  // the calibrate phase's grid
    EXPECT_EQ(v.calibrate.rows, 7);
}

}  // namespace
