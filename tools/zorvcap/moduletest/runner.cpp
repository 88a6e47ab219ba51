#include "moduletest/runner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "image/focus.h"
#include "moduletest/outcome.h"
#include "os/sha256.h"

namespace zorvcap::moduletest {
namespace {

namespace measure = zorv::measure;
using results::Measurement;

// Thrown between steps when a stop was asked for.
struct Stopped {};

std::vector<std::string> partsOf(const PlannedMeasurement& m, const MeasureResult& found);

std::string limitText(const Measurement& m) {
    auto num = [](const std::optional<double>& v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", *v);
        return std::string(buf);
    };
    std::string s = "[" + (m.low ? num(m.low) : std::string("-")) + " .. " + (m.high ? num(m.high) : "-") + "]";
    if (m.marginalLow || m.marginalHigh)
        s += " marginal [" + (m.marginalLow ? num(m.marginalLow) : std::string("-")) + " .. " +
             (m.marginalHigh ? num(m.marginalHigh) : "-") + "]";
    return s;
}

void printMeasurement(std::ostream& out, const Measurement& m) {
    char line[160];
    if (m.outcome == Outcome::Unmeasured)
        std::snprintf(line, sizeof line, "  %-32s %12s %-7s %-44s UNMEASURED", printable(m.name).c_str(), "-", m.units.c_str(),
                      limitText(m).c_str());
    else
        std::snprintf(line, sizeof line, "  %-32s %12.6g %-7s %-44s %s", printable(m.name).c_str(), m.value, m.units.c_str(),
                      limitText(m).c_str(), std::string(results::outcomeName(m.outcome)).c_str());
    out << line;
    if (m.outcome == Outcome::Unmeasured) out << ": " << printable(m.reason);
    out << '\n';
}

unsigned readWord(Bench& bench, const std::vector<unsigned>& regs) {
    return (bench.readRegister(regs[0]) & 0xFFu) << 8 | (bench.readRegister(regs[1]) & 0xFFu);
}

void writeWord(Bench& bench, const std::vector<unsigned>& regs, unsigned value) {
    bench.writeRegister(regs[0], (value >> 8) & 0xFFu);
    bench.writeRegister(regs[1], value & 0xFFu);
}

// " (defects_hot, mtf50.centre)": what failed, for the verdict line.
std::string failedNames(const results::RunRecord& r) {
    std::string names;
    for (const results::Phase& p : r.phases) {
        if (p.outcome == Outcome::Error) names += (names.empty() ? "" : ", ") + printable(p.name) + " ERROR";
        for (const Measurement& m : p.measurements) {
            if (m.outcome == Outcome::Fail) names += (names.empty() ? "" : ", ") + printable(m.name);
            if (m.outcome == Outcome::Unmeasured) names += (names.empty() ? "" : ", ") + printable(m.name) + " UNMEASURED";
        }
    }
    return names.empty() ? "" : " (" + names + ")";
}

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
    void judge(const Phase& phase, const MeasureResult& found, results::Phase& into);
    void keepAttachments(const std::string& phase, const std::vector<AttachmentData>& files);
    void takeFrames(int keep, int drop, FrameStack& into);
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
};

results::RunRecord Run::run() {
    record_.id = results::newRunId();
    record_.startedAt = results::utcNow();
    record_.station = context_.station;
    record_.study = context_.study;
    record_.planName = plan_.name;
    record_.planHash = context_.planHash;
    record_.serial = context_.serial;
    bool aborted = false;
    std::size_t next = 0;  // the plan's first phase not yet in the record
    std::string why = "not run: the board failed at start";
    try {
        bench_.powerOn();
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
            for (int attempt = 1;; ++attempt) {
                done = runPhase(phase);
                if (!runAgain(phase, done.outcome, attempt)) break;
                out_ << "phase " << printable(phase.name) << (done.outcome == Outcome::Fail ? " failed" : " could not measure")
                     << ", again (" << attempt << " of " << phase.repeats << ")\n";
                checkStop();
            }
            record_.phases.push_back(done);
            ++next;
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
        out_ << "start: ERROR " << printable(e.what()) << '\n';
        record_.phases.push_back(p);
    }
    skipRest(next, why);
    bench_.powerOff();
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

results::Phase Run::runPhase(const Phase& phase) {
    results::Phase done{phase.name, Outcome::Pass, std::nullopt, "", {}};
    out_ << "phase " << printable(phase.name) << '\n';
    try {
        MeasureResult found = measurePhase(phase);
        keepAttachments(phase.name, found.attachments);
        judge(phase, found, done);
        done.outcome = phaseOutcome(done.measurements);
    } catch (const MeasureError& e) {
        // Nothing of the phase could be made: each of its measurements says why.
        done.measurements.clear();
        for (const PlannedMeasurement& m : phase.measurements) {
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
    if (done.outcome == Outcome::Unmeasured && done.errorText.empty()) {
        for (const Measurement& m : done.measurements)
            if (m.outcome == Outcome::Unmeasured) {
                done.errorText = m.name + ": " + m.reason;
                break;
            }
    }
    return done;
}

MeasureResult Run::measurePhase(const Phase& phase) {
    switch (phase.kind) {
        case PhaseKind::Power: return power();
        case PhaseKind::Identity: return identity(phase);
        case PhaseKind::Conditions: return conditions(phase);
        case PhaseKind::Image: return image(phase);
        case PhaseKind::Focus: return focus(phase);
    }
    return {};
}

MeasureResult Run::power() {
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
    for (const RegisterWrite& w : phase.writes) {
        bench_.writeRegister(w.address, w.value);
        if ((bench_.readRegister(w.address) & 0xFFu) != w.value) ++mismatches;
    }
    r.values["register_mismatches"] = mismatches;
    return r;
}

void Run::takeFrames(int keep, int drop, FrameStack& into) {
    into.format = bench_.format();
    into.frames.clear();
    for (int i = 0; i < drop; ++i) bench_.grab();
    for (int i = 0; i < keep; ++i) into.frames.push_back(bench_.grab());
}

MeasureResult Run::conditions(const Phase& phase) {
    const Conditions& c = phase.conditions;
    bench_.setLight({c.irradiance, c.wavelengthNm, c.cap, c.scene});
    if (c.exposureLines) writeWord(bench_, plan_.sensor.exposure, *c.exposureLines);
    if (c.gainCode) bench_.writeRegister(*plan_.sensor.gain, *c.gainCode);
    for (const RegisterWrite& w : phase.writes) bench_.writeRegister(w.address, w.value);
    MeasureResult r;
    exposureSeconds_ = bench_.exposureSeconds();
    if (exposureSeconds_) r.values["exposure_time"] = *exposureSeconds_ * 1e3;
    // Frames are taken when an image phase first needs them: none for a
    // focus sweep, which takes its own.
    conditions_ = &c;
    fresh_ = false;
    return r;
}

MeasureResult Run::image(const Phase& phase) {
    if (!fresh_) {
        takeFrames(conditions_->frames, conditions_->settleFrames, frames_);
        frames_.exposureSeconds = exposureSeconds_;
        frames_.dnPerElectron = conditions_->dnPerElectron;
        if (conditions_->cap) dark_ = frames_;
    }
    fresh_ = true;
    MeasureResult r;
    std::vector<std::string_view> groups;
    for (const PlannedMeasurement& m : phase.measurements)
        if (std::find(groups.begin(), groups.end(), m.entry->group) == groups.end()) groups.push_back(m.entry->group);
    for (std::string_view group : groups) {
        auto fn = measures_.find(group);
        if (fn == measures_.end()) throw std::runtime_error("no function measures " + std::string(group));
        std::vector<PixelRegion> regions;
        for (const PlannedMeasurement& m : phase.measurements)
            if (m.entry->group == group)
                for (const std::string& name : m.regions)
                    regions.push_back(pixelRegion(*plan_.region(name), frames_.format));
        const FrameStack* dark = dark_.frames.empty() ? nullptr : &dark_;
        MeasureResult part;
        try {
            part = fn->second({frames_, dark, regions, conditions_->cap, phase.defects});
        } catch (const MeasureError& e) {
            // The group's other measurements of the phase are still made.
            for (const PlannedMeasurement& m : phase.measurements)
                if (m.entry->group == group) part.unmeasured[std::string(m.entry->name)] = e.what();
        }
        r.values.insert(part.values.begin(), part.values.end());
        r.unmeasured.insert(part.unmeasured.begin(), part.unmeasured.end());
        r.defects.insert(r.defects.end(), part.defects.begin(), part.defects.end());
        for (AttachmentData& a : part.attachments) r.attachments.push_back(std::move(a));
        checkStop();
    }
    return r;
}

MeasureResult Run::focus(const Phase& phase) {
    const FocusSweep& s = phase.sweep;
    auto fn = measures_.find(std::string_view("sharpness"));
    if (fn == measures_.end()) throw std::runtime_error("no function measures sharpness");
    const std::vector<PixelRegion> region = {pixelRegion(*plan_.region(s.region), bench_.format())};
    const std::string key = resultName("mtf50", s.region);
    std::vector<double> codes, sharpness;
    FrameStack frames;
    fresh_ = false;  // the lens moves
    for (unsigned code = s.from; code <= s.to; code += s.step) {
        checkStop();
        writeWord(bench_, plan_.sensor.focus, code);
        takeFrames(s.frames, 0, frames);
        MeasureResult at = fn->second({frames, dark_.frames.empty() ? nullptr : &dark_, region, false, {}});
        auto v = at.values.find(key);
        if (v == at.values.end()) {
            auto why = at.unmeasured.find(key);
            throw MeasureError("focus sweep at code " + std::to_string(code) + ": " +
                               (why != at.unmeasured.end() ? why->second : "no " + key));
        }
        codes.push_back(code);
        sharpness.push_back(v->second);
        if (s.to - code < s.step) break;
    }
    zorv::measure::image::FocusPeak peak = zorv::measure::image::focusPeak(codes, sharpness);
    if (!peak.error.empty()) throw MeasureError("focus sweep: " + peak.error);
    writeWord(bench_, plan_.sensor.focus, static_cast<unsigned>(std::lround(peak.code)));
    MeasureResult r;
    r.values["focus_peak_code"] = peak.code;
    r.values["focus_peak_mtf50"] = peak.sharpness;
    return r;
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
            if (v != found.values.end() && std::isfinite(v->second))
                into.measurements.push_back(judgeValue(m, part, v->second));
            else
                into.measurements.push_back(unmeasuredValue(m, part, missingReason(m, name, found)));
            printMeasurement(out_, into.measurements.back());
        }
    }
}

void Run::keepAttachments(const std::string& phase, const std::vector<AttachmentData>& files) {
    if (context_.attachmentDir.empty()) return;
    for (const AttachmentData& a : files) {
        std::string name = fileSafe(record_.serial, kNamePartBytes) + "_" + record_.id.substr(0, 8) + "_" +
                           fileSafe(phase, kNamePartBytes) + "_" + fileSafe(a.name, kNamePartBytes);
        std::filesystem::path path = std::filesystem::path(context_.attachmentDir) / name;
        std::ofstream f(path, std::ios::binary);
        f.write(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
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
    return out.substr(0, most - 9) + "-" + sha256Hex(s).substr(0, 8);
}

std::string readSerial(Bench& bench, unsigned first, unsigned last) {
    std::string serial;
    for (unsigned a = first; a <= last; ++a) {
        unsigned c = bench.readRegister(a) & 0xFFu;
        if (c == 0) break;
        // Unprintable bytes are kept visible, so a record never holds control characters.
        if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            serial += hex;
        } else {
            serial += static_cast<char>(c);
        }
    }
    return serial;
}

PixelRegion pixelRegion(const Region& region, const FrameFormat& format) {
    int side = std::max(1, static_cast<int>(std::lround(region.size * format.height)));
    side = std::min({side, format.width, format.height});
    int x = static_cast<int>(std::lround(region.x * format.width)) - side / 2;
    int y = static_cast<int>(std::lround(region.y * format.height)) - side / 2;
    x = std::clamp(x, 0, format.width - side);
    y = std::clamp(y, 0, format.height - side);
    return {region.name, x, y, side, side};
}

}  // namespace zorvcap::moduletest
