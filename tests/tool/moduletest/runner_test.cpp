// The runner on a fake board: the example plan on good and bad modules,
// the phase rules, board failures and stops, and no frame more than asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "fake_bench.h"
#include "moduletest/outcome.h"
#include "moduletest/runner.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;
using zorvcap::results::RunRecord;

namespace {

// `calls` is a copy of the bench's counters, taken because the bench itself ends with run().
struct Ran {
    RunRecord record;
    std::string printed;
    fakes::Calls calls;
};

// Each run gets its own bench; `module` selects which fake module sits on it. The serial is left
// empty, and the record then carries one from the bench, "FAKE-good" for the good module.
Ran run(const mt::Plan& plan, const std::string& module, std::function<bool()> stop = {}) {
    fakes::FakeBench bench(module);
    std::ostringstream out;
    mt::RunContext context{"", "bench-7", "abc", "", std::move(stop), {}};
    RunRecord r = mt::runPlan(plan, bench, fakes::fakeMeasures(), context, out);
    return {r, out.str(), bench.calls};
}

// The first measurement of that name in phase order, or null. The pointer leads into `r`, so the
// record must outlive it; a test that reads through it without an ASSERT counts on the name being
// there.
const zorvcap::results::Measurement* find(const RunRecord& r, const std::string& name) {
    for (const auto& p : r.phases)
        for (const auto& m : p.measurements)
            if (m.name == name) return &m;
    return nullptr;
}

// The phases that ran; every one after them must be in the record as
// SKIPPED, with a reason naming `why`.
std::size_t phasesRun(const RunRecord& r, const std::string& why = "") {
    // Counts the leading phases that are not SKIPPED, then checks that the rest are SKIPPED to the
    // end. A phase that ran after a skipped one is therefore a test failure, not a higher count.
    std::size_t ran = 0;
    while (ran < r.phases.size() && r.phases[ran].outcome != Outcome::Skipped) ++ran;
    for (std::size_t i = ran; i < r.phases.size(); ++i) {
        EXPECT_EQ(r.phases[i].outcome, Outcome::Skipped) << r.phases[i].name;
        EXPECT_TRUE(r.phases[i].measurements.empty());
        EXPECT_NE(r.phases[i].errorText.find(why), std::string::npos) << r.phases[i].errorText;
    }
    return ran;
}

TEST(Runner, ExamplePlanPassesOnAGoodModule) {
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "good");
    EXPECT_EQ(r.record.outcome, Outcome::Pass) << r.printed;
    EXPECT_EQ(r.record.serial, "FAKE-good");
    EXPECT_EQ(r.record.planName, "module-1080p");
    EXPECT_EQ(r.record.phases.size(), mt::readPlan(ZORV_EXAMPLE_PLAN).phases.size());
    const auto* dvdd = find(r.record, "current_dvdd");
    ASSERT_TRUE(dvdd);
    EXPECT_DOUBLE_EQ(dvdd->value, 85);  // 85000 uA in the plan's mA
    EXPECT_EQ(dvdd->units, "mA");
    ASSERT_TRUE(find(r.record, "mean_level.Gb"));
    ASSERT_TRUE(find(r.record, "mtf50.bottom_right"));
    const auto* peak = find(r.record, "focus_peak_code");
    ASSERT_TRUE(peak);
    // The nearest code the sweep tries, 480, is 20 away: a result within 0.5 of 500 can come from
    // a fit between the steps but not from picking the best step.
    EXPECT_NEAR(peak->value, 500, 0.5);  // between sweep positions 480 and 544
    EXPECT_NE(r.printed.find("verdict: PASS"), std::string::npos);
    EXPECT_EQ(r.calls.powerOn, 1);
    EXPECT_EQ(r.calls.powerOff, 1);
}

TEST(Runner, StartIsToldOnceWithTheSerialBeforeAnyPhase) {
    fakes::FakeBench bench("good");
    std::ostringstream out;
    std::vector<RunRecord> told;
    // The callback copies the record it is given, so `told` keeps its state at that moment,
    // untouched by what the run adds later.
    mt::RunContext context{"", "st", "abc", "", {}, [&](const RunRecord& r) { told.push_back(r); }};
    RunRecord r = mt::runPlan(mt::readPlan(ZORV_EXAMPLE_PLAN), bench, fakes::fakeMeasures(), context, out);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].outcome, Outcome::Incomplete);
    EXPECT_EQ(told[0].serial, "FAKE-good");
    EXPECT_EQ(told[0].id, r.id);
    EXPECT_TRUE(told[0].phases.empty());
}

// A serial, plan, phase or region name is outside text: control bytes in
// it (a terminal's escape sequences) are shown escaped, each line one line.
TEST(Runner, NamesAreShownWithTheirControlBytesEscaped) {
    const mt::Plan plan = mt::parsePlan("[plan]\nname = \"n\\u001b[2J\"\nsettings = \"s.ini\"\n"
                                        "[[phase]]\nname = \"p\\r\\u0007\"\nkind = \"power\"\n"
                                        "  [[phase.measure]]\n  name = \"current_dvdd\"\n  units = \"mA\"\n  high = 1\n",
                                        "names.toml");
    fakes::FakeBench bench("good");
    std::ostringstream out;
    mt::RunContext context{"SN\x1b]0;x\x07", "st", "abc", "", {}, {}};
    mt::runPlan(plan, bench, fakes::fakeMeasures(), context, out);
    const std::string printed = out.str();
    // The cast makes bytes from 0x80 up count as large values; where char is signed they would be
    // negative, and UTF-8 text would fail the check.
    for (char c : printed)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "byte " << int(c) << " in\n" << printed;
    for (const char* part : {"unit SN\\x1b]0;x\\x07, plan n\\x1b[2J\n", "phase p\\r\\x07\n"})
        EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
}

// The count is exact, so a frame thrown away or taken twice anywhere in the run would change it
// and fail the test.
TEST(Runner, TakesOnlyTheFramesThePlanAsksFor) {
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "good");
    // dark 4 + flat 2 + focus sweep 32..992 by 64 (16) + sharpness 1 after it.
    EXPECT_EQ(r.calls.grabs, 4 + 2 + 16 + 1);
}

// The example plan with one piece of its text replaced.
mt::Plan examplePlanWith(const std::string& from, const std::string& to) {
    // Works on the plan's text, so the changed plan goes through the full parser. The first match
    // alone is replaced, so `from` has to be long enough to hit the right place.
    std::string text = mt::readPlanFile(ZORV_EXAMPLE_PLAN);
    const std::size_t at = text.find(from);
    // EXPECT, since an ASSERT can't be used in a function that returns a value. When the text
    // isn't there the failure is recorded and the plan is parsed unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return mt::parsePlan(text, ZORV_EXAMPLE_PLAN);
}

const zorvcap::results::Phase* phaseNamed(const RunRecord& r, const std::string& name) {
    for (const auto& p : r.phases)
        if (p.name == name) return &p;
    return nullptr;
}

// The fake module's best focus is 500: a sweep that ends below it has its
// best code at its end, which is no peak, whatever the limits say.
TEST(Runner, FocusBeyondTheSweepFailsAsPeakNotBracketed) {
    // The sweep now takes 32, 96 and so on to 416, seven codes, all below the peak at 500. The
    // best is therefore the last one, and no code beyond it shows a fall.
    Ran r = run(examplePlanWith("from = 32\nto = 992\nstep = 64", "from = 32\nto = 416\nstep = 64"), "good");
    const auto* peak = find(r.record, "focus_peak_code");
    ASSERT_TRUE(peak) << r.printed;
    EXPECT_EQ(peak->value, 416);  // inside its limits [300 .. 700]
    EXPECT_EQ(peak->outcome, Outcome::Fail);
    EXPECT_EQ(find(r.record, "focus_peak_mtf50")->outcome, Outcome::Fail);
    const auto* focus = phaseNamed(r.record, "focus");
    EXPECT_EQ(focus->outcome, Outcome::Fail);
    EXPECT_NE(focus->errorText.find("peak not bracketed: the best code 416 is at the end of the sweep"),
              std::string::npos)
        << focus->errorText;
    EXPECT_NE(r.printed.find("peak not bracketed"), std::string::npos);
    EXPECT_EQ(r.record.outcome, Outcome::Fail);
    ASSERT_EQ(r.record.focusCurves.size(), 1u);
    const zorvcap::results::FocusCurve& curve = r.record.focusCurves[0];
    EXPECT_EQ(curve.points.size(), 7u);
    // The curve gives NaN as the region's peak where the measurement gives the end code, 416: a
    // reader of the curve has to test for NaN before using a peak code.
    EXPECT_TRUE(std::isnan(curve.peakCodes.at(0)));
}

TEST(Runner, FocusCurveHoldsEveryCodeAndEachRegionsPeak) {
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "good");
    ASSERT_EQ(r.record.focusCurves.size(), 1u);
    const zorvcap::results::FocusCurve& curve = r.record.focusCurves[0];
    EXPECT_EQ(curve.phase, "focus");
    // The order matters here: a point's `mtf50` values and `peakCodes` carry no region names, just
    // a place in the list.
    EXPECT_EQ(curve.regions,
              (std::vector<std::string>{"centre", "top_left", "top_right", "bottom_left", "bottom_right"}));
    ASSERT_EQ(curve.points.size(), 16u);
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        EXPECT_EQ(curve.points[i].code, 32.0 + 64.0 * static_cast<double>(i));
        ASSERT_EQ(curve.points[i].mtf50.size(), 5u);
    }
    for (double code : curve.peakCodes) EXPECT_NEAR(code, 500, 0.5);
    EXPECT_NEAR(find(r.record, "focus_peak_spread")->value, 0, 0.5);
}

// Auto-focus: coarse steps, then codes either side of the fitted peak, in
// fewer frames than the sweep; the lens is left at the peak (the fake's MTF50 at the
// centre is 0.2 only there).
TEST(Runner, AutoFocusFindsThePeakInFewerFramesAndLeavesTheLensThere) {
    // Swaps the sweep for a search over 0 to 1023. Coarse codes 128 apart fall at 384 and 512,
    // either side of 500, so the peak is bracketed before the finer codes are tried.
    Ran r = run(examplePlanWith("from = 32\nto = 992\nstep = 64",
                                "search = \"auto\"\nfrom = 0\nto = 1023\nstep = 128\nfine_step = 8"),
                "good");
    EXPECT_NEAR(find(r.record, "focus_peak_code")->value, 500, 1) << r.printed;
    const zorvcap::results::FocusCurve& curve = r.record.focusCurves.at(0);
    EXPECT_LT(curve.points.size(), 16u);
    std::set<double> codes;
    for (const auto& p : curve.points) codes.insert(p.code);
    EXPECT_EQ(codes.size(), curve.points.size());  // each code tried once
    EXPECT_EQ(r.calls.grabs, 4 + 2 + static_cast<int>(curve.points.size()) + 1);
    // The bound is 0.2 / sqrt(1.000016), about 0.1999984: a hair under the value at the peak,
    // which leaves room for a tiny error in the fitted code and little more.
    EXPECT_GT(find(r.record, "mtf50.centre")->value, 0.2 / std::sqrt(1 + 0.004 * 0.004));
}

// Without the chart in the frame no region can be found: the run stops at
// the first phase that measures in one, before measuring.
TEST(Runner, NoChartStopsTheRunBeforeAnyRegionIsMeasured) {
    Ran r = run(examplePlanWith("scene = \"slanted_edge\"", "scene = \"flat\""), "good");
    const auto* focus = phaseNamed(r.record, "focus");
    EXPECT_EQ(focus->outcome, Outcome::Unmeasured);
    EXPECT_NE(focus->errorText.find("the chart was not found"), std::string::npos) << focus->errorText;
    for (const auto& m : focus->measurements) EXPECT_EQ(m.outcome, Outcome::Unmeasured);
    EXPECT_EQ(phaseNamed(r.record, "sharpness")->outcome, Outcome::Skipped);
    EXPECT_EQ(phaseNamed(r.record, "sharpness")->errorText, "not run: the chart was not found in phase focus");
    EXPECT_EQ(r.record.outcome, Outcome::Unmeasured);
    // Four dark frames, two flat ones and one more, in which the chart was not found: the sweep's
    // 16 are not taken.
    EXPECT_EQ(r.calls.grabs, 4 + 2 + 1);
}

// A found region with no edge of its orientation near enough is
// UNMEASURED with why; the others are measured.
TEST(Runner, FoundRegionWithoutAnEdgeNearIsUnmeasured) {
    // `within` limits how far from its expected place an edge may be found. 0.001 comes to 0 px in
    // the message, so no edge is near enough and this one region is lost, while the plan itself
    // stays valid.
    Ran r = run(examplePlanWith("[region.top_left_h]\nfield = 0.8\ncorner = \"top_left\"\nedge = \"horizontal\"\n",
                                "[region.top_left_h]\nfield = 0.8\ncorner = \"top_left\"\nedge = \"horizontal\"\n"
                                "within = 0.001\n"),
                "good");
    const auto* m = find(r.record, "mtf50.top_left_h");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->outcome, Outcome::Unmeasured);
    EXPECT_NE(m->reason.find("region top_left_h: no horizontal edge of the chart within 0 px of (38, 29)"),
              std::string::npos)
        << m->reason;
    EXPECT_EQ(find(r.record, "mtf50.top_left")->outcome, Outcome::Pass);
    EXPECT_EQ(find(r.record, "mtf50.centre_h")->outcome, Outcome::Pass);
    EXPECT_EQ(r.record.outcome, Outcome::Unmeasured);
}

TEST(Runner, DefectiveModuleFailsNamingTheMeasurement) {
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "defective");
    EXPECT_EQ(r.record.outcome, Outcome::Fail);
    const auto* hot = find(r.record, "defects_hot");
    ASSERT_TRUE(hot);
    EXPECT_EQ(hot->outcome, Outcome::Fail);
    EXPECT_NE(r.printed.find("defects_hot"), std::string::npos);
    // The dark phase continues on failure: the later phases still ran.
    EXPECT_TRUE(find(r.record, "mtf50.centre"));
}

// The record lists the defect pixels the plan's phases found, up to its
// cap, and counts them all.
TEST(Runner, DefectPixelsAreListedUpToTheCapAndCountedInFull) {
    const struct {
        const char* module;
        long long found;
        std::size_t listed;
    } cases[] = {{"good", 9, 9}, {"speckled", 1504, zorvcap::results::kDefectsListed}};
    for (const auto& c : cases) {
        Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), c.module);
        EXPECT_EQ(r.record.defectsFound, c.found) << c.module;
        ASSERT_EQ(r.record.defects.size(), c.listed) << c.module;
        const zorvcap::results::Defect& first = r.record.defects.front();
        EXPECT_EQ(first.kind, "hot");
        EXPECT_EQ(first.x, 0);
        EXPECT_FALSE(first.phase.empty());
        // The stuck pixels come last, so they can be looked for at the end just when the list
        // holds all that were found; a capped list may end before them.
        if (c.found == static_cast<long long>(c.listed)) {
            EXPECT_EQ(r.record.defects.back().kind, "stuck");
        }
    }
}

TEST(Runner, MarginalResultStillPasses) {
    // MARGINAL is a grade of a measurement, not of the run: the value lies within its limits but
    // outside the tighter band, and the verdict stays PASS.
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "marginal");
    EXPECT_EQ(r.record.outcome, Outcome::Pass);
    EXPECT_EQ(find(r.record, "dark_level.R")->outcome, Outcome::Marginal);
    EXPECT_NE(r.printed.find("MARGINAL"), std::string::npos);
}

TEST(Runner, RepeatRuleRunsAFailedPhaseAgain) {
    // The identity phase fails at first and passes on its repeat. The record then shows the good
    // attempt, with 0 mismatches, and the failed one does not count in the verdict.
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "flaky");
    EXPECT_EQ(r.record.outcome, Outcome::Pass) << r.printed;
    EXPECT_NE(r.printed.find("phase identity failed, again (1 of 2)"), std::string::npos);
    EXPECT_EQ(find(r.record, "register_mismatches")->value, 0);
}

TEST(Runner, BoardFailureIsAnErrorWithItsCodeAndEndsTheRun) {
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "fault");
    EXPECT_EQ(r.record.outcome, Outcome::Error);
    ASSERT_EQ(r.record.phases.size(), mt::readPlan(ZORV_EXAMPLE_PLAN).phases.size());
    // Power is the first phase and counts as run, since it ended in ERROR; those after it are
    // SKIPPED with a reason that names it.
    EXPECT_EQ(phasesRun(r.record, "not run: the board failed in phase power"), 1u);
    EXPECT_EQ(r.record.phases[0].outcome, Outcome::Error);
    EXPECT_EQ(r.record.phases[0].errorCode, -21);
    EXPECT_NE(r.record.phases[0].errorText.find("nobody answers"), std::string::npos);
    EXPECT_EQ(r.calls.powerOff, 1);
}

TEST(Runner, StopRequestAbortsBetweenPhases) {
    int asked = 0;
    // False on the first two calls, true on the third. Two phases ran, so the question is put once
    // before each phase, and the third phase never starts.
    Ran r = run(mt::readPlan(ZORV_EXAMPLE_PLAN), "good", [&] { return ++asked > 2; });
    EXPECT_EQ(r.record.outcome, Outcome::Aborted);
    EXPECT_EQ(r.record.phases.size(), mt::readPlan(ZORV_EXAMPLE_PLAN).phases.size());
    EXPECT_EQ(phasesRun(r.record, "the run was stopped"), 2u);
    EXPECT_FALSE(r.record.endedAt.empty());
    EXPECT_EQ(r.calls.powerOff, 1);
}

// The first %s is the rule, the second a place for more keys of the same phase; both stand before
// [[phase.measure]], after which keys would belong to the measure. The expected chip id 0x1234 is
// not the good module's, so the first phase fails on each attempt.
const char* const kStopPlan = R"([plan]
name = "rules"
settings = "s.ini"
[sensor]
chip_id_registers = [0x1000, 0x1001]
[[phase]]
name = "wrong id"
kind = "identity"
on_fail = "%s"
%s
  [[phase.measure]]
  name = "chip_id"
  units = "code"
  expect = 0x1234
[[phase]]
name = "power"
kind = "power"
  [[phase.measure]]
  name = "current_total"
  units = "mA"
  high = 1000
)";

mt::Plan rulePlan(const char* rule, const char* extra) {
    char text[1024];
    std::snprintf(text, sizeof text, kStopPlan, rule, extra);
    return mt::parsePlan(text, "rules.toml");
}

// `currentReads` shows from the board's side whether the second phase ran: the power phase reads
// the currents once, and a skipped one not at all.
struct RuleCase {
    const char* rule;
    const char* extra;
    std::size_t phasesRun;
    int currentReads;
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, FailedPhaseGoesOnStopsOrRepeats) {
    const RuleCase& c = GetParam();
    Ran r = run(rulePlan(c.rule, c.extra), "good");
    EXPECT_EQ(r.record.outcome, Outcome::Fail);
    EXPECT_EQ(r.record.phases.size(), 2u);
    EXPECT_EQ(phasesRun(r.record, "phase wrong id ended FAIL and its rule stops the run"), c.phasesRun);
    EXPECT_EQ(r.calls.currents, c.currentReads);
}

// "repeat" with no `then` stops the run once its repeats are used up; with then = "continue" the
// power phase still follows.
INSTANTIATE_TEST_SUITE_P(Table, Rules,
                         ::testing::Values(RuleCase{"continue", "", 2, 1}, RuleCase{"stop", "", 1, 0},
                                           RuleCase{"repeat", "repeat = 3", 1, 0},
                                           RuleCase{"repeat", "repeat = 1\nthen = \"continue\"", 2, 1}));

TEST(Runner, RepeatRunsThePhaseAtMostNMoreTimes) {
    Ran r = run(rulePlan("repeat", "repeat = 3"), "good");
    std::size_t again = 0;
    // Each search starts one char after the last match; without the ++at it would find the same
    // place forever.
    for (std::size_t at = 0; (at = r.printed.find("failed, again", at)) != std::string::npos; ++at) ++again;
    EXPECT_EQ(again, 3u);
}

// A region without an edge: its measurement is UNMEASURED with the reason,
// the other region is still measured, no board failed, and the phase
// after runs or is SKIPPED as the rule says.
const char* const kEdgelessPlan = R"([plan]
name = "edgeless"
settings = "s.ini"
[sensor]
focus_registers = [0x3020, 0x3021]
[region.centre]
x = 0.5
y = 0.5
size = 0.2
[region.blank]
x = 0.2
y = 0.2
size = 0.2
[[phase]]
name = "edge conditions"
kind = "conditions"
light = 0.04
scene = "slanted_edge"
frames = 1
[[phase]]
name = "%s"
kind = "%s"
on_fail = "%s"
%s
[[phase]]
name = "power"
kind = "power"
  [[phase.measure]]
  name = "current_total"
  units = "mA"
  high = 1000
)";

// Gives mtf50.centre and mtf50.blank, one measurement per region, so the good one can show that
// the phase goes on despite the region without an edge.
const char* const kSharpnessPhase = R"(  [[phase.measure]]
  name = "mtf50"
  units = "cy/px"
  regions = ["centre", "blank"]
  high = 1)";

// The sweep takes 384, 512 and 640, which would bracket the peak at 500 if the region had an edge.
// The limits are met by such a peak too, so the missing edge is the one thing that can spoil the
// phase.
const char* const kFocusPhase = R"(from = 384
to = 640
step = 128
region = "blank"
  [[phase.measure]]
  name = "focus_peak_code"
  units = "code"
  low = 300
  high = 700)";

// `attempts` counts the first try too, so repeat = 2 gives 3. `nextRuns` says whether the power
// phase after it runs or is SKIPPED.
struct EdgelessCase {
    const char* what;
    const char* name;
    const char* kind;
    const char* rule;
    const char* extra;
    const char* unmeasured;  // the measurement that could not be made
    int attempts;            // of the phase with no edge
    bool nextRuns;
};

// GoogleTest calls this to show the parameter in its output; without it, it would print the
// struct's raw bytes.
void PrintTo(const EdgelessCase& c, std::ostream* os) { *os << c.what; }

class Edgeless : public ::testing::TestWithParam<EdgelessCase> {};

TEST_P(Edgeless, AMeasurementThatCannotBeMadeIsUnmeasuredNotABoardError) {
    const EdgelessCase& c = GetParam();
    // `extra` goes first because its keys belong to the phase; after the measure block, TOML would
    // take them as keys of the measure.
    std::string body = std::string(c.extra) + "\n" + (std::string(c.kind) == "image" ? kSharpnessPhase : kFocusPhase);
    char text[4096];
    std::snprintf(text, sizeof text, kEdgelessPlan, c.name, c.kind, c.rule, body.c_str());
    Ran r = run(mt::parsePlan(text, "edgeless.toml"), "good");
    ASSERT_EQ(r.record.phases.size(), 3u) << r.printed;
    const zorvcap::results::Phase& p = r.record.phases[1];
    EXPECT_EQ(p.outcome, Outcome::Unmeasured);
    EXPECT_FALSE(p.errorCode);
    EXPECT_NE(p.errorText.find("no edge found across the region"), std::string::npos) << p.errorText;
    const auto* m = find(r.record, c.unmeasured);
    ASSERT_TRUE(m) << r.printed;
    EXPECT_EQ(m->outcome, Outcome::Unmeasured);
    // NaN rather than a number such as 0, which for the sharpness phase would lie under its high =
    // 1 and look like a good result.
    EXPECT_TRUE(std::isnan(m->value));
    EXPECT_NE(m->reason.find("no edge found across the region"), std::string::npos) << m->reason;
    if (std::string(c.kind) == "image") {
        EXPECT_EQ(find(r.record, "mtf50.centre")->outcome, Outcome::Pass);
    }
    EXPECT_EQ(r.calls.currents, c.nextRuns ? 1 : 0);
    EXPECT_EQ(phasesRun(r.record, "phase " + std::string(c.name) + " ended UNMEASURED"), c.nextRuns ? 3u : 2u);
    EXPECT_EQ(r.record.outcome, Outcome::Unmeasured);
    std::size_t again = 0;
    for (std::size_t at = 0; (at = r.printed.find("could not measure, again (", at)) != std::string::npos; ++at)
        ++again;
    EXPECT_EQ(again + 1, static_cast<std::size_t>(c.attempts));
    EXPECT_NE(r.printed.find("verdict: UNMEASURED (" + std::string(c.unmeasured) + " UNMEASURED)"),
              std::string::npos)
        << r.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Edgeless,
    ::testing::Values(
        EdgelessCase{"sharpness, continue", "sharpness", "image", "continue", "", "mtf50.blank", 1, true},
        EdgelessCase{"sharpness, stop", "sharpness", "image", "stop", "", "mtf50.blank", 1, false},
        EdgelessCase{"sharpness, repeat then continue", "sharpness", "image", "repeat",
                     "repeat = 2\nthen = \"continue\"", "mtf50.blank", 3, true},
        EdgelessCase{"focus sweep, continue", "focus", "focus", "continue", "", "focus_peak_code", 1, true}));

TEST(Outcome, ValueAgainstLimitsAndMarginalBand) {
    mt::Plan plan = mt::readPlan(ZORV_EXAMPLE_PLAN);
    // The plan's limits are in mA and the values judged in uA, so 85000 is 85 mA. The ends belong
    // to the better side: 70000 is still PASS and 60000 still MARGINAL, while 59999, or 59.999 mA,
    // is FAIL.
    const mt::PlannedMeasurement& dvdd = plan.phases[0].measurements[0];  // 60..110 mA, marginal 70..100
    struct {
        double ua;
        Outcome want;
    } cases[] = {{85000, Outcome::Pass},  {70000, Outcome::Pass},     {100000, Outcome::Pass},
                 {65000, Outcome::Marginal}, {105000, Outcome::Marginal}, {60000, Outcome::Marginal},
                 {59999, Outcome::Fail},  {110001, Outcome::Fail}};
    for (const auto& c : cases)
        EXPECT_EQ(mt::judgeValue(dvdd, "", c.ua).outcome, c.want) << c.ua << " uA";
}

TEST(Outcome, RunVerdict) {
    using Ph = zorvcap::results::Phase;
    // These phases hold no measurements, so the verdicts below come from the phases' own outcomes.
    Ph pass{"a", Outcome::Pass, {}, "", {}}, fail{"b", Outcome::Fail, {}, "", {}}, error{"c", Outcome::Error, -3, "x", {}};
    EXPECT_EQ(mt::runVerdict({pass, pass}, false), Outcome::Pass);
    EXPECT_EQ(mt::runVerdict({pass, fail}, false), Outcome::Fail);
    // The worst outcome wins wherever it stands in the list: ERROR over FAIL, FAIL over
    // UNMEASURED, UNMEASURED over PASS.
    EXPECT_EQ(mt::runVerdict({fail, error}, false), Outcome::Error);
    Ph unmeasured{"d", Outcome::Unmeasured, {}, "mtf50.centre: no edge", {}};
    Ph skipped{"e", Outcome::Skipped, {}, "not run", {}};
    EXPECT_EQ(mt::runVerdict({pass, unmeasured, skipped}, false), Outcome::Unmeasured);
    EXPECT_EQ(mt::runVerdict({unmeasured, fail}, false), Outcome::Fail);
    EXPECT_EQ(mt::runVerdict({unmeasured, error}, false), Outcome::Error);
    // A SKIPPED phase does not lower the verdict by itself; the phase that caused the skipping
    // does that.
    EXPECT_EQ(mt::runVerdict({pass, skipped}, false), Outcome::Pass);
    // A stop outranks even phases that all passed, since the plan was not carried through.
    EXPECT_EQ(mt::runVerdict({pass}, true), Outcome::Aborted);
    EXPECT_EQ(mt::runVerdict({}, false), Outcome::Pass);
}

}  // namespace
