/*
 * Turns one set of options into EMVA 1288 figures, either by measuring on a board or by
 * recomputing them from a stack on disk, and hands them out as a printed summary, a JSON file and
 * an HTML report. The options are checked before a board is opened; then liveRun or fromStack
 * builds an Outcome, the one value the output steps read. A run without a series calls
 * measurePoint once, while a series calls it for each operating point on the same Bench and keeps
 * the first point's figures for the data sheet. Failures travel as exceptions up to
 * runCharacterizeCommand, which turns them into one line and an exit status.
 */
#include "characterize/characterize.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "base/errors.h"
#include "base/text.h"
#include "bench.h"
#include "board/board.h"
#include "os/files.h"
#include "os/stop_signals.h"
#include "os/terminal.h"
#include "pipeline.h"
#include "procedure.h"
#include "report.h"
#include "results.h"
#include "series.h"
#include "stack_files.h"

namespace zorvcap {

namespace emva = zorv::measure::emva;

namespace {

// Runs before the Bench exists, so a bad option costs no camera time. The upper limit on spatial
// frames is the largest whose sum fits 32 bits: 65536 frames of 65535 add up to 4294901760, just
// under 2^32.
void checkOptions(const CharacterizeOptions& o) {
    // True both when neither source is given and when both are, so exactly one gets through.
    if (o.from.empty() == o.settings.empty())
        throw Error(kUsage, "give either SETTINGS (a live run on a board) or --from DIR (a stack written before)");
    if (o.points < 3 || o.points > 10000) throw Error(kUsage, "--points: 3 to 10000");
    // 16-bit samples summed in 32 bits per pixel.
    if (o.spatial < 3 || o.spatial > 65536) throw Error(kUsage, "--spatial: 3 to 65536");
    if (o.settle < 0 || o.settle > 100) throw Error(kUsage, "--settle: 0 to 100");
    // 0 passes although the message starts at 1: it is the default and means that no width was
    // given.
    if (o.bits < 0 || o.bits > 16) throw Error(kUsage, "--bits: 1 to 16");
    if (!o.from.empty() && !o.stack.empty()) throw Error(kUsage, "--stack writes the frames of a live run, not of --from");
    seriesValues(o);  // refuses a series that cannot be measured
    if (!o.stack.empty()) requireStackTarget(o.stack);
    for (const std::string* path : {&o.json, &o.report})
        if (!path->empty()) refuseSpecialOutput(*path, "output file");
}

// A bar on a terminal, a line per part of the run otherwise.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool bar) : err_(err), bar_(bar) {}
    ~ProgressLine() { end(); }
    void operator()(const char* part, long long done, long long total) {
        // Compares text, not pointers: part_ is a copy, so callers may pass a temporary string, as
        // seriesRun does.
        if (part_ != part) {
            end();
            part_ = part;
            if (!bar_) err_ << "characterize: " << part << "\n" << std::flush;
        }
        // Also keeps the division below from a total of zero.
        if (!bar_ || total <= 0) return;
        // Multiplied before dividing, in long long: 25 of 100 frames gives 750 / 100, so 7 of the
        // 30 cells. done must stay within 0 to total, or one of the two string lengths below would
        // be negative.
        const int width = 30, filled = static_cast<int>(width * done / total);
        err_ << "\r" << part << " [" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << done << "/" << total << " frames"
             << "\x1b[K" << std::flush;
        drawn_ = true;
    }

private:
    // Closes a drawn bar with a newline so that the next output starts on its own line. Clearing
    // drawn_ makes a second call harmless, which matters because both a change of part and the
    // destructor call it.
    void end() {
        if (drawn_) err_ << "\n" << std::flush;
        drawn_ = false;
    }
    std::ostream& err_;
    bool bar_;
    std::string part_;
    bool drawn_ = false;
};

// The keys written here are read again further on: addSheetHead takes the range from exposures_ns,
// and printMissed reads the two missed counts. A negative count means not known and becomes a JSON
// null, which keeps it apart from a measured 0.
nlohmann::json sweepConditions(const SweepRecord& rec, int spatial) {
    nlohmann::json c;
    c["points"] = rec.lines.size();
    c["exposure_lines"] = rec.lines;
    c["exposures_ns"] = rec.exposureNs;
    c["photons"] = rec.photons;
    c["spatial_frames"] = spatial;
    c["spatial_exposure_lines"] = rec.spatialLines;
    c["spatial_exposure_ns"] = rec.spatialExposureNs;
    c["spatial_photons"] = rec.spatialPhotons;
    c["frames_grabbed"] = rec.frames;
    c["frames_grabbed_all"] = rec.grabs;
    // Delivered by the sensor and not grabbed, with the light on and under the cap.
    c["frames_missed"] = rec.missedBright < 0 ? nlohmann::json() : nlohmann::json(rec.missedBright);
    c["frames_missed_dark"] = rec.missedDark < 0 ? nlohmann::json() : nlohmann::json(rec.missedDark);
    return c;
}

// The frames the sensor delivered and the run did not grab, said on the
// terminal too: a figure measured on a board that missed frames is still
// sound, but the board or the machine was not keeping up.
void printMissed(const nlohmann::json& conditions, std::ostream& out) {
    // A stack that kept the conditions of its live run has the key, so its counts are printed
    // again.
    if (!conditions.contains("frames_missed")) return;  // a stack read with --from
    const auto said = [](const nlohmann::json& n) { return n.is_number() ? n.dump() : std::string("not known"); };
    out << "frames missed: " << said(conditions["frames_missed"]) << " with the light on, "
        << said(conditions["frames_missed_dark"]) << " capped\n";
}

// What both kinds of run hand to the output steps. series.points stays empty unless seriesRun
// fills it.
struct Outcome {
    emva::Result result;
    nlohmann::json conditions;
    SeriesRun series;
};

constexpr const char* kStandard = "EMVA 1288 Release 4.0 Linear";

// What the data sheet's head says beside the board's conditions: the module,
// when (UTC), with what and under which standard, the exposure range.
void addSheetHead(nlohmann::json& c, const std::string& module) {
    if (!c.contains("module") || !c["module"].is_string()) c["module"] = module;
    if (!c.contains("date_utc") || !c["date_utc"].is_string())
        c["date_utc"] = files::utcText(std::time(nullptr), 0);
    c["tool_version"] = "zorvcap " ZORVCAP_VERSION;
    c["standard"] = kStandard;
    const nlohmann::json& t = c["exposures_ns"];
    if (t.is_array() && !t.empty()) {
        c["exposure_min_ns"] = *std::min_element(t.begin(), t.end());
        c["exposure_max_ns"] = *std::max_element(t.begin(), t.end());
    }
}

// The last path component without its extension: "conf/cam.ini" gives "cam". A path ending in a
// slash has an empty filename, so its parent is used: "runs/stack1/" gives "stack1".
std::string nameOf(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().filename().empty()
               ? std::filesystem::path(path).lexically_normal().parent_path().filename().stem().string()
               : std::filesystem::path(path).lexically_normal().filename().stem().string();
}

// One operating point: a characterization of its own, the frames of every
// part, the figures and the conditions they were measured under.
Outcome measurePoint(Bench& bench, const CharacterizeOptions& o, StackWriter* stack, const ProgressFn& progress) {
    // Built anew on each call, so no sums carry over from one point of a series to the next.
    // compute() has to wait until measure() has fed every frame through the pipeline.
    emva::Characterization characterization(bench.width(), bench.height(), bench.cfa());
    Pipeline pipeline(characterization, stack);
    const SweepRecord rec = measure(bench, pipeline, o.points, o.spatial, progress,
                                    [] { return StopSignals::requested(); });
    Outcome outcome{characterization.compute(), bench.conditions(), {}};
    // update() overwrites, so where the bench's conditions share a key with the sweep's, the
    // sweep's value stands.
    outcome.conditions.update(sweepConditions(rec, o.spatial));
    outcome.conditions["width"] = bench.width();
    outcome.conditions["height"] = bench.height();
    addSheetHead(outcome.conditions, o.module.empty() ? nameOf(o.settings) : o.module);
    return outcome;
}

void setPoint(Bench& bench, SeriesKind kind, double value) {
    switch (kind) {
        // seriesValues gives every kind as double; a gain is a whole code and goes back to long
        // here.
        case SeriesKind::Gain: bench.setGain(static_cast<long>(value)); break;
        case SeriesKind::Temperature: bench.setTemperature(value); break;
        case SeriesKind::Wavelength: bench.setWavelength(value); break;
        default: break;
    }
}

// Labels a point for the progress line: 16 as a gain gives "gain 16", 45 as a temperature "45 °C",
// 532.5 as a wavelength "532.5 nm".
std::string pointText(SeriesKind kind, double value) {
    char text[64];
    std::snprintf(text, sizeof text, kind == SeriesKind::Gain ? "gain %.0f" : kind == SeriesKind::Temperature ? "%g °C"
                                                                                                            : "%g nm",
                  value);
    return text;
}

// Every point in turn on the one camera; the first point's figures and
// plots make the data sheet.
Outcome seriesRun(Bench& bench, const CharacterizeOptions& o, ProgressLine& line) {
    const SeriesKind kind = seriesKind(o);
    const std::vector<double> values = seriesValues(o);
    Outcome first;
    first.series.kind = kind;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The point before ended with its dark frames, so the light has to come back before the
        // next sweep. The first point starts with it on.
        if (i > 0) bench.lighten();
        setPoint(bench, kind, values[i]);
        // Put in front of the part's name, so the same part at the next point counts as a new one
        // and gets its own line.
        const std::string at = pointText(kind, values[i]) + ": ";
        const ProgressFn progress = [&line, &at](const char* part, long long done, long long total) {
            line((at + part).c_str(), done, total);
        };
        Outcome point = measurePoint(bench, o, nullptr, progress);
        // Must come before the moves below, which empty the first point's result and conditions.
        first.series.points.push_back(seriesPoint(values[i], point.result, point.conditions));
        if (i == 0) {
            first.result = std::move(point.result);
            first.conditions = std::move(point.conditions);
        }
    }
    first.conditions["series"] = seriesName(kind);
    return first;
}

// Declaration order matters here: locals go in reverse, so the progress line is ended before the
// Bench is torn down, also when measuring throws.
Outcome liveRun(const CharacterizeOptions& o, std::ostream& out, std::ostream& err) {
    Bench bench(o, out);
    ProgressLine line(err, o.progress && isTerminal(stderr));
    if (seriesKind(o) != SeriesKind::None) return seriesRun(bench, o, line);
    std::optional<StackWriter> stack;
    if (!o.stack.empty()) stack.emplace(o.stack, bench.width(), bench.height(), bench.cfa(), bench.bits());
    // std::ref keeps the one ProgressLine in use; a copy would have its own idea of the current
    // part and end its own bar. If this call throws, the commit below is never reached.
    Outcome outcome = measurePoint(bench, o, stack ? &*stack : nullptr, std::ref(line));
    if (stack) {
        // The stack keeps the run's conditions, so --from can say them again.
        stack->commit(outcome.conditions.dump(2) + "\n");
        // Added after the commit, so the conditions kept inside the stack do not name the folder
        // it was written to.
        outcome.conditions["stack"] = o.stack;
    }
    return outcome;
}

// Starts from the conditions kept with the stack, if there are some, then overwrites the counts,
// exposures and image size with what the frames themselves gave.
Outcome fromStack(const CharacterizeOptions& o) {
    std::error_code ec;
    if (!std::filesystem::is_directory(o.from, ec)) throw Error(kFile, "--from " + o.from + ": not a folder");
    Outcome outcome{characterizeStack(o.from, emva::Options()), nlohmann::json::object(), {}};
    const std::string kept = stackConditions(o.from);
    if (!kept.empty()) {
        // With exceptions off, a text that does not parse gives a discarded value, which is no
        // object either, so one test refuses both cases.
        outcome.conditions = nlohmann::json::parse(kept, nullptr, false);
        if (!outcome.conditions.is_object())
            throw Error(kFile, "--from " + o.from + ": " + kConditionsName + " is not a JSON object");
    }
    outcome.conditions["from"] = o.from;
    // The first channel's rows stand for the sweep. at() throws if there is no channel, which ends
    // as an internal error.
    const emva::ChannelResult& first = outcome.result.channels.at(0);
    std::vector<double> exposures;
    for (const emva::PointRow& p : first.points) exposures.push_back(p.exposureNs);
    outcome.conditions["points"] = first.points.size();
    outcome.conditions["exposures_ns"] = exposures;
    outcome.conditions["spatial_frames"] = first.spatial ? first.bright.frames : 0;
    outcome.conditions["width"] = outcome.result.width;
    outcome.conditions["height"] = outcome.result.height;
    // Set ahead of addSheetHead, which keeps a module it finds: --module beats the kept name, and
    // the folder's name comes last.
    if (!o.module.empty()) outcome.conditions["module"] = o.module;
    addSheetHead(outcome.conditions, nameOf(o.from));
    return outcome;
}

int run(const CharacterizeOptions& o, std::ostream& out, std::ostream& err) {
    StopSignals signals;  // first: a signal from here on ends the run cleanly
    checkOptions(o);
    // The Bench lives inside liveRun, so it is gone before anything is printed or written below.
    const Outcome outcome = o.from.empty() ? liveRun(o, out, err) : fromStack(o);
    printSummary(outcome.result, out);
    printMissed(outcome.conditions, out);
    if (!o.json.empty()) {
        writeWholeFile(o.json, resultsJson(outcome.result, outcome.conditions, &outcome.series).dump(2) + "\n");
        out << "figures in " << o.json << "\n";
    }
    if (!o.report.empty()) {
        writeWholeFile(o.report, reportHtml(outcome.result, outcome.conditions, &outcome.series));
        out << "report in " << o.report << "\n";
    }
    if (!o.stack.empty()) out << "stack in " << o.stack << "\n";
    signals.finished();
    return kOk;
}

}  // namespace

// By the time a handler runs, unwinding has destroyed the Bench and the StopSignals object of
// run(), so the signal's name is asked of the class. A stop arrives as an Error with status
// kStopped and differs from a failure only in its message.
int runCharacterizeCommand(const CharacterizeOptions& options, std::ostream& out, std::ostream& err) {
    try {
        return run(options, out, err);
    } catch (const Error& e) {
        if (e.status() == kStopped)
            err << "zorvcap: characterize stopped by " << StopSignals::name() << ": camera off, nothing written\n";
        else
            err << "zorvcap: error: " << e.what() << "\n";
        return e.status();
    } catch (const std::exception& e) {
        err << "zorvcap: error: " << e.what() << "\n";
        return kInternal;
    }
}

}  // namespace zorvcap
