// The plan reader: the example plan as the runner needs it, and bad plans
// refused with the line of the fault and what it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moduletest/plan.h"

namespace mt = zorvcap::moduletest;

namespace {

// ZORV_EXAMPLE_PLAN is a path that the build has to define. The test pins names, numbers and order
// in that file, so a change to the example can mean a change here: phase 0 must stay the power
// phase and phase 1 the identity phase.
TEST(Plan, ExamplePlanReadsWhole) {
    mt::Plan plan = mt::readPlan(ZORV_EXAMPLE_PLAN);
    EXPECT_EQ(plan.name, "module-1080p");
    // Just the file name is looked for, so the test does not depend on any directory in front of
    // it.
    EXPECT_NE(plan.settings.find("sensor-1920x1080.ini"), std::string::npos);
    // The assertion on the size ends the test before an index could run past the end; the ones on
    // phases, measurements and writes below do the same.
    ASSERT_EQ(plan.sensor.chipId.size(), 2u);
    EXPECT_EQ(plan.sensor.chipId[0], 0x1000u);
    // Both optionals are dereferenced without a check, so the example has to keep the two ends of
    // its serial range.
    EXPECT_EQ(*plan.sensor.serialFirst, 0x1010u);
    EXPECT_EQ(*plan.sensor.serialLast, 0x101Fu);
    // A lower bound rather than an exact count lets phases be added to the example without
    // touching this test.
    ASSERT_GE(plan.phases.size(), 5u);
    const mt::Phase& power = plan.phases[0];
    EXPECT_EQ(power.kind, mt::PhaseKind::Power);
    ASSERT_FALSE(power.measurements.empty());
    const mt::PlannedMeasurement& dvdd = power.measurements[0];
    EXPECT_EQ(dvdd.entry->name, "current_dvdd");
    EXPECT_EQ(dvdd.unit->name, "mA");
    EXPECT_EQ(*dvdd.limits.low, 60);
    EXPECT_EQ(*dvdd.limits.marginalHigh, 100);
    const mt::Phase& identity = plan.phases[1];
    EXPECT_EQ(identity.onFail, mt::FailRule::Repeat);
    EXPECT_EQ(identity.repeats, 2);
    // Equal low and high limits pin the measurement to a single value.
    EXPECT_EQ(*identity.measurements[0].limits.low, 0x5A19);
    EXPECT_EQ(*identity.measurements[0].limits.high, 0x5A19);
    ASSERT_EQ(identity.writes.size(), 2u);
    EXPECT_EQ(identity.writes[1].address, 0x4002u);
    // The focus phase is searched for by kind, so it may stand anywhere in the plan. Without the
    // flag, a plan that had lost its focus phase would skip the checks in the loop and still pass.
    bool focus = false;
    for (const mt::Phase& p : plan.phases)
        if (p.kind == mt::PhaseKind::Focus) {
            focus = true;
            // at() throws on an empty list, which fails the test instead of reading past the end.
            EXPECT_EQ(p.sweep.regions.at(0), "centre");
            EXPECT_LT(p.sweep.from, p.sweep.to);
        }
    EXPECT_TRUE(focus);
}

const char* const kHead = R"([plan]
name = "t"
settings = "s.ini"
[sensor]
chip_id_registers = [0x1000, 0x1001]
[region.centre]
x = 0.5
)";

struct BadPlan {
    const char* body;  // after kHead (7 lines)
    int line;
    // A part of the message is enough, so a row can leave out the words around it.
    const char* says;
};

// Each case: the plan's fault, the line it is on, and a part of the message.
const BadPlan kBad[] = {
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"x\"\nunits = \"mA\"\nhigh = 1 = 2\n",
     14, "not TOML"},
    {"[[phase]]\nname = \"p\"\nkind = \"warmup\"\n", 10, "unknown phase kind 'warmup'"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_vpp\"\nunits = \"mA\"\nhigh = 1\n",
     12, "unknown measurement 'current_vpp'"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\ncolour = \"red\"\n", 11, "unknown key 'colour' in phase p"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = 10\nhigh = 5\n",
     14, "low limit 10.000000 is above high limit 5.000000"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = 10\nhigh = 50\nmarginal_low = 5\n",
     11, "marginal limits must lie within the limits"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"DN\"\nhigh = 1\n",
     13, "unit 'DN' does not fit current_dvdd (uA, mA, A)"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n",
     11, "has no limits"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"mean_level\"\nunits = \"DN\"\nhigh = 1\n",
     12, "mean_level belongs in a image phase, not in a power one"},
    {"[[phase]]\nname = \"p\"\nkind = \"image\"\n[[phase.measure]]\nname = \"defects_hot\"\nunits = \"count\"\nhigh = 1\n",
     8, "phase p comes before any conditions phase"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = 0.1\n[[phase]]\nname = \"i\"\nkind = \"image\"\n"
     "[[phase.measure]]\nname = \"defects_dead\"\nunits = \"count\"\nhigh = 70\n",
     15, "defects_dead is judged against dark frames"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = 0.1\n[[phase]]\nname = \"d\"\nkind = \"image\"\n"
     "[[phase.measure]]\nname = \"dark_level\"\nunits = \"DN\"\nhigh = 70\n",
     15, "dark_level needs capped conditions"},
    {"[[phase]]\nname = \"p\"\nkind = \"identity\"\non_fail = \"retry\"\n", 11, "on_fail must be continue, stop or repeat"},
    {"[[phase]]\nname = \"p\"\nkind = \"identity\"\non_fail = \"repeat\"\n", 8, "needs repeat = N"},
    {"[[phase]]\nname = \"p\"\nkind = \"identity\"\nwrites = [[0x10000, 1]]\n", 11,
     "a register address must be an integer from 0 to 65535"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nexposure_lines = 100\n", 11,
     "exposure_lines needs [sensor] exposure_registers"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\ncap = true\n[[phase]]\nname = \"f\"\nkind = \"focus\"\n"
     "region = \"nowhere\"\n",
     12, "focus sweep needs region"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\n[[phase]]\nname = \"i\"\nkind = \"image\"\n[[phase.measure]]\n"
     "name = \"mtf50\"\nunits = \"cy/px\"\nregions = [\"corner\"]\nlow = 0.1\n",
     17, "no region 'corner'"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\n[[phase]]\nname = \"i\"\nkind = \"image\"\n[[phase.measure]]\n"
     "name = \"mean_level\"\nunits = \"DN\"\nchannels = [\"G\"]\nlow = 1\n",
     17, "unknown channel 'G'"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "high = \"lots\"\n",
     14, "high must be a number"},
    {"", 1, "the plan has no [[phase]] tables"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase\xcb\x92measure]]\n", 11, "beyond ASCII outside a string"},
    {"[[phase]]\nname = 'caf\xc3\xa9'\n", 9, "go in \"...\" strings"},
    {"[[phase]]\nname = \"caf\xc3\"\n", 9, "not UTF-8"},
    {"[[phase]]\nname = \"\"\"a\n\"\"\"\nkind = [\"x\"\xcb\x92 \"y\"]\n", 11, "beyond ASCII outside a string"},
    // nan passes every comparison with a limit, inf stands for one.
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = nan\nhigh = 5\n",
     14, "low must be a finite number"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = 1\nhigh = nan\n",
     15, "high must be a finite number"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "expect = -nan\n",
     14, "expect must be a finite number"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "high = inf\n",
     14, "high must be a finite number"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = -inf\n",
     14, "low must be a finite number"},
    {"[[phase]]\nname = \"p\"\nkind = \"power\"\n[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\n"
     "low = 1\nmarginal_high = +inf\n",
     15, "marginal_high must be a finite number"},
    // Regions found on the chart.
    {"[region.c2]\nfield = 1.5\ncorner = \"top_left\"\nedge = \"vertical\"\n", 9, "field must be within 0 to 1"},
    {"[region.c2]\nfield = 0.5\nedge = \"vertical\"\n", 8, "corner must be top_left, top_right"},
    {"[region.c2]\nfield = 0.5\ncorner = \"middle\"\nedge = \"vertical\"\n", 8, "corner must be top_left"},
    {"[region.c2]\nfield = 0\nedge = \"diagonal\"\n", 8, "edge must be \"vertical\" or \"horizontal\""},
    {"[region.c2]\nfield = 0\n", 8, "edge must be \"vertical\" or \"horizontal\""},
    {"[region.c2]\nx = 0.5\nfield = 0\nedge = \"vertical\"\n", 8, "give x, y and size, or field and edge, not both"},
    {"[region.c2]\nfield = 0\nedge = \"vertical\"\nwithin = 0\n", 11, "within must be within (0, 1]"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\n[[phase]]\nname = \"f\"\nkind = \"focus\"\n"
     "region = \"centre\"\nsearch = \"random\"\n",
     15, "search must be \"sweep\", \"coarse_fine\" or \"auto\""},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\n[[phase]]\nname = \"f\"\nkind = \"focus\"\n"
     "region = \"centre\"\nregions = [\"centre\"]\n",
     11, "give region or regions, not both"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\n[[phase]]\nname = \"f\"\nkind = \"focus\"\n"
     "regions = [\"centre\", \"corner\"]\n",
     11, "no region 'corner'"},
    {"y = nan\n", 8, "y must be a finite number"},
    {"size = inf\n", 8, "size must be a finite number"},
    {"[region.edge]\nx = -inf\n", 9, "x must be a finite number"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = nan\n", 11, "light must be a finite number"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = inf\n", 11, "light must be a finite number"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = -0.5\n", 11, "light must be from 0 to 1e+06 W/m2"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nlight = 2e6\n", 11, "light must be from 0 to 1e+06 W/m2"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nwavelength_nm = nan\n", 11,
     "wavelength_nm must be a finite number"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nwavelength_nm = inf\n", 11,
     "wavelength_nm must be a finite number"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nwavelength_nm = 0\n", 11,
     "wavelength_nm must be from 200 to 2000 nm"},
    {"[[phase]]\nname = \"c\"\nkind = \"conditions\"\nwavelength_nm = -525\n", 11,
     "wavelength_nm must be from 200 to 2000 nm"},
};

// googletest finds this overload through the namespace of BadPlan, so it has to stay beside the
// type. Without it a failing case would be shown as the raw bytes of the struct, pointers
// included.
void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.says; }

// The fixture has no state of its own; it ties the table's rows to the test below, which runs once
// for each row.
class BadPlans : public ::testing::TestWithParam<BadPlan> {};

TEST_P(BadPlans, RefusedWithLineAndReason) {
    const BadPlan& c = GetParam();
    try {
        // The file name passed here is not opened: the text comes in as a string, and the name
        // serves as the prefix of the messages, as in "bad.toml:10: ".
        mt::parsePlan(std::string(kHead) + c.body, "bad.toml");
        // Reaching this line means that no exception was thrown. FAIL also returns from the test,
        // and the body is printed so that the row can be recognised.
        FAIL() << "accepted:\n" << c.body;
    } catch (const mt::PlanError& e) {
        const std::string want = "bad.toml:" + std::to_string(c.line) + ": ";
        bool found = false;
        // A faulty plan may be refused with several errors, and their order does not matter here.
        // One message must carry both the line and the text; the two found in different messages
        // do not count.
        for (const std::string& m : e.errors())
            found = found || (m.rfind(want, 0) == 0 && m.find(c.says) != std::string::npos);
        // The full list of errors is printed, so a failure shows whether the line, the wording or
        // the whole check is off.
        EXPECT_TRUE(found) << "wanted " << want << "... " << c.says << "\ngot: " << ::testing::PrintToString(e.errors());
    }
}

// ValuesIn takes the whole array, so a new row becomes a test without further registration. The
// tests are numbered by position, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, BadPlans, ::testing::ValuesIn(kBad));

// A defect measurement whose frames cannot show its class is refused: dead
// and stuck pixels and clusters need lit frames beside dark ones of the same
// exposure and gain, a hot threshold in electrons the module's gain.
const char* const kDefectHead = R"([plan]
name = "t"
settings = "s.ini"
[sensor]
exposure_registers = [0x3000, 0x3001]
gain_register = 0x3002
[[phase]]
name = "dark"
kind = "conditions"
cap = true
exposure_lines = 1688
[[phase]]
name = "capped"
kind = "image"
)";  // 14 lines

// Parses a plan and hands back its errors, with an empty list standing for an accepted plan. An
// exception of another type is not caught here and fails the calling test.
std::vector<std::string> planErrors(const std::string& text) {
    try {
        mt::parsePlan(text, "d.toml");
    } catch (const mt::PlanError& e) {
        return e.errors();
    }
    return {};
}

TEST(Plan, DefectsOnlyWhereTheFramesCanShowThem) {
    // The capped phase in kDefectHead has 1688 exposure lines, and this lit phase uses the same
    // number so that the two sets of frames can be compared.
    const std::string lit = "[[phase]]\nname = \"lit\"\nkind = \"conditions\"\nlight = 0.01\nexposure_lines = 1688\n"
                            "[[phase]]\nname = \"flat\"\nkind = \"image\"\n";  // lines 15 to 22
    const auto measure = [](const char* name) {
        return std::string("[[phase.measure]]\nname = \"") + name + "\"\nunits = \"count\"\nhigh = 1\n";
    };
    struct Case {
        std::string body;
        int line;  // 0: accepted
        const char* says;
    };
    const Case cases[] = {
        {measure("defects_hot"), 0, ""},
        {measure("defects_dead"), 15, "defects_dead needs lit frames"},
        {measure("defects_stuck"), 15, "defects_stuck needs lit frames"},
        {measure("defect_clusters_adjacent"), 15, "defect_clusters_adjacent needs lit frames"},
        {measure("defect_clusters_same_channel"), 15, "needs lit frames"},
        {lit + measure("defects_dead") + measure("defects_stuck") + measure("defects_hot"), 0, ""},
        {"[phase.defects]\nhot_above_e_per_s = 400\n" + measure("defects_hot"), 15,
         "a hot threshold in electrons needs dn_per_electron"},
        {"[phase.defects]\nhot_above_e = 10\n" + measure("defects_hot"), 15, "needs dn_per_electron"},
        {"[phase.defects]\nhot_above_dn = 10\n" + measure("defects_hot"), 0, ""},
        {"[phase.defects]\nhot_above_dn = 10\nhot_above_e = 3\n" + measure("defects_hot"), 15, "give one of"},
        {"[phase.defects]\nhot_above_dn = 10\n", 15, "has [phase.defects] but measures no defects"},
        {"[phase.defects]\nwindow = 4\n" + measure("defects_hot"), 16, "window must be odd"},
        {"[phase.defects]\nstuck_away_dn = -1\n" + measure("defects_hot"), 16, "stuck_away_dn must be above 0"},
        {"[phase.defects]\ncolour = 1\n" + measure("defects_hot"), 16, "unknown key 'colour' in [phase.defects]"},
        {"[[phase]]\nname = \"lit\"\nkind = \"conditions\"\nlight = 0.01\nexposure_lines = 338\n"
         "[[phase]]\nname = \"flat\"\nkind = \"image\"\n" + measure("defects_stuck"),
         23, "phase dark must take them at the exposure_lines and gain_code of phase lit"},
        {"[[phase]]\nname = \"lit\"\nkind = \"conditions\"\nlight = 0.01\nexposure_lines = 1688\ngain_code = 32\n"
         "[[phase]]\nname = \"flat\"\nkind = \"image\"\n" + measure("defects_dead"),
         24, "compares lit and dark frames"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> errors = planErrors(kDefectHead + c.body);
        // An accepted plan must give no errors at all, so an unrelated complaint about the head
        // fails these cases too.
        if (c.line == 0) {
            EXPECT_TRUE(errors.empty()) << c.body << ::testing::PrintToString(errors);
            continue;
        }
        const std::string want = "d.toml:" + std::to_string(c.line) + ": ";
        bool found = false;
        // The line and the text must be found in the same message; other errors beside it are
        // allowed.
        for (const std::string& m : errors) found = found || (m.rfind(want, 0) == 0 && m.find(c.says) != std::string::npos);
        EXPECT_TRUE(found) << c.body << "wanted " << want << "... " << c.says << "\ngot: " << ::testing::PrintToString(errors);
    }
    // A gain in the dark frames' conditions lets the threshold be a rate.
    std::string gained = kDefectHead;
    // 21 is the length of "exposure_lines = 1688". The key is put back and dn_per_electron added
    // on a line after it, which places it in the dark conditions phase and not in the image phase
    // that ends the head.
    gained.replace(gained.find("exposure_lines = 1688"), 21, "exposure_lines = 1688\ndn_per_electron = 0.25");
    // The same threshold table was refused above for want of dn_per_electron, so the added gain
    // alone makes the difference.
    EXPECT_TRUE(planErrors(gained + "[phase.defects]\nhot_above_e_per_s = 400\n" + measure("defects_hot")).empty());
}

TEST(Plan, EveryErrorIsReportedNotOnlyTheFirst) {
    const char* body = "[[phase]]\nname = \"p\"\nkind = \"power\"\nsize = 1\nweight = 2\n";
    try {
        mt::parsePlan(std::string(kHead) + body, "two.toml");
        FAIL();
    } catch (const mt::PlanError& e) {
        // The exact count matters as much as the messages: both keys are reported, in the order of
        // the text, and the power phase's lack of measurements is not an error. The assertion also
        // guards the two indexes below.
        ASSERT_EQ(e.errors().size(), 2u);
        EXPECT_EQ(e.errors()[0], "two.toml:11: unknown key 'size' in phase p");
        EXPECT_EQ(e.errors()[1], "two.toml:12: unknown key 'weight' in phase p");
    }
}

TEST(Plan, TextBeyondAsciiInStringsAndCommentsIsFine) {
    // The literals are split after \xbc because a hex escape takes in as many hex digits as
    // follow, and the f of the next word would be read as one. The lone quote in the comment must
    // not open a string, and the escaped quote in the name must not close it; either mistake would
    // make the accented letters look as if they stood outside a string.
    const char* text = "# Pr\xc3\xbc" "fplan \"\n[plan]\nname = \"Pr\xc3\xbc" "fung \\\" \xc3\xa9\"\nsettings = \"s\xc3\xa9.ini\"\n"
                       "[[phase]]\nname = \"\"\"multi\n\xc3\xa9 line\"\"\"\nkind = \"power\"\n";
    mt::Plan plan = mt::parsePlan(text, "utf8.toml");
    // The escape is resolved to a plain quote, while the UTF-8 bytes come through unchanged.
    EXPECT_EQ(plan.name, "Pr\xc3\xbc" "fung \" \xc3\xa9");
    // The line break inside the triple quotes is part of the name.
    EXPECT_EQ(plan.phases.at(0).name, "multi\n\xc3\xa9 line");
}

// toml++ recurses once per level of tables, so nesting is bounded before
// it reads a plan: one key of 300 000 parts overflowed the stack.
TEST(Plan, NestingBeyondBoundsIsRefusedBeforeToml) {
    // Joins n copies of part with between, so repeated("a", ".", 3) is a.a.a. The loop starts at 1
    // because the first copy is already in text.
    auto repeated = [](const std::string& part, const std::string& between, int n) {
        std::string text = part;
        for (int i = 1; i < n; ++i) text += between + part;
        return text;
    };
    const std::string phase = "[[phase]]\nname = \"p\"\nkind = \"power\"\n";
    const struct {
        std::string body;
        int line;
        const char* says;
    } cases[] = {
        {phase + repeated("a", ".", 300000) + " = 1\n", 11, "a key of more than 64 parts"},
        {phase + repeated("\"a\"", " . ", 65) + " = 1\n", 11, "a key of more than 64 parts"},
        {"[" + repeated("a", ".", 300000) + "]\n", 8, "a key of more than 64 parts"},
        {"[[" + repeated("a", ".", 65) + "]]\n", 8, "a key of more than 64 parts"},
        {"[" + repeated("a", ".", 40) + "]\n" + repeated("b", ".", 40) + " = 1\n", 9, "nested more than 64 levels"},
        {phase + "\nwrites = " + std::string(300, '[') + std::string(300, ']') + "\n", 12,
         "nested more than 64 levels"},
        {phase + "x = " + repeated("{a.a.a.a = ", "", 20) + "1" + std::string(20, '}') + "\n", 11,
         "nested more than 64 levels"},
    };
    for (const auto& c : cases) {
        // The trace is cut to 80 characters because the longest bodies run to about 600000.
        SCOPED_TRACE(c.body.substr(0, 80));
        try {
            mt::parsePlan(std::string(kHead) + c.body, "deep.toml");
            FAIL() << "accepted";
        } catch (const mt::PlanError& e) {
            // Exactly one error is expected, so the refusal for depth must not be followed by
            // complaints about the rest of the plan.
            ASSERT_EQ(e.errors().size(), 1u);
            EXPECT_EQ(e.errors()[0].rfind("deep.toml:" + std::to_string(c.line) + ": ", 0), 0u) << e.errors()[0];
            EXPECT_NE(e.errors()[0].find(c.says), std::string::npos) << e.errors()[0];
        }
    }
}

// What only looks deep (brackets and dots in strings and comments) is not.
TEST(Plan, BracketsInStringsAndCommentsAreNoNesting) {
    // Both runs are longer than the 64 allowed, so counting any of them as nesting would refuse
    // the plan.
    const std::string deep(200, '[');
    const std::string dots(150, '.');
    // The runs stand in a comment and in each of the four kinds of TOML string. In the
    // description, an escaped quote is followed by two plain ones: a scan that missed the
    // backslash would see three quotes, end the string there and count the 200 brackets after it.
    // The backslash at the end of the line before is an escape too, and must not disturb the scan.
    const std::string text = "# " + deep + dots + "\n[plan]\nname = \"" + deep + "\\\"" + dots + "\"\n" +
                             "settings = 'a" + dots + "'\ndescription = \"\"\"\n" + deep + "\\\n\\\"\"\"" + deep +
                             "\"\"\"\n[[phase]]\nname = '''" + deep + "\n" + dots + "'''\nkind = \"power\"\n";
    mt::Plan plan = mt::parsePlan(text, "flat.toml");
    // Both runs must survive whole, with the escaped quote between them reduced to a plain one.
    EXPECT_EQ(plan.name, deep + "\"" + dots);
    EXPECT_EQ(plan.phases.at(0).name, deep + "\n" + dots);
}

// Some Windows editors begin a file with a byte order mark; the lines of
// errors stay as the editor shows them.
TEST(Plan, ByteOrderMarkIsTaken) {
    // These are the three bytes of U+FEFF in UTF-8. They come before the first line but add no
    // line of their own.
    const std::string bom = "\xEF\xBB\xBF";
    mt::Plan plan = mt::parsePlan(bom + kHead + "[[phase]]\nname = \"p\"\nkind = \"power\"\n", "bom.toml");
    EXPECT_EQ(plan.name, "t");
    try {
        mt::parsePlan(bom + kHead + "[[phase]]\nname = \"p\"\nkind = \"warmup\"\n", "bom.toml");
        FAIL() << "accepted";
    } catch (const mt::PlanError& e) {
        EXPECT_EQ(e.errors().at(0).rfind("bom.toml:10: unknown phase kind", 0), 0u) << e.errors()[0];
    }
}

TEST(Plan, MissingFileNamed) {
    // A file that cannot be read is reported with the same exception type as a faulty plan, so a
    // caller can handle both in one place.
    EXPECT_THROW(mt::readPlan("/nonexistent/plan.toml"), mt::PlanError);
}

}  // namespace
