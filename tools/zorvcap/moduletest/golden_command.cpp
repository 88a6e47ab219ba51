/*
 * Measures a plan's golden modules, one board after another, and writes their averaged white
 * balance as the plan's reference. runGoldenCommand turns whatever run throws into a message and
 * an exit status. run cuts the plan down with goldenPlan, has measureModule run it on each board,
 * and checks the serials found against the plan's list. The output file is opened after all
 * modules have been measured and matched, so a refusal before that leaves an existing reference as
 * it was.
 */
#include "moduletest/golden_command.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/errors.h"
#include "base/text.h"
#include "moduletest/golden.h"
#include "moduletest/image_measures.h"
#include "moduletest/runner.h"
#include "os/files.h"
#include "os/sha256.h"
#include "os/staged_file.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;

// What a golden run refuses, with the status it ends with.
struct Refused {
    int status;
    std::string what;
};

// A list of what is let in: a phase kind not named here, Verify among them, is dropped from a
// golden run, and so is a new kind until it is added.
bool measuresOnly(PhaseKind k) {
    return k == PhaseKind::Power || k == PhaseKind::Identity || k == PhaseKind::Conditions || k == PhaseKind::Image ||
           k == PhaseKind::Focus || k == PhaseKind::Calibrate;
}

// One golden module: its serial (from the module) and its white balance.
GoldenModule measureModule(const GoldenOptions& o, const Plan& plan, const std::string& hash, const std::string& board,
                           std::ostream& out) {
    // The bench lives for one module and is destroyed when this function is left, by return or by
    // a thrown Refused.
    std::unique_ptr<Bench> bench = o.openBench ? o.openBench(plan.settings, board)
                                               : std::make_unique<CvBench>(plan.settings, board, o.extras);
    std::optional<std::vector<double>> ratios;
    RunContext context{"", o.station, hash, "", o.stopRequested, {}};
    // The white balance comes out through this callback, not through the run record. It writes to
    // a local by reference, so `context` must not be used after this function. If it is called
    // more than once, the last values that hold wb_ratios stand.
    context.calibrated = [&ratios](const OtpValues& v) {
        auto wb = v.find("wb_ratios");
        if (wb != v.end()) ratios = wb->second.numbers;
    };
    const results::RunRecord r = runPlan(plan, *bench, imageMeasures(), context, out);
    const std::string serial = printable(r.serial);
    // Stopped and failed runs are sorted out first because they say nothing about the module and
    // end with statuses of their own; whatever else is not a pass counts against the module.
    if (r.outcome == Outcome::Aborted) throw Refused{kStopped, "stopped"};
    if (r.outcome == Outcome::Error) throw Refused{kBoardCall, "board " + printable(board) + ": the run ended in ERROR"};
    if (r.outcome != Outcome::Pass)
        throw Refused{kFailed, "golden module " + serial + " did not pass the plan (" +
                                   std::string(results::outcomeName(r.outcome)) + "): it is no reference"};
    if (!ratios || ratios->size() != 3) throw Refused{kFailed, "golden module " + serial + ": its calibrate phase measured no white balance (a plan "
                                                             "that measures wb_r_gr says why)"};
    // The serial goes back as read, not in its printable form, because run compares it with the
    // plan's serials.
    return {r.serial, {(*ratios)[0], (*ratios)[1], (*ratios)[2]}};
}

int run(const GoldenOptions& o, std::ostream& out, std::ostream& err) {
    const std::string text = readPlanFile(o.plan);
    const Plan full = parsePlan(text, o.plan);
    if (!full.golden) throw Refused{kUsage, o.plan + " names no golden modules: it needs a [golden] table"};
    const Plan plan = goldenPlan(full);
    // goldenPlan leaves no phases at all when the plan has no calibrate phase, so this test on the
    // cut-down plan catches that case.
    if (std::none_of(plan.phases.begin(), plan.phases.end(), [](const Phase& p) { return p.kind == PhaseKind::Calibrate; }))
        throw Refused{kUsage, o.plan + " has no calibrate phase to measure the golden modules with"};
    if (!plan.sensor.serialFirst)
        throw Refused{kUsage, o.plan + ": golden modules are known by their serials: the plan needs [sensor] serial_registers"};
    // Renamed into place at the end, it would replace a device or pipe.
    const std::string path = o.out.empty() ? full.golden->reference : o.out;
    // Checked before the first board is powered, so that a bad output path does not cost a whole
    // measurement.
    refuseSpecialOutput(path, o.out.empty() ? "the plan's [golden] reference" : "-o");
    // The hash is of the full plan text, not of the cut-down plan, since readGoldenReference
    // compares it with the hash of the plan that uses the reference.
    const std::string hash = sha256Hex(text);
    const std::vector<std::string> boards = o.boards.empty() ? std::vector<std::string>{"0"} : o.boards;
    std::vector<GoldenModule> modules;
    for (const std::string& board : boards) {
        GoldenModule m = measureModule(o, plan, hash, board, out);
        const std::vector<std::string>& named = full.golden->serials;
        if (std::find(named.begin(), named.end(), m.serial) == named.end())
            throw Refused{kFailed, "board " + printable(board) + " holds module " + printable(m.serial) +
                                       ", which is no golden module of the plan"};
        // A module counted twice would weigh double in the mean and make the spread too small.
        for (const GoldenModule& before : modules)
            if (before.serial == m.serial) throw Refused{kFailed, "golden module " + printable(m.serial) + " measured twice"};
        modules.push_back(std::move(m));
    }
    std::string missing;
    // With the two checks in the loop above, this makes the measured set equal the plan's. For
    // serials A, B and C with boards holding A and C, `missing` becomes "B" and nothing is
    // written.
    for (const std::string& s : full.golden->serials)
        if (std::none_of(modules.begin(), modules.end(), [&](const GoldenModule& m) { return m.serial == s; }))
            missing += (missing.empty() ? "" : ", ") + printable(s);
    if (!missing.empty()) throw Refused{kFailed, "golden modules not measured: " + missing + " (nothing written)"};
    // `modules` is moved away here; the summary below takes its count from `reference`.
    const GoldenReference reference = goldenReferenceOf(full.name, hash, std::move(modules), results::utcNow());
    const std::string body = goldenReferenceText(reference);
    StagedFile file(path);
    file.write(body.data(), body.size());
    // Until the commit the text is not under its final name; leaving by an exception before it
    // keeps the old reference.
    file.commit();
    char line[160];
    std::snprintf(line, sizeof line, "golden: %zu modules, R/Gr %.4f, B/Gr %.4f, Gb/Gr %.4f (spread %.4f, %.4f, %.4f)\n",
                  reference.modules.size(), reference.mean[0], reference.mean[1], reference.mean[2],
                  reference.spread[0], reference.spread[1], reference.spread[2]);
    out << line << "reference: " << printable(path) << '\n';
    (void)err;
    return kOk;
}

}  // namespace

// `last` is one past the last calibrate phase, and 0 when there is none. For Power, Verify,
// Calibrate, Image it is 3: Power and Calibrate stay, Verify goes by its kind and Image by its
// place, as nothing after the calibration adds to the reference.
Plan goldenPlan(const Plan& plan) {
    Plan golden = plan;
    std::size_t last = 0;
    for (std::size_t i = 0; i < plan.phases.size(); ++i)
        if (plan.phases[i].kind == PhaseKind::Calibrate) last = i + 1;
    golden.phases.clear();
    for (std::size_t i = 0; i < last; ++i) {
        if (!measuresOnly(plan.phases[i].kind)) continue;
        // A copy, because measurements are erased from it and the caller's plan must stay whole.
        Phase p = plan.phases[i];
        // What compares with the reference cannot be measured while it is made.
        p.measurements.erase(std::remove_if(p.measurements.begin(), p.measurements.end(),
                                            [](const PlannedMeasurement& m) {
                                                return std::string_view(m.entry->name).find("_golden_ratio") !=
                                                       std::string_view::npos;
                                            }),
                             p.measurements.end());
        golden.phases.push_back(std::move(p));
    }
    return golden;
}

int runGoldenCommand(const GoldenOptions& o, std::ostream& out, std::ostream& err) {
    try {
        return run(o, out, err);
    } catch (const Refused& r) {
        // Flushed first so that the run's own report comes before the error when both streams go
        // to one terminal.
        out.flush();
        err << "zorvcap golden: " << r.what << '\n';
        return r.status;
    } catch (const PlanFileError& e) {
        // The plan errors are caught ahead of the general handlers below, which would give them
        // another status and prefix.
        err << e.what() << '\n';
        return kFile;
    } catch (const PlanError& e) {
        for (const std::string& m : e.errors()) err << m << '\n';
        return kUsage;
    } catch (const Error& e) {
        err << "zorvcap golden: " << e.what() << '\n';
        return e.status();
    } catch (const std::exception& e) {
        err << "zorvcap golden: " << e.what() << '\n';
        return kFile;
    }
}

}  // namespace zorvcap::moduletest
