#include "moduletest/test_command.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>


#include "base/text.h"
#include "check/settings_report.h"
#include "moduletest/junit.h"
#include "moduletest/live_frames.h"
#include "moduletest/runner.h"
#include "os/sha256.h"
#include "moduletest/slots.h"
#include "results/record_json.h"
#include "results/run_writer.h"
#include "os/staged_file.h"
#include "base/text.h"
#include "os/files.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;
using results::RunRecord;

// Severity for the exit status of several runs: the worst wins.
int rank(Outcome o) {
    switch (o) {
        case Outcome::Pass: return 0;
        case Outcome::Unmeasured: return 1;
        case Outcome::Fail: return 2;
        case Outcome::Error: return 3;
        default: return 4;
    }
}

int exitFor(Outcome o) {
    switch (o) {
        case Outcome::Pass: return kOk;
        case Outcome::Fail: return kFailed;
        case Outcome::Unmeasured: return kUnmeasured;
        case Outcome::Error: return kBoardCall;
        default: return kStopped;
    }
}

void writeWhole(const std::string& path, const std::string& text) {
    StagedFile file(path);
    file.write(text.data(), text.size());
    file.commit();
}

std::string recordPath(const TestOptions& o, const RunRecord& r) {
    if (!o.record.empty()) return o.record;
    std::string stamp;
    for (char c : r.startedAt.substr(0, 19)) if (std::isdigit(static_cast<unsigned char>(c))) stamp += c;
    return (std::filesystem::path(o.outDir) / (fileSafe(r.serial, kNamePartBytes) + "_" + stamp + "_" + results::shortRunId(r.id) + ".json"))
        .string();
}

// The files a run was made from, absolute, with their SHA-256.
struct RunSources {
    std::filesystem::path plan, settings;
    std::string planHash, settingsHash;  // settings: empty when it could not be read
};

RunSources sourcesOf(const TestOptions& o, const Plan& plan, const std::string& planHash) {
    RunSources sources{o.plan, plan.settings, planHash, ""};
    if (std::ifstream in{plan.settings, std::ios::binary}) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in || in.eof()) sources.settingsHash = sha256Hex(bytes.str());
    }
    return sources;
}

// `file` as the record at `record` reaches it: relative, with '/' on every
// system (absolute when no relative path leads there, another drive).
std::string pathFrom(const std::filesystem::path& record, const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path from = std::filesystem::absolute(record, ec).parent_path().lexically_normal();
    const std::filesystem::path to = std::filesystem::absolute(file, ec).lexically_normal();
    std::filesystem::path relative = to.lexically_relative(from);
    return (relative.empty() ? to : relative).generic_string();
}

// What made the run and where, as the record written at `path` names it.
void stampRecord(const TestOptions& o, const RunSources& sources, const std::string& path, RunRecord& r) {
    r.tool = o.tool;
    r.library = o.library;
    r.boardLibrary = o.boardLibrary;
    r.plan = {pathFrom(path, sources.plan), sources.planHash};
    r.settings = {pathFrom(path, sources.settings), sources.settingsHash};
    if (!r.golden.path.empty()) r.golden.path = pathFrom(path, r.golden.path);
    for (results::Attachment& a : r.attachments) a.path = pathFrom(path, a.path);
}

// Writes a finished run's JSON record; the record as written, stamped with
// what made it.
RunRecord keepRecord(const TestOptions& o, RunRecord r, const RunSources& sources, std::ostream& out) {
    std::string path = recordPath(o, r);
    stampRecord(o, sources, path, r);
    writeWhole(path, results::toJson(r).dump(2) + "\n");
    out << "record: " << printable(path) << '\n';
    if (o.finished) o.finished(r);
    return r;
}

void keepJunit(const TestOptions& o, const std::vector<RunRecord>& runs, std::ostream& out) {
    if (o.junit.empty()) return;
    std::ostringstream xml;
    writeJunit(runs, xml);
    writeWhole(o.junit, xml.str());
    out << "junit: " << printable(o.junit) << '\n';
}

// A record's way from the runner to where it is kept, all of it here. The
// runner hands a run to begin() as it starts: the store's INCOMPLETE row
// (in the process that runs it, a worker too). Each finished run comes to
// keep() in the process that shows it: the JSON record file, then the
// store's whole record. close() writes the JUnit file of every run. A
// record the database does not take goes to the spool, said on `err`, and
// a passing test then ends with the spool's status.
class RecordSink {
public:
    RecordSink(const TestOptions& o, const RunSources& sources, std::ostream& err)
        : o_(o), sources_(sources), err_(err) {
        if (!o.results.empty()) writer_.emplace(o.results);
    }

    // The observers first: a worker's parent must know the run before its
    // row exists, or a worker stopped in between leaves that row INCOMPLETE.
    void begin(const RunRecord& r) {
        if (o_.started) o_.started(r);
        if (writer_) stored(writer_->begin(r));
    }
    void keep(const RunRecord& r, std::ostream& out) {
        const RunRecord kept = keepRecord(o_, r, sources_, out);
        if (writer_) stored(writer_->complete(kept));
    }
    void close(const std::vector<RunRecord>& runs, std::ostream& out) { keepJunit(o_, runs, out); }
    int status(int exit) const { return exit == kOk && spooled_ ? kSpooled : exit; }

private:
    void stored(const results::WriteResult& w) {
        if (w.stored) return;
        spooled_ = true;
        err_ << "zorvcap test: " << w.message << '\n';
    }

    const TestOptions& o_;
    const RunSources& sources_;
    std::ostream& err_;
    std::optional<results::RunWriter> writer_;
    bool spooled_ = false;
};

// Whether `s` is whole UTF-8: the record is JSON, which holds nothing else.
bool wholeUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8Sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void checkName(const std::string& option, const std::string& value) {
    if (!wholeUtf8(value))
        throw OptionError(option, "'" + printable(value, 100) + "' is not UTF-8 text");
}

// What each -b names: a position in the board list becomes the board's
// name there, so one board named both ways is seen as one.
std::vector<std::string> boardNames(const TestOptions& o) {
    std::vector<std::string> listed;
    if (o.listBoards && o.boards.size() > 1) {
        try {
            listed = o.listBoards();
        } catch (const std::exception&) {
            // No list: each worker says what it could not find.
        }
    }
    std::vector<std::string> names;
    for (const std::string& b : o.boards) {
        std::string name = b;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (b == std::to_string(i) && std::find(listed.begin(), listed.end(), b) == listed.end()) name = listed[i];
        names.push_back(name);
    }
    return names;
}

// Outputs that are renamed into place would replace a device or pipe.
void refuseSpecial(const std::string& path, const std::string& option) {
    if (path.empty()) return;
    try {
        refuseSpecialOutput(path, option);
    } catch (const std::exception& e) {
        throw OptionError(e.what());
    }
}

void checkOptions(const TestOptions& o) {
    if (o.boards.size() > 4) throw OptionError("-b", "at most 4 boards at once");
    if (!(o.workerTimeoutSeconds >= 1 && o.workerTimeoutSeconds <= 86400))
        throw OptionError("--worker-timeout", "takes 1 to 86400 seconds");
    if (o.serials.size() > std::max<std::size_t>(1, o.boards.size()))
        throw OptionError("--serial", "more serials than boards");
    if (!o.record.empty() && o.boards.size() > 1)
        throw OptionError("--record", "one record file for one board; with several, records go to --out");
    for (const std::string& s : o.serials) {
        checkName("--serial", s);
        if (s.size() > kMaxSerialBytes)
            throw OptionError("--serial", "'" + printable(s, 100) + "' is longer than " +
                                                       std::to_string(kMaxSerialBytes) + " bytes");
    }
    checkName("--station", o.station);
    checkName("--study", o.study);
    refuseSpecial(o.record, "--record");
    refuseSpecial(o.junit, "--junit");
    const std::vector<std::string> names = boardNames(o);
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j])
                throw OptionError("-b", "board " + printable(names[i], 100) + " named twice" +
                                                     (o.boards[i] != o.boards[j]
                                                          ? " (as " + printable(o.boards[i], 100) + " and " +
                                                                printable(o.boards[j], 100) + ")"
                                                          : ""));
}

// The library loads any file as settings, every key missing taking its
// default: a plan named as its own settings file would run a whole test on
// frames of no size. So the file must give the frame's size itself.
void checkSettingsFile(const std::string& plan, const std::string& settings) {
    const std::string named = plan + ": its settings file " + printable(settings, 300);
    if (!std::filesystem::is_regular_file(settings)) throw PlanFileError({named + " cannot be read"});
    const std::vector<KeyValue> keys = readSensorKeys(settings);
    const KeyValue& width = keys.at(static_cast<std::size_t>(zorv::vocabulary::Key::Width));
    const KeyValue& height = keys.at(static_cast<std::size_t>(zorv::vocabulary::Key::Height));
    if (!width.fromFile || !height.fromFile || width.value <= 0 || height.value <= 0 ||
        width.value * height.value * 2 > INT_MAX)
        throw PlanFileError({named + " is no settings file of a sensor: its [Sensor] section gives no usable " +
                             "width and height (see zorvcap check)"});
}

// The image groups the plan names that this build has no function for.
std::vector<std::string> missingFunctions(const Plan& plan, const MeasureTable& measures) {
    std::vector<std::string> missing;
    for (const Phase& p : plan.phases) {
        std::vector<std::string_view> groups;
        for (const PlannedMeasurement& m : p.measurements) groups.push_back(m.entry->group);
        if (p.kind == PhaseKind::Focus) groups.push_back("sharpness");
        for (std::string_view g : groups) {
            bool own = g == "power" || g == "identity" || g == "conditions" || g == "focus" || g == "program" ||
                       g == "calibrate" || g == "verify";
            if (!own && !measures.count(std::string(g)) &&
                std::find(missing.begin(), missing.end(), g) == missing.end())
                missing.emplace_back(g);
        }
    }
    return missing;
}

RunRecord runOne(const TestOptions& o, const Plan& plan, const std::string& hash, const GoldenReference* golden,
                 RecordSink& sink, std::ostream& out) {
    const std::string board = o.boards.empty() ? "0" : o.boards[0];
    std::unique_ptr<Bench> bench =
        o.openBench ? o.openBench(plan.settings, board) : std::make_unique<CvBench>(plan.settings, board, o.extras);
    RunContext context{o.serials.empty() ? "" : o.serials[0], o.station, hash, o.outDir, o.stopRequested,
                       [&sink](const RunRecord& r) { sink.begin(r); }, o.study, o.workerSlot, golden};
    return runPlan(plan, *bench, o.measures, context, out);
}

// The worker's output as it goes to its file, with each line that begins a
// phase also sent to the parent, which shows the slot's progress.
class PhaseLines : public std::streambuf {
public:
    PhaseLines(std::ostream& out, ParentChannel& parent) : out_(out), parent_(parent) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        out_.put(static_cast<char>(c));
        if (c != '\n') {
            if (line_.size() < 4096) line_ += static_cast<char>(c);
            return c;
        }
        if (line_.rfind("phase ", 0) == 0) parent_.send(line_);
        line_.clear();
        return c;
    }
    int sync() override {
        out_.flush();
        return 0;
    }

private:
    std::ostream& out_;
    ParentChannel& parent_;
    std::string line_;
};

// A worker tells its parent of the run it began (so a crash still completes
// that run's row) and stops as Ctrl-C would when the parent is gone, then
// keeps its record itself, since no one else will.
int runAsWorker(TestOptions o, const Plan& plan, const std::string& hash, const GoldenReference* golden,
                const RunSources& sources, std::ostream& out, std::ostream& err) {
    std::unique_ptr<ParentChannel> parent;
    if (!o.workerChannel.empty()) parent = std::make_unique<ParentChannel>(o.workerChannel);
    if (parent) {
        auto started = o.started;
        o.started = [&parent, started](const RunRecord& r) {
            parent->send("run " + results::toJson(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            if (started) started(r);
        };
        auto stop = o.stopRequested;
        o.stopRequested = [&parent, stop] { return parent->parentGone() || (stop && stop()); };
        // The station shows the newest frame of each slot: of the run's own
        // grabs twenty a second at most (a picture is all they cost); grabbed
        // for it when the run measures for a while, twelve at most (each
        // costs the board a frame, taken from the run's share of the cores).
        auto live = std::make_shared<LiveFrames>(liveFramePath(o.outDir, o.workerSlot), std::chrono::milliseconds(50),
                                                 [&parent](long long ms) { parent->send("frame " + std::to_string(ms)); });
        auto open = o.openBench;
        const BoardExtras extras = o.extras;
        o.openBench = [open, extras, live](const std::string& settings, const std::string& board) {
            return publishingFrames(open ? open(settings, board) : std::make_unique<CvBench>(settings, board, extras),
                                    live, std::chrono::milliseconds(30), std::chrono::milliseconds(80));
        };
    }
    std::optional<PhaseLines> lines;
    if (parent) lines.emplace(out, *parent);
    std::ostream watched(lines ? &*lines : out.rdbuf());
    RecordSink sink(o, sources, err);
    RunRecord run = runOne(o, plan, hash, golden, sink, watched);
    watched.flush();
    if (parent && parent->parentGone()) {
        out << "the parent process is gone: the record is kept here\n";
        sink.keep(run, out);
    } else {
        // The parent keeps it: the hand-over file is no record of its own.
        writeWhole(o.workerRecord, results::toJson(run).dump() + "\n");
    }
    return sink.status(exitFor(run.outcome));
}

int runChecked(TestOptions o, std::ostream& out, std::ostream& err) {
    checkOptions(o);
    const std::string text = readPlanFile(o.plan);
    const Plan plan = parsePlan(text, o.plan);
    if (o.serials.size() < std::max<std::size_t>(1, o.boards.size()) && !plan.sensor.serialFirst)
        throw OptionError("--serial", "needed for every board: the plan reads no serial from the module");
    std::vector<std::string> missing = missingFunctions(plan, o.measures);
    if (!missing.empty()) {
        for (const std::string& g : missing) err << "zorvcap test: this build has no function for " << g << '\n';
        return kBoardCall;
    }
    if (!o.openBench) checkSettingsFile(o.plan, plan.settings);
    if (o.station.empty()) o.station = defaultStation(hostName());
    std::filesystem::create_directories(o.outDir);
    const std::string hash = sha256Hex(text);
    // A unit is never compared with golden modules of another plan, nor with none.
    std::optional<GoldenReference> golden;
    if (needsGoldenReference(plan)) golden = readGoldenReference(plan, hash);
    const GoldenReference* reference = golden ? &*golden : nullptr;
    std::vector<RunRecord> runs;
    const RunSources sources = sourcesOf(o, plan, hash);
    if (!o.workerRecord.empty()) return runAsWorker(o, plan, hash, reference, sources, out, err);
    RecordSink sink(o, sources, err);
    if (o.boards.size() <= 1) {
        runs.push_back(runOne(o, plan, hash, reference, sink, out));
        sink.keep(runs[0], out);
    } else {
        runs = runSideBySide(o, plan, hash, out, [&](const RunRecord& r) { sink.keep(r, out); });
    }
    sink.close(runs, out);
    Outcome worst = Outcome::Pass;
    for (const RunRecord& r : runs)
        if (rank(r.outcome) > rank(worst)) worst = r.outcome;
    return sink.status(exitFor(worst));
}

}  // namespace

std::string defaultStation(const std::string& hostName) {
    std::string station = hostName.substr(0, hostName.find('.'));
    for (char& c : station) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return station.empty() ? "unknown" : station;
}

void keepRunRecord(const TestOptions& o, const Plan& plan, const std::string& planHash, const RunRecord& r,
                   std::ostream& out) {
    keepRecord(o, r, sourcesOf(o, plan, planHash), out);
}

std::vector<std::string> workerArguments(const TestOptions& o, std::size_t slot, const std::string& handOver) {
    std::vector<std::string> args = {o.plan, "-b", o.boards[slot]};
    if (slot < o.serials.size()) args.insert(args.end(), {"--serial", o.serials[slot]});
    args.insert(args.end(), {"--station", o.station, "--out", o.outDir, "--worker-record", handOver,
                             "--worker-slot", std::to_string(static_cast<std::size_t>(o.workerSlot) + slot)});
    if (!o.study.empty()) args.insert(args.end(), {"--study", o.study});
    return args;
}

int runTestCommand(const TestOptions& options, std::ostream& out, std::ostream& err) {
    try {
        return runChecked(options, out, err);
    } catch (const PlanFileError& e) {
        err << e.what() << '\n';
        return kFile;
    } catch (const PlanError& e) {
        for (const std::string& m : e.errors()) err << m << '\n';
        return kUsage;
    } catch (const OptionError& e) {
        err << "zorvcap test: " << e.what() << '\n';
        return kUsage;
    } catch (const std::exception& e) {
        err << "zorvcap test: " << e.what() << '\n';
        return kFile;
    }
}

}  // namespace zorvcap::moduletest
