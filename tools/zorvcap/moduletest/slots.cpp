#include "moduletest/slots.h"

#include "moduletest/live_frames.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"
#include "results/record_json.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;
using results::RunRecord;

using Clock = std::chrono::steady_clock;

struct Slot {
    std::string board;
    std::string handOver;  // the worker's record
    std::string log;       // its output
    std::unique_ptr<WorkerProcess> process;
    std::string startProblem;
    WorkerExit exit;
    std::optional<RunRecord> begun;  // the run the worker said it began
    Clock::time_point heard;         // its last word
    bool silent = false;             // ended by the watchdog
    bool reported = false;
};

// A worker's record or log, "" when it left none. Its record is a page of
// JSON and its log a few lines a phase: far below the bound.
std::string readText(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return "";
    return readWholeFile(path, "worker file", std::size_t(64) << 20);
}

void startWorkers(const TestOptions& o, std::vector<Slot>& slots) {
    const std::string self = o.self.empty() ? selfExecutable() : o.self;
    const std::string tag = results::shortRunId(results::newRunId());
    for (std::size_t i = 0; i < o.boards.size(); ++i) {
        Slot& s = slots[i];
        s.board = o.boards[i];
        auto base = std::filesystem::path(o.outDir) / (".slot" + std::to_string(i) + "-" + tag);
        s.handOver = base.string() + ".json";
        s.log = base.string() + ".log";
        std::vector<std::string> args = o.workerCommand;
        for (std::string& a : workerArguments(o, i, s.handOver)) args.push_back(std::move(a));
        try {
            s.process = std::make_unique<WorkerProcess>(self, args, s.log, "--worker-channel");
            s.heard = Clock::now();
        } catch (const std::exception& e) {
            s.startProblem = e.what();
        }
    }
}

// What the worker said: any line shows it alive; "run {...}" is the run it
// began, whose id and serial its record keeps whatever becomes of it.
void listen(const TestOptions& o, Slot& s) {
    for (const std::string& line : s.process->received()) {
        s.heard = Clock::now();
        if (o.heard) o.heard(line);
        if (line.rfind("run ", 0) != 0) continue;
        try {
            s.begun = results::recordFromJson(nlohmann::json::parse(line.substr(4)));
        } catch (const std::exception&) {
            // A garbled word still shows the worker alive.
        }
    }
}

// Waits for every worker, handing each slot to `ended` as its worker ends;
// returns whether a stop was asked for meanwhile. A worker still running
// stopGraceSeconds after it was asked to stop, or silent for
// workerTimeoutSeconds, is ended at once.
bool waitForWorkers(const TestOptions& o, std::vector<Slot>& slots,
                    const std::function<void(std::size_t, Slot&, bool)>& ended) {
    bool stopped = false, killed = false;
    Clock::time_point stopAt;
    const auto silence = std::chrono::duration<double>(o.workerTimeoutSeconds);
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            Slot& s = slots[i];
            if (s.reported) continue;
            if (s.process) listen(o, s);
            if (!s.process || s.process->finished(s.exit)) {
                s.reported = true;
                ended(i, s, stopped);
                continue;
            }
            all = false;
            if (!s.silent && Clock::now() - s.heard > silence) {
                s.silent = true;
                s.process->kill();
            }
        }
        if (all) return stopped;
        if (!stopped && o.stopRequested && o.stopRequested()) {
            stopped = true;
            stopAt = Clock::now();
            for (Slot& s : slots)
                if (s.process) s.process->stop();
        }
        if (stopped && !killed && Clock::now() - stopAt > std::chrono::duration<double>(o.stopGraceSeconds)) {
            killed = true;
            for (Slot& s : slots)
                if (s.process) s.process->kill();
        }
        pauseBriefly();
    }
}

void printLog(std::size_t slot, const std::string& log, std::ostream& out) {
    std::string text;
    try {
        text = readText(log);
    } catch (const Error& e) {
        out << "[slot " << slot << "] " << e.what() << '\n';
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << "[slot " << slot << "] " << line << '\n';
}

RunRecord collect(const TestOptions& o, std::size_t i, Slot& s, const std::string& hash, const std::string& start,
                  bool stopped) {
    std::string why = s.startProblem;
    if (s.silent) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", o.workerTimeoutSeconds);
        why = "the worker for board " + s.board + " stopped answering (nothing for " + seconds +
              " s) and was ended";
    } else if (why.empty()) {
        try {
            std::string text = readText(s.handOver);
            if (!text.empty()) return results::recordFromJson(nlohmann::json::parse(text));
            why = "the worker for board " + s.board + " ended (" + s.exit.describe() + ") without a record";
        } catch (const std::exception& e) {
            why = "the worker's record is unreadable: " + std::string(e.what());
        }
    }
    RunRecord r = recordOfLostWorker(o, i, hash, start, s.exit, stopped && !s.silent, why);
    if (s.begun) {
        // The run the worker began: its row is completed, not a second made.
        r.id = s.begun->id;
        r.serial = s.begun->serial;
        r.startedAt = s.begun->startedAt;
        r.planName = s.begun->planName;
    }
    if (s.silent) r.outcome = Outcome::Error;
    return r;
}

}  // namespace

RunRecord recordOfLostWorker(const TestOptions& o, std::size_t slot, const std::string& hash,
                             const std::string& startedAt, const WorkerExit& exit, bool stopped,
                             const std::string& why) {
    RunRecord r;
    r.id = results::newRunId();
    r.serial = slot < o.serials.size() ? o.serials[slot] : "";
    r.station = o.station;
    r.study = o.study;
    r.planHash = hash;
    r.startedAt = startedAt;
    r.endedAt = results::utcNow();
    r.phases.push_back({"worker", Outcome::Error, std::nullopt, why, {}});
    r.phases.back().startedAt = r.startedAt;
    r.phases.back().endedAt = r.endedAt;
    r.outcome = stopped || exit.killed() ? Outcome::Aborted : Outcome::Error;
    return r;
}

std::vector<RunRecord> runSideBySide(const TestOptions& o, const Plan& plan, const std::string& hash,
                                     std::ostream& out, const std::function<void(const RunRecord&)>& ended) {
    const std::string start = results::utcNow();
    std::vector<Slot> slots(o.boards.size());
    std::vector<RunRecord> runs(slots.size());
    std::exception_ptr failed;
    startWorkers(o, slots);
    waitForWorkers(o, slots, [&](std::size_t i, Slot& s, bool stopped) {
        if (s.process) printLog(i, s.log, out);
        runs[i] = collect(o, i, s, hash, start, stopped);
        if (runs[i].planName.empty()) runs[i].planName = plan.name;
        runs[i].slot = o.workerSlot + static_cast<int>(i);
        std::error_code ec;
        std::filesystem::remove(s.handOver, ec);
        std::filesystem::remove(s.log, ec);
        std::filesystem::remove(liveFramePath(o.outDir, runs[i].slot), ec);  // its newest frame, shown by now
        // A record that cannot be kept must not end the other slots' runs.
        try {
            if (ended) ended(runs[i]);
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const RunRecord& r = runs[i];
        out << "slot " << i << "  board " << printable(slots[i].board) << "  serial "
            << (r.serial.empty() ? "?" : printable(r.serial)) << "  " << results::outcomeName(r.outcome);
        for (const results::Phase& p : r.phases)
            if (p.outcome == Outcome::Error || p.outcome == Outcome::Unmeasured)
                out << "  (" << printable(p.name) << ": " << (p.errorCode ? std::to_string(*p.errorCode) + " " : "")
                    << printable(p.errorText) << ")";
        out << '\n';
    }
    if (failed) std::rethrow_exception(failed);
    return runs;
}

}  // namespace zorvcap::moduletest
