/*
 * Takes one module through a plan's phases on the bench and returns a record of what was measured
 * and how each phase ended. runPlan() builds a Run, whose run() powers the board, reads the serial
 * if the caller gave none, and sends each phase through runPhase(): the method for its kind
 * returns raw values and judge() turns them into outcomes. Some results pass to later phases
 * through Run's fields, so the plan's order matters: conditions before phases that need frames,
 * calibration before programming. Failures travel as exceptions, whose type decides how the phase
 * or the run ends.
 */
#include "moduletest/runner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "moduletest/calibration_phases.h"
#include "image/focus.h"
#include "moduletest/chart_regions.h"
#include "moduletest/focus_search.h"
#include "moduletest/image_measures.h"
#include "moduletest/otp_program.h"
#include "moduletest/outcome.h"
#include "moduletest/overlay.h"
#include "os/sha256.h"

namespace zorvcap::moduletest {
namespace {

namespace measure = zorv::measure;
using results::Measurement;

// Thrown between steps when a stop was asked for.
struct Stopped {};

// No chart in the frame where regions are to be found on it: nothing
// measured in regions can be, so the run goes no further.
struct ChartMissing : MeasureError {
    using MeasureError::MeasureError;
};

std::vector<std::string> partsOf(const PlannedMeasurement& m, const MeasureResult& found);

// A value as the plan writes it: a chip id in hexadecimal, others as numbers.
std::string shown(double v, bool hex) {
    // The bound of 1e18 keeps the cast within unsigned long long. With hex set, 4660 gives
    // "0x1234"; a fraction, a negative value or NaN fails the test and falls through to six
    // significant digits, so 0.123456789 gives "0.123457".
    char buf[32];
    if (hex && v >= 0 && v == std::floor(v) && v < 1e18)
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A limit that is not set prints as "-", and the marginal pair appears only if at least one side
// of it is set. A low of 10 with a marginal low of 12 gives "[10 .. -] marginal [12 .. -]".
std::string limitText(const Measurement& m) {
    auto num = [&m](const std::optional<double>& v) { return shown(*v, m.hex); };
    std::string s = "[" + (m.low ? num(m.low) : std::string("-")) + " .. " + (m.high ? num(m.high) : "-") + "]";
    if (m.marginalLow || m.marginalHigh)
        s += " marginal [" + (m.marginalLow ? num(m.marginalLow) : std::string("-")) + " .. " +
             (m.marginalHigh ? num(m.marginalHigh) : "-") + "]";
    return s;
}

void printMeasurement(std::ostream& out, const Measurement& m) {
    // snprintf cuts the row at 159 characters, so a long name cannot run past the buffer. The
    // reason is streamed after it and keeps its full length.
    char line[160];
    if (m.outcome == Outcome::Unmeasured)
        std::snprintf(line, sizeof line, "  %-32s %12s %-7s %-44s UNMEASURED", printable(m.name).c_str(), "-", m.units.c_str(),
                      limitText(m).c_str());
    else
        std::snprintf(line, sizeof line, "  %-32s %12s %-7s %-44s %s", printable(m.name).c_str(),
                      shown(m.value, m.hex).c_str(), m.units.c_str(),
                      limitText(m).c_str(), std::string(results::outcomeName(m.outcome)).c_str());
    out << line;
    if (m.outcome == Outcome::Unmeasured) out << ": " << printable(m.reason);
    out << '\n';
}

// The first address holds the high byte: 0x12 and then 0x34 give 0x1234. Two addresses must be
// there, as both are read without a check on the size.
unsigned readWord(Bench& bench, const std::vector<unsigned>& regs) {
    return (bench.readRegister(regs[0]) & 0xFFu) << 8 | (bench.readRegister(regs[1]) & 0xFFu);
}

// " (defects_hot, mtf50.centre)": what failed, for the verdict line.
std::string failedNames(const results::RunRecord& r) {
    std::string names;
    // Walks the phases in record order, a phase's own ERROR before its measurements. Skipped
    // phases carry no measurements and so add nothing, and with no names at all the result is
    // empty, without brackets.
    for (const results::Phase& p : r.phases) {
        if (p.outcome == Outcome::Error) names += (names.empty() ? "" : ", ") + printable(p.name) + " ERROR";
        for (const Measurement& m : p.measurements) {
            if (m.outcome == Outcome::Fail) names += (names.empty() ? "" : ", ") + printable(m.name);
            if (m.outcome == Outcome::Unmeasured) names += (names.empty() ? "" : ", ") + printable(m.name) + " UNMEASURED";
        }
    }
    return names.empty() ? "" : " (" + names + ")";
}

// The state of a single run: run() only ever adds to record_, so an object serves once. The plan,
// bench, table, context and stream are held by reference and must outlive it. Conditions decide
// which frames are taken, the frames feed image, calibrate and verify phases, a focus phase leaves
// its best code for calibration, and calibration leaves the values that a program phase writes.
class Run {
public:
    Run(const Plan& plan, Bench& bench, const MeasureTable& measures, const RunContext& context, std::ostream& out)
        : plan_(plan), bench_(bench), measures_(measures), context_(context), out_(out) {}

    results::RunRecord run();

private:
    results::Phase runPhase(const Phase& phase);
    void skipRest(std::size_t from, const std::string& why);
    MeasureResult measurePhase(const Phase& phase);
    MeasureResult power();
    MeasureResult identity(const Phase& phase);
    MeasureResult conditions(const Phase& phase);
    MeasureResult image(const Phase& phase);
    MeasureResult focus(const Phase& phase);
    MeasureResult program(const Phase& phase);
    MeasureResult calibrate(const Phase& phase);
    MeasureResult verify(const Phase& phase);
    void frameConditions(bool fresh);
    std::vector<std::uint8_t> memory();
    void judge(const Phase& phase, const MeasureResult& found, results::Phase& into);
    void keepAttachments(const std::string& phase, const std::vector<AttachmentData>& files);
    void keepDefects(const std::string& phase);
    void takeFrames(int keep, int drop, FrameStack& into);
    std::vector<PixelRegion> regionsNamed(const std::vector<std::string>& names, const FrameStack& frames,
                                          std::map<std::string, std::string>& missing);
    // Polled before each phase, before each repeat, after each measurement group of an image phase
    // and before each code of a focus sweep. A stop therefore waits for the frames or board calls
    // in hand. The callback may be left unset.
    void checkStop() const {
        if (context_.stopRequested && context_.stopRequested()) throw Stopped{};
    }

    const Plan& plan_;
    Bench& bench_;
    const MeasureTable& measures_;
    const RunContext& context_;
    std::ostream& out_;
    results::RunRecord record_;
    const Conditions* conditions_ = nullptr;  // the last conditions phase's
    std::optional<double> exposureSeconds_;   // under them, as the board said
    FrameStack frames_;                       // taken under them
    FrameStack dark_;                         // the last taken with the lens capped
    bool fresh_ = false;                      // frames_ shows the module as it is now
    // Filled by the first call of regionsNamed() that wants a region on the chart, then kept for
    // the rest of the run, a chart error included.
    std::optional<LocatedRegions> located_;   // the plan's regions, once the chart was seen
    bool chartMissing_ = false;
    std::vector<FoundDefect> phaseDefects_;   // found by the phase's attempt in hand
    std::optional<double> focusCode_;         // the best code of the last focus phase
    OtpValues calibration_;   // what this run's calibrate phases measured, by OTP field name
    // The phase's outcome whatever its measurements (a refused or cut
    // program), with why and the board's code.
    struct Verdict {
        Outcome outcome;
        std::string why;
        std::optional<int> code;
    };
    // Set by program() alone and cleared at the start of every attempt, so that it cannot leak
    // into the next phase.
    std::optional<Verdict> verdict_;
};

results::RunRecord Run::run() {
    record_.id = results::newRunId();
    record_.startedAt = results::utcNow();
    record_.station = context_.station;
    record_.study = context_.study;
    record_.slot = context_.slot;
    record_.planName = plan_.name;
    record_.planHash = context_.planHash;
    record_.serial = context_.serial;
    if (context_.golden) record_.golden = {context_.golden->path, context_.golden->sha256};
    bool aborted = false;
    // Advanced only once a phase has been recorded. A phase cut short by a stop is thus still
    // counted as not run, and skipRest() lists it with those after it.
    std::size_t next = 0;  // the plan's first phase not yet in the record
    std::string why = "not run: the board failed at start";
    try {
        bench_.powerOn();
        // A serial given by the caller wins over the registers. When serialFirst is set,
        // serialLast must be set too, since it is read without a check.
        if (record_.serial.empty() && plan_.sensor.serialFirst) {
            record_.serial = readSerial(bench_, *plan_.sensor.serialFirst, *plan_.sensor.serialLast);
            if (record_.serial.empty()) throw BoardError(0, "the module's serial registers hold no serial");
        }
        // Serials, plan and phase names are outside text: shown escaped, one line each.
        out_ << "unit " << printable(record_.serial) << ", plan " << printable(plan_.name) << '\n';
        if (context_.started) context_.started(record_);
        for (const Phase& phase : plan_.phases) {
            checkStop();
            why = "not run: the run was stopped";
            results::Phase done;
            std::vector<results::Phase> earlier;
            // Attempts count from 1 and runAgain() decides after each whether another follows.
            // Those replaced move to earlier, so only the last one is judged for the run while the
            // others stay with it in the record.
            for (int attempt = 1;; ++attempt) {
                done = runPhase(phase);
                if (!runAgain(phase, done.outcome, attempt)) break;
                earlier.push_back(std::move(done));
                out_ << "phase " << printable(phase.name) << (done.outcome == Outcome::Fail ? " failed" : " could not measure")
                     << ", again (" << attempt << " of " << phase.repeats << ")\n";
                checkStop();
            }
            done.earlierAttempts = std::move(earlier);
            // Called after the repeats are over, when phaseDefects_ holds the last attempt's
            // pixels only; inside the loop each attempt's defects would be added to the total.
            keepDefects(phase.name);
            // Copied, not moved, because the outcome is still needed below to decide whether the
            // run goes on.
            record_.phases.push_back(done);
            ++next;
            // Tested before goOn(), so a missing chart ends the run whatever the phase's own rule
            // says.
            if (chartMissing_) {
                why = "not run: the chart was not found in phase " + phase.name;
                break;
            }
            if (!goOn(phase, done.outcome)) {
                why = done.outcome == Outcome::Error ? "not run: the board failed in phase " + phase.name
                                                     : "not run: phase " + phase.name + " ended " +
                                                           std::string(results::outcomeName(done.outcome)) +
                                                           " and its rule stops the run";
                break;
            }
        }
    } catch (const Stopped&) {
        aborted = true;
        why = "not run: the run was stopped";
    } catch (const BoardError& e) {
        // Before the first phase: powering up or reading the serial.
        results::Phase p{"start", Outcome::Error, e.code(), e.what(), {}};
        p.startedAt = record_.startedAt;
        p.endedAt = results::utcNow();
        out_ << "start: ERROR " << printable(e.what()) << '\n';
        record_.phases.push_back(p);
    }
    // Reached after a normal end, an early break, a stop or a board failure alike. After a
    // complete run next equals the number of phases and nothing is added.
    skipRest(next, why);
    record_.boardName = bench_.name();
    bench_.powerOff();
    // The verdict is taken after skipRest(), so it sees the skipped phases as well as those that
    // ran.
    record_.outcome = runVerdict(record_.phases, aborted);
    record_.endedAt = results::utcNow();
    out_ << "verdict: " << results::outcomeName(record_.outcome) << failedNames(record_) << '\n';
    return record_;
}

// Every phase of the plan is in the record: those not run say why.
void Run::skipRest(std::size_t from, const std::string& why) {
    for (std::size_t i = from; i < plan_.phases.size(); ++i) {
        record_.phases.push_back({plan_.phases[i].name, Outcome::Skipped, std::nullopt, why, {}});
        out_ << "phase " << printable(plan_.phases[i].name) << " SKIPPED (" << printable(why) << ")\n";
    }
}

// Makes one attempt and turns its failures into an outcome. A MeasureError leaves the phase
// Unmeasured with a reason on each measurement, while a BoardError or other standard exception
// makes it an Error. Only Stopped is passed on to run().
results::Phase Run::runPhase(const Phase& phase) {
    results::Phase done{phase.name, Outcome::Pass, std::nullopt, "", {}};
    done.startedAt = results::utcNow();
    out_ << "phase " << printable(phase.name) << '\n';
    try {
        // Cleared before measuring, so an attempt that throws leaves neither the defects nor the
        // verdict of the one before.
        phaseDefects_.clear();
        verdict_.reset();
        MeasureResult found = measurePhase(phase);
        phaseDefects_ = std::move(found.defects);
        // Files are written before anything is judged. A failed write throws and ends the phase as
        // an Error with no measurements in it.
        keepAttachments(phase.name, found.attachments);
        judge(phase, found, done);
        done.outcome = phaseOutcome(done.measurements);
        // Replaces the outcome drawn from the measurements, which stay in the record: a refused
        // program is not a pass even if its values lie within their limits.
        if (verdict_) {
            done.outcome = verdict_->outcome;
            done.errorCode = verdict_->code;
            done.errorText = verdict_->why;
        }
    } catch (const MeasureError& e) {
        // Nothing of the phase could be made: each of its measurements says why.
        if (dynamic_cast<const ChartMissing*>(&e)) {
            // The flag tells run() to stop, as the exception itself ends here. The measurements
            // below are still filled in as for any other MeasureError.
            chartMissing_ = true;
            out_ << "  " << printable(e.what()) << ": the run stops here\n";
        }
        done.measurements.clear();
        for (const PlannedMeasurement& m : phase.measurements) {
            // Nothing was found, so a per-channel measurement without channels named in the plan
            // yields no parts. The empty part added next gives it one row for the measurement as a
            // whole.
            std::vector<std::string> parts = partsOf(m, {});
            if (parts.empty()) parts.emplace_back();
            for (const std::string& part : parts) {
                done.measurements.push_back(unmeasuredValue(m, part, e.what()));
                printMeasurement(out_, done.measurements.back());
            }
        }
        done.outcome = Outcome::Unmeasured;
    } catch (const BoardError& e) {
        done.outcome = Outcome::Error;
        done.errorCode = e.code();
        done.errorText = e.what();
    } catch (const Stopped&) {
        throw;
    } catch (const std::exception& e) {
        done.outcome = Outcome::Error;
        done.errorText = e.what();
    }
    if (done.outcome == Outcome::Error) out_ << "  ERROR " << printable(done.errorText) << '\n';
    // Gives the phase a text of its own, taken from its first unmeasured measurement, unless the
    // verdict has already set one.
    if (done.outcome == Outcome::Unmeasured && done.errorText.empty()) {
        for (const Measurement& m : done.measurements)
            if (m.outcome == Outcome::Unmeasured) {
                done.errorText = m.name + ": " + m.reason;
                break;
            }
    }
    done.endedAt = results::utcNow();
    return done;
}

MeasureResult Run::measurePhase(const Phase& phase) {
    switch (phase.kind) {
        case PhaseKind::Power: return power();
        case PhaseKind::Identity: return identity(phase);
        case PhaseKind::Conditions: return conditions(phase);
        case PhaseKind::Image: return image(phase);
        case PhaseKind::Focus: return focus(phase);
        case PhaseKind::Program: return program(phase);
        case PhaseKind::Calibrate: return calibrate(phase);
        case PhaseKind::Verify: return verify(phase);
    }
    return {};
}

MeasureResult Run::power() {
    // Each name labels the current at the same index, so this order must follow the one
    // railCurrentsUa() returns.
    static const char* const names[5] = {"current_dvdd", "current_avdd", "current_dovdd", "current_rail4",
                                         "current_rail5"};
    std::array<int, 5> ua = bench_.railCurrentsUa();
    MeasureResult r;
    double total = 0;
    for (int i = 0; i < 5; ++i) {
        r.values[names[i]] = ua[static_cast<std::size_t>(i)];
        total += ua[static_cast<std::size_t>(i)];
    }
    r.values["current_total"] = total;
    return r;
}

MeasureResult Run::identity(const Phase& phase) {
    MeasureResult r;
    if (!plan_.sensor.chipId.empty()) r.values["chip_id"] = readWord(bench_, plan_.sensor.chipId);
    int mismatches = 0;
    // Each register is read back right after its write, and only the low eight bits are compared.
    // The count is reported even when it is 0, so a limit can be set on it.
    for (const RegisterWrite& w : phase.writes) {
        bench_.writeRegister(w.address, w.value);
        if ((bench_.readRegister(w.address) & 0xFFu) != w.value) ++mismatches;
    }
    r.values["register_mismatches"] = mismatches;
    return r;
}

// The dropped frames are grabbed and thrown away first, so that the kept ones show the settled
// state. The stack's exposure and gain data are not touched here; frameConditions() sets them.
void Run::takeFrames(int keep, int drop, FrameStack& into) {
    into.format = bench_.format();
    into.frames.clear();
    for (int i = 0; i < drop; ++i) bench_.grab();
    for (int i = 0; i < keep; ++i) into.frames.push_back(bench_.grab());
}

MeasureResult Run::conditions(const Phase& phase) {
    const Conditions& c = phase.conditions;
    bench_.setLight({c.irradiance, c.wavelengthNm, c.cap, c.scene});
    if (c.exposureLines) bench_.writeExposure(*c.exposureLines);
    if (c.gainCode) bench_.writeGain(*c.gainCode);
    // The plan's raw register writes come after exposure and gain, so they have the last word
    // where they touch the same registers. The exposure time is asked for only after them.
    for (const RegisterWrite& w : phase.writes) bench_.writeRegister(w.address, w.value);
    MeasureResult r;
    exposureSeconds_ = bench_.exposureSeconds();
    // Reported in milliseconds: 0.02 s gives 20. When the board cannot tell the exposure there is
    // no value, and a planned exposure_time comes out unmeasured.
    if (exposureSeconds_) r.values["exposure_time"] = *exposureSeconds_ * 1e3;
    // Frames are taken when an image phase first needs them: none for a
    // focus sweep, which takes its own.
    conditions_ = &c;
    fresh_ = false;
    return r;
}

// The frames of the current conditions: those taken already unless they
// no longer show the module as it is, or `fresh` asks for new ones.
void Run::frameConditions(bool fresh) {
    if (!fresh_ || fresh) {
        takeFrames(conditions_->frames, conditions_->settleFrames, frames_);
        frames_.exposureSeconds = exposureSeconds_;
        frames_.dnPerElectron = conditions_->dnPerElectron;
        // Copied, so the dark frames outlast later conditions with the lens uncapped. Image,
        // focus, calibrate and verify phases all draw on this copy until the next capped set
        // replaces it.
        if (conditions_->cap) dark_ = frames_;
    }
    fresh_ = true;
}

// Calls one function per measurement group, however many measurements share it: groups A, B, A
// give a call for A and then one for B. Each call sees the same frames, and its values, reasons,
// defects and files are merged into a single result for judge().
MeasureResult Run::image(const Phase& phase) {
    frameConditions(false);
    MeasureResult r;
    std::vector<std::string_view> groups;
    for (const PlannedMeasurement& m : phase.measurements)
        if (std::find(groups.begin(), groups.end(), m.entry->group) == groups.end()) groups.push_back(m.entry->group);
    for (std::string_view group : groups) {
        auto fn = measures_.find(group);
        // A group without a function is not a failed measurement but a table that does not fit the
        // plan, so it ends the phase as an Error.
        if (fn == measures_.end()) throw std::runtime_error("no function measures " + std::string(group));
        std::vector<std::string> names;
        for (const PlannedMeasurement& m : phase.measurements)
            if (m.entry->group == group) names.insert(names.end(), m.regions.begin(), m.regions.end());
        std::map<std::string, std::string> missing;
        // Kept outside the try below: a missing chart must reach runPhase() as ChartMissing and
        // stop the run, not become one group's unmeasured reason.
        const std::vector<PixelRegion> regions = regionsNamed(names, frames_, missing);
        const FrameStack* dark = dark_.frames.empty() ? nullptr : &dark_;
        MeasureResult part;
        try {
            part = fn->second({frames_, dark, regions, conditions_->cap, phase.defects});
        } catch (const MeasureError& e) {
            // The group's other measurements of the phase are still made.
            for (const PlannedMeasurement& m : phase.measurements)
                if (m.entry->group == group) part.unmeasured[std::string(m.entry->name)] = e.what();
        }
        // Regions that could not be placed get their own reason under the full result name.
        // missingReason() looks there first, so this beats a reason given for the measurement as a
        // whole.
        for (const PlannedMeasurement& m : phase.measurements)
            if (m.entry->group == group)
                for (const auto& [name, why] : missing) part.unmeasured[resultName(m.entry->name, name)] = why;
        if (group == "sharpness" && !names.empty()) {
            // Where each region lay and what it gave, to look at with the record.
            std::map<std::string, double> mtf50;
            for (const PixelRegion& g : regions) {
                // Regions without an mtf50 value are still passed to the overlay; they are only
                // absent from the map of values.
                auto v = part.values.find(resultName("mtf50", g.name));
                if (v != part.values.end()) mtf50[g.name] = v->second;
            }
            const std::vector<std::uint16_t> mean = averageOf(frames_);
            part.attachments.push_back({"overlay.png", overlayPng({mean.data(), frames_.format.width, frames_.format.height},
                                                                  frames_.format.cfa, regions, mtf50)});
        }
        r.values.insert(part.values.begin(), part.values.end());
        r.unmeasured.insert(part.unmeasured.begin(), part.unmeasured.end());
        r.defects.insert(r.defects.end(), part.defects.begin(), part.defects.end());
        for (AttachmentData& a : part.attachments) r.attachments.push_back(std::move(a));
        checkStop();
    }
    return r;
}

// The regions of `names` in pixels, each once, those on the chart found on
// the first frames that show it; a found one without an edge near enough is
// left out, with why in `missing`.
std::vector<PixelRegion> Run::regionsNamed(const std::vector<std::string>& names, const FrameStack& frames,
                                           std::map<std::string, std::string>& missing) {
    // The wanted list drops repeated names, since several measurements of a group may ask for the
    // same region. Each name must exist in the plan, as the lookup is dereferenced directly.
    std::vector<Region> wanted;
    for (const std::string& name : names)
        if (std::none_of(wanted.begin(), wanted.end(), [&](const Region& g) { return g.name == name; }))
            wanted.push_back(*plan_.region(name));
    // With no chart region wanted, positions follow from the frame size alone and no chart needs
    // to be in view. A single chart region in the list sends all of them through located_ instead.
    if (!anyOnChart(wanted)) {
        std::vector<PixelRegion> out;
        for (const Region& g : wanted) out.push_back(pixelRegion(g, frames.format));
        return out;
    }
    if (!located_) {
        // All of the plan's regions are located, not just those wanted now, so later phases with
        // other regions can use the same result. The mean of the frames is used for the search.
        const std::vector<std::uint16_t> mean = averageOf(frames);
        located_ = locateRegions(plan_.regions, {mean.data(), frames.format.width, frames.format.height}, frames.format);
    }
    if (!located_->chartError.empty()) {
        chartMissing_ = true;
        throw ChartMissing(located_->chartError);
    }
    std::vector<PixelRegion> out;
    for (const Region& g : wanted) {
        // The result keeps the order of the names but may be shorter than the list, so callers
        // match regions by name and not by index. A region neither found nor listed as missing
        // makes at() throw, which ends the phase as an Error.
        auto at = std::find_if(located_->regions.begin(), located_->regions.end(),
                               [&](const PixelRegion& p) { return p.name == g.name; });
        if (at != located_->regions.end()) out.push_back(*at);
        else missing[g.name] = located_->missing.at(g.name);
    }
    return out;
}

// Sweeps the lens, finds the peak for each region and leaves the lens at the peak of the first
// region listed. The other regions serve only to tell how far apart the best codes lie.
MeasureResult Run::focus(const Phase& phase) {
    namespace img = zorv::measure::image;
    const FocusSweep& s = phase.sweep;
    auto fn = measures_.find(std::string_view("sharpness"));
    if (fn == measures_.end()) throw std::runtime_error("no function measures sharpness");
    FrameStack frames;
    // Frames taken before the sweep no longer match the lens position, so the next image or
    // calibrate phase takes new ones at the code set below.
    fresh_ = false;  // the lens moves
    // Returns one mtf50 per region in the order of s.regions, which is the order p.mtf50[r] relies
    // on below. A region without a value gives NaN, except the first, which ends the sweep.
    const SharpnessAt sharpnessAt = [&](unsigned code) {
        checkStop();
        bench_.writeFocus(plan_.sensor.focus, code);
        takeFrames(s.frames, 0, frames);
        std::map<std::string, std::string> missing;
        const std::vector<PixelRegion> regions = regionsNamed(s.regions, frames, missing);
        MeasureResult at = fn->second({frames, dark_.frames.empty() ? nullptr : &dark_, regions, false, {}});
        std::vector<double> mtf50;
        for (const std::string& name : s.regions) {
            const std::string key = resultName("mtf50", name);
            auto v = at.values.find(key);
            mtf50.push_back(v != at.values.end() ? v->second : std::nan(""));
        }
        if (!std::isfinite(mtf50[0])) {
            // The region the lens is set by must be measured at every code.
            const std::string key = resultName("mtf50", s.regions[0]);
            auto why = at.unmeasured.find(key);
            // The most specific reason wins: why the region could not be placed, then why it could
            // not be measured, and last just the name of the absent value.
            throw MeasureError("focus sweep at code " + std::to_string(code) + ": " +
                               (missing.count(s.regions[0])   ? missing[s.regions[0]]
                                : why != at.unmeasured.end() ? why->second
                                                             : "no " + key));
        }
        return mtf50;
    };
    results::FocusCurve curve{phase.name, s.regions, searchFocus(s, sharpnessAt), {}};
    std::vector<img::FocusPeak> peaks;
    for (std::size_t r = 0; r < s.regions.size(); ++r) {
        std::vector<double> codes, mtf50;
        for (const results::FocusCurve::Point& p : curve.points) codes.push_back(p.code), mtf50.push_back(p.mtf50[r]);
        peaks.push_back(img::throughFocusPeak(codes, mtf50));
        // NaN marks a region whose peak could not be found or lies at the end of the sweep, so the
        // curve never shows such a code as a best one.
        curve.peakCodes.push_back(peaks.back().error.empty() && !peaks.back().atEnd ? peaks.back().code : std::nan(""));
    }
    // Recorded before the peak is checked: when no peak is found the phase ends unmeasured, but
    // the curve that shows why stays in the record.
    record_.focusCurves.push_back(curve);
    MeasureResult r;
    r.attachments.push_back({"focus_curve.svg", focusCurveSvg(curve)});
    const img::FocusPeak& peak = peaks[0];
    if (!peak.error.empty()) throw MeasureError("focus sweep: " + peak.error);
    // The lens takes whole codes, so a peak of 412.6 is written as 413. focusCode_ and the
    // reported value keep the fraction.
    bench_.writeFocus(plan_.sensor.focus, static_cast<unsigned>(std::lround(peak.code)));
    focusCode_ = peak.code;
    r.values["focus_peak_code"] = peak.code;
    r.values["focus_peak_mtf50"] = peak.sharpness;
    // A peak at the edge may not be the true one, so both values are reported but forced to fail.
    // The side is judged against the lowest code measured, not the first one tried: with codes
    // from 100 to 900, a peak at 100 is at the start.
    if (peak.atEnd) {
        double lowest = peak.code;
        for (const results::FocusCurve::Point& p : curve.points) lowest = std::min(lowest, p.code);
        char why[96];
        std::snprintf(why, sizeof why, "peak not bracketed: the best code %.0f is at the %s of the sweep", peak.code,
                      peak.code <= lowest ? "start" : "end");
        r.failed["focus_peak_code"] = why;
        r.failed["focus_peak_mtf50"] = why;
    }
    // Field curvature and tilt: how far the other regions' best codes lie
    // from the one the lens was set by.
    double spread = 0;
    std::string noSpread = s.regions.size() < 2 ? "focus_peak_spread needs two or more regions in the sweep" : "";
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        if (!peaks[i].error.empty()) noSpread = "region " + s.regions[i] + ": " + peaks[i].error;
        else if (peaks[i].atEnd) r.failed["focus_peak_spread"] = "region " + s.regions[i] + ": peak not bracketed";
        spread = std::max(spread, std::fabs(peaks[i].code - peak.code));
    }
    if (noSpread.empty()) r.values["focus_peak_spread"] = spread;
    else r.unmeasured["focus_peak_spread"] = noSpread;
    return r;
}

// The layout's image of this run's calibration, written once and read back.
MeasureResult Run::program(const Phase& phase) {
    const OtpLayout& layout = *plan_.otp;
    // Every value first: a half image is never programmed.
    const std::vector<std::uint8_t> image = encodeOtp(layout, otpValuesFor(layout, calibration_, record_.serial));
    OtpProgramResult done = programOtp(bench_, layout, image, phase.name);
    out_ << "  otp: " << done.bank.state << ": " << printable(done.bank.detail) << '\n';
    record_.otp.push_back(std::move(done.bank));
    // A program that did not pass still goes on to report its page and byte counts; runPhase()
    // then puts this outcome over theirs.
    if (done.outcome != Outcome::Pass) verdict_ = Verdict{done.outcome, done.why, done.errorCode};
    MeasureResult r;
    // Read from the record because the bank was moved there above.
    r.values["otp_pages_written"] = static_cast<double>(record_.otp.back().pagesWritten.size());
    if (done.bytesDiffering) r.values["otp_bytes_differing"] = *done.bytesDiffering;
    else r.unmeasured["otp_bytes_differing"] = "the memory could not be read";
    return r;
}

MeasureResult Run::calibrate(const Phase& phase) {
    frameConditions(false);
    if (dark_.frames.empty()) throw MeasureError("no frames were taken with the lens capped: no black level");
    Calibrated c = calibrateModule({phase, plan_.otp ? &*plan_.otp : nullptr, frames_, dark_, focusCode_, context_.golden});
    // The memory is read only when the plan has a layout. Values that are kept replace the ones
    // just measured, so a later program phase encodes what the module already holds. The measured
    // results returned for judging are not changed by this.
    if (std::optional<OtpValues> kept = plan_.otp ? keptCalibration(*plan_.otp, memory(), c.values, record_.serial) : std::nullopt) {
        out_ << "  the module's memory holds this unit's calibration already, within this measurement: kept\n";
        for (auto& [name, value] : *kept) c.values[name] = std::move(value);
    }
    // Phases add to one set: a later phase replaces a value of the same name and leaves the rest.
    // The callback gets the whole set so far, not just this phase's part.
    for (auto& [name, value] : c.values) calibration_[name] = std::move(value);
    if (context_.calibrated) context_.calibrated(calibration_);
    return std::move(c.measured);
}

// The module's one-time memory, empty when the board cannot read one.
std::vector<std::uint8_t> Run::memory() {
    try {
        // A board that cannot read the memory does not stop a calibration, as an empty result just
        // gives keptCalibration() nothing to go by. verify() calls readOtp() itself, so there the
        // same failure is an Error.
        return bench_.readOtp();
    } catch (const BoardError&) {
        return {};
    }
}

// The calibration as the module holds it, never as this run measured it.
MeasureResult Run::verify(const Phase& phase) {
    // New frames are asked for even if the present ones still count as fresh, since programming
    // does not clear that flag. If the lens is capped now, they become the dark frames too.
    frameConditions(true);
    if (dark_.frames.empty()) throw MeasureError("no frames were taken with the lens capped: no black level");
    const std::vector<std::uint8_t> bank = bench_.readOtp();
    // A memory shorter than the layout ends the phase as an Error before it is parsed; a longer
    // one is passed on whole.
    if (bank.size() < plan_.otp->bankSize)
        throw BoardError(0, "the module's memory holds " + std::to_string(bank.size()) + " bytes, the layout " +
                                std::to_string(plan_.otp->bankSize));
    return verifyModule({phase, *plan_.otp, bank, frames_, dark_, context_.golden});
}

// The parts a planned measurement is judged for, and their values.
std::vector<std::string> partsOf(const PlannedMeasurement& m, const MeasureResult& found) {
    switch (m.entry->expand) {
        case Expand::Once: return {""};
        case Expand::PerRegion: return m.regions;
        case Expand::PerChannel:
            if (!m.channels.empty()) return m.channels;
            std::vector<std::string> parts;
            for (std::string_view ch : channelNames())
                if (found.values.count(resultName(m.entry->name, ch))) parts.emplace_back(ch);
            return parts;
    }
    return {};
}

// Why `name` (a part of `m`) has no usable value in `found`.
std::string missingReason(const PlannedMeasurement& m, const std::string& name, const MeasureResult& found) {
    // Looks under the part's full name first and then under the plain measurement name, where
    // image() puts the reason when a whole group could not be measured.
    auto why = found.unmeasured.find(name);
    if (why == found.unmeasured.end()) why = found.unmeasured.find(std::string(m.entry->name));
    if (why != found.unmeasured.end()) return why->second;
    return found.values.count(name) ? name + " came out as no number" : "no value for " + name;
}

void Run::judge(const Phase& phase, const MeasureResult& found, results::Phase& into) {
    for (const PlannedMeasurement& m : phase.measurements) {
        std::vector<std::string> parts = partsOf(m, found);
        if (parts.empty()) parts.emplace_back();  // no channel came: the measurement as a whole
        for (const std::string& part : parts) {
            const std::string name = resultName(m.entry->name, part);
            auto v = found.values.find(name);
            // NaN and infinity count as unmeasured and never reach judgeValue(), where no
            // comparison with a limit would mean anything.
            if (v != found.values.end() && std::isfinite(v->second)) {
                into.measurements.push_back(judgeValue(m, part, v->second));
                auto failed = found.failed.find(name);
                if (failed != found.failed.end()) {
                    // A reason in failed overrules the limits: the value may lie inside them and
                    // the measurement still fails. The first such reason becomes the phase's text.
                    into.measurements.back().outcome = Outcome::Fail;
                    if (into.errorText.empty()) into.errorText = failed->second;
                }
            } else
                into.measurements.push_back(unmeasuredValue(m, part, missingReason(m, name, found)));
            printMeasurement(out_, into.measurements.back());
            auto failed = found.failed.find(name);
            if (failed != found.failed.end()) out_ << "    " << printable(failed->second) << '\n';
        }
    }
}

// The defect pixels of a phase's last attempt, the one the record judges:
// every one counted, the first kDefectsListed of the run listed.
void Run::keepDefects(const std::string& phase) {
    record_.defectsFound += static_cast<long long>(phaseDefects_.size());
    for (const FoundDefect& d : phaseDefects_) {
        // The limit counts over all phases together, so a phase with many defects can use up the
        // list for those after it. defectsFound has already taken the full number.
        if (record_.defects.size() >= results::kDefectsListed) break;
        record_.defects.push_back({d.x, d.y, d.kind, phase});
    }
    phaseDefects_.clear();
}

void Run::keepAttachments(const std::string& phase, const std::vector<AttachmentData>& files) {
    if (context_.attachmentDir.empty()) return;
    for (const AttachmentData& a : files) {
        // Serial, run id, phase and file name together keep units, runs and phases apart in one
        // directory. The outside parts are cleaned and shortened one by one, so none can add a
        // directory or crowd out the others.
        std::string name = fileSafe(record_.serial, kNamePartBytes) + "_" + results::shortRunId(record_.id) + "_" +
                           fileSafe(phase, kNamePartBytes) + "_" + fileSafe(a.name, kNamePartBytes);
        std::filesystem::path path = std::filesystem::path(context_.attachmentDir) / name;
        std::ofstream f(path, std::ios::binary);
        f.write(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
        // Closed before the check so that an error while the last bytes are flushed is seen as
        // well. Only a file that was written in full gets a path and hash in the record.
        f.close();
        if (!f) throw std::runtime_error("cannot write " + path.string());
        record_.attachments.push_back({path.string(), sha256Hex(a.bytes)});
    }
}

}  // namespace

results::RunRecord runPlan(const Plan& plan, Bench& bench, const MeasureTable& measures, const RunContext& context,
                           std::ostream& out) {
    return Run(plan, bench, measures, context, out).run();
}

std::string fileSafe(const std::string& s) {
    std::string out;
    for (char c : s)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    if (out.empty()) return "unknown";
    if (out[0] == '.') out[0] = '_';  // neither hidden nor "." or ".."
    return out;
}

std::string fileSafe(const std::string& s, std::size_t most) {
    std::string out = fileSafe(s);
    if (out.size() <= most) return out;
    // Nine characters go to the dash and eight hash digits: with a limit of 64, 55 are kept and
    // the result is exactly 64 long. The hash is of the text as given, so long names that differ
    // only past the cut or in replaced characters still come out apart.
    return out.substr(0, most - 9) + "-" + sha256Hex(s).substr(0, 8);
}

std::string readSerial(Bench& bench, unsigned first, unsigned last) {
    std::string serial;
    // Both ends are included, and a zero byte ends the serial early. If the first byte is zero the
    // result is empty, which run() treats as a failed start.
    for (unsigned a = first; a <= last; ++a) {
        unsigned c = bench.readRegister(a) & 0xFFu;
        if (c == 0) break;
        // Unprintable bytes are kept visible, so a record never holds control characters.
        if (c < 0x20 || c > 0x7E) {
            char hex[8];
            // Byte 0x07 becomes the four characters \x07, so the text can be longer than the
            // number of registers.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            serial += hex;
        } else {
            serial += static_cast<char>(c);
        }
    }
    return serial;
}

PixelRegion pixelRegion(const Region& region, const FrameFormat& format) {
    // Size is a fraction of the frame's height for both sides, so the region is square; x and y
    // are the fractions at its centre. In a 4000 by 3000 frame, size 0.1 at 0.5, 0.5 gives a side
    // of 300 with its corner at 1850, 1350.
    int side = std::max(1, static_cast<int>(std::lround(region.size * format.height)));
    side = std::min({side, format.width, format.height});
    int x = static_cast<int>(std::lround(region.x * format.width)) - side / 2;
    int y = static_cast<int>(std::lround(region.y * format.height)) - side / 2;
    // A region near the edge is moved inside, not cut: at x 0.99 in that frame the left edge goes
    // from 3810 to 3700. The side was held to the frame's size above, so the upper bound cannot
    // fall below 0.
    x = std::clamp(x, 0, format.width - side);
    y = std::clamp(y, 0, format.height - side);
    return {region.name, x, y, side, side};
}

}  // namespace zorvcap::moduletest
