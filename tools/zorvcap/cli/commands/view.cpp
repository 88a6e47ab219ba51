/*
 * Registers the view subcommand and, when --plan is given, turns a test plan into what the live
 * view can use. The callback runs after parsing: readViewPlan reads and parses the plan,
 * focusPlanOf copies its regions and focus registers, and planBalanceOf derives the display's
 * white balance. Both results land in the same ViewOptions that view::runView then takes, so the
 * plan has to be read first. A plan with errors ends the command, while a refused golden reference
 * is only noted in the options.
 */
#include "cli/commands.h"

#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "base/text.h"
#include "formats/raw_format.h"
#include "moduletest/golden.h"
#include "moduletest/plan.h"
#include "os/sha256.h"
#include "view/view_command.h"

namespace zorvcap {

namespace {

// The plan's regions, focus registers and MTF50 low limits, as the view's
// focus aid takes them.
view::FocusPlan focusPlanOf(const moduletest::Plan& plan) {
    view::FocusPlan out;
    out.focusRegisters = plan.sensor.focus;
    for (const moduletest::Region& g : plan.regions) {
        view::FocusRegion r;
        r.name = g.name;
        r.x = g.x;
        r.y = g.y;
        r.size = g.size;
        r.onChart = g.onChart;
        r.vertical = g.vertical;
        r.within = g.within;
        // A region may be named by several measurements in several phases, so all are searched and
        // the strictest low limit wins. With perBase 1 and limits 0.2 and 0.25, low becomes 0.2 at
        // the first match and 0.25 at the second. A region that no such measurement names keeps
        // low unset.
        for (const moduletest::Phase& phase : plan.phases)
            for (const moduletest::PlannedMeasurement& m : phase.measurements) {
                // The dereferences of limits.low below rely on this check.
                if (m.entry->name != "mtf50" || !m.limits.low) continue;
                for (const std::string& name : m.regions)
                    if (name == g.name) r.low = std::max(r.low.value_or(*m.limits.low * m.unit->perBase),
                                                         *m.limits.low * m.unit->perBase);
            }
        out.regions.push_back(r);
    }
    return out;
}

// The golden modules' white balance for the display. A reference the test
// would refuse is refused here too, but only the display loses by it.
view::PlanBalance planBalanceOf(const moduletest::Plan& plan, const std::string& planHash) {
    view::PlanBalance out;
    // Without a golden reference both gains and refused stay unset, so nothing is reported.
    if (!plan.golden) return out;
    try {
        const moduletest::GoldenReference golden = moduletest::readGoldenReference(plan, planHash);
        // No gains come back for ratios that cannot be used; the text then shows both values so
        // that the reference can be corrected.
        out.gains = view::balanceOfRatios(golden.mean[0], golden.mean[1]);
        if (!out.gains)
            out.refused = plan.path + ": the golden reference " + printable(golden.path, 300) +
                          " holds mean ratios R/Gr " + std::to_string(golden.mean[0]) + ", B/Gr " +
                          std::to_string(golden.mean[1]) + ": not above 0";
    } catch (const moduletest::GoldenError& e) {
        // Kept as text instead of rethrown, so the view still starts.
        out.refused = e.what();
    }
    return out;
}

// What the view takes from --plan. Plan errors are listed as zorvcap test
// lists them.
void readViewPlan(const std::string& path, view::ViewOptions& o) {
    moduletest::Plan plan;
    std::string text;
    try {
        text = moduletest::readPlanFile(path);
        plan = moduletest::parsePlan(text, path);
    } catch (const moduletest::PlanError& e) {
        std::string all;
        // Joins all errors into one line, as main prints one message per failure: "a" and "b" give
        // "--plan p.toml has errors: a; b".
        for (const std::string& m : e.errors()) all += (all.empty() ? " " : "; ") + m;
        throw Error(kUsage, "--plan " + path + " has errors:" + all);
    }
    // Reached only with a parsed plan, so a refused one leaves the options as they were. The hash
    // is taken from the very text that was parsed, not from a second read of the file.
    o.focus = focusPlanOf(plan);
    o.planBalance = planBalanceOf(plan, sha256Hex(text));
}

}  // namespace

void addViewCommand(CLI::App& app, int& status) {
    // Shared with the callback, because the options registered below keep references to its fields
    // and are filled after this function returns. The plan's path is held the same way.
    auto opts = std::make_shared<view::ViewOptions>();
    view::ViewOptions& o = *opts;
    auto* cmd = app.add_subcommand("view", "watch and tune the sensor live in a browser");
    cmd->add_option("SETTINGS", o.settings, "settings file")->required();
    cmd->add_option("-b,--board", o.board, "board name, or its position in 'zorvcap list'")->default_str("0");
    cmd->add_option("--port", o.port, "port to serve on; 0 takes a free one")->default_str(o.port);
    cmd->add_option("--bind", o.bind, "address to listen on (other than 127.0.0.1: reachable from elsewhere)")
        ->default_str(o.bind);
    cmd->add_flag("--no-browser", o.noBrowser, "do not open the default browser");
    cmd->add_option("-o,--output", o.output, "prefix of stored frames: PREFIX000000.raw, .png, PREFIXmanifest.json")
        ->default_str(o.output);
    cmd->add_option("--bayer", o.bayer, "Bayer order: " + bayerChoices(true, " or "))->default_str(o.bayer);
    cmd->add_option("--bits", o.bits, "bits per sample")->default_str(o.bits);
    cmd->add_option("--counter", o.counter, "where frames carry their counter: stamp, stamp@WORD or none")
        ->default_str(o.counter);
    auto plan = std::make_shared<std::string>();
    cmd->add_option("--plan", *plan,
                    "test plan: its regions' MTF50 live, a focus control over its focus registers and its "
                    "golden modules' white balance");
    cmd->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kBoardCall, kInternal}) + "\nview runs until Ctrl-C (SIGINT) or SIGTERM, then closes the camera and the "
                                         "board and exits 0.");
    cmd->callback([&status, opts, plan] {
        // An empty path counts as no plan. Errors thrown here are not caught and reach main, which
        // takes the exit status from them.
        if (!plan->empty()) readViewPlan(*plan, *opts);
        status = view::runView(*opts);
    });
}

}  // namespace zorvcap
