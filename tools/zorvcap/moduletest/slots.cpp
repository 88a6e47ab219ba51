#include "moduletest/slots.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/text.h"
#include "results/record_json.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;
using results::RunRecord;

struct Slot {
    std::string board;
    std::string handOver;  // the worker's record
    std::string log;       // its output
    std::unique_ptr<WorkerProcess> process;
    std::string startProblem;
    WorkerExit exit;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void startWorkers(const TestOptions& o, std::vector<Slot>& slots) {
    const std::string self = o.self.empty() ? selfExecutable() : o.self;
    const std::string tag = results::newRunId().substr(0, 8);
    for (std::size_t i = 0; i < o.boards.size(); ++i) {
        Slot& s = slots[i];
        s.board = o.boards[i];
        auto base = std::filesystem::path(o.outDir) / (".slot" + std::to_string(i) + "-" + tag);
        s.handOver = base.string() + ".json";
        s.log = base.string() + ".log";
        std::vector<std::string> args = o.workerCommand;
        for (std::string& a : workerArguments(o, i, s.handOver)) args.push_back(std::move(a));
        try {
            s.process = std::make_unique<WorkerProcess>(self, args, s.log);
        } catch (const std::exception& e) {
            s.startProblem = e.what();
        }
    }
}

// Waits for every worker; returns whether a stop was asked for meanwhile.
// A worker still running stopGraceSeconds after it was asked to stop is
// ended at once.
bool waitForWorkers(const TestOptions& o, std::vector<Slot>& slots) {
    bool stopped = false, killed = false;
    std::chrono::steady_clock::time_point stopAt;
    for (;;) {
        bool all = true;
        for (Slot& s : slots)
            if (s.process && !s.process->finished(s.exit)) all = false;
        if (all) return stopped;
        if (!stopped && o.stopRequested && o.stopRequested()) {
            stopped = true;
            stopAt = std::chrono::steady_clock::now();
            for (Slot& s : slots)
                if (s.process) s.process->stop();
        }
        if (stopped && !killed &&
            std::chrono::steady_clock::now() - stopAt > std::chrono::duration<double>(o.stopGraceSeconds)) {
            killed = true;
            for (Slot& s : slots)
                if (s.process) s.process->kill();
        }
        pauseBriefly();
    }
}

void printLog(std::size_t slot, const std::string& log, std::ostream& out) {
    std::istringstream lines(readText(log));
    for (std::string line; std::getline(lines, line);) out << "[slot " << slot << "] " << line << '\n';
}

RunRecord collect(const TestOptions& o, std::size_t i, Slot& s, const std::string& hash, const std::string& start,
                  bool stopped) {
    std::string why = s.startProblem;
    if (why.empty()) {
        try {
            std::string text = readText(s.handOver);
            if (!text.empty()) return results::recordFromJson(nlohmann::json::parse(text));
            why = "the worker for board " + s.board + " ended (" + s.exit.describe() + ") without a record";
        } catch (const std::exception& e) {
            why = "the worker's record is unreadable: " + std::string(e.what());
        }
    }
    return recordOfLostWorker(o, i, hash, start, s.exit, stopped, why);
}

}  // namespace

RunRecord recordOfLostWorker(const TestOptions& o, std::size_t slot, const std::string& hash,
                             const std::string& startedAt, const WorkerExit& exit, bool stopped,
                             const std::string& why) {
    RunRecord r;
    r.id = results::newRunId();
    r.serial = slot < o.serials.size() ? o.serials[slot] : "";
    r.station = o.station;
    r.planHash = hash;
    r.startedAt = startedAt;
    r.endedAt = results::utcNow();
    r.phases.push_back({"worker", Outcome::Error, std::nullopt, why, {}});
    r.outcome = stopped || exit.killed() ? Outcome::Aborted : Outcome::Error;
    return r;
}

std::vector<RunRecord> runSideBySide(const TestOptions& o, const Plan& plan, const std::string& hash,
                                     std::ostream& out) {
    const std::string start = results::utcNow();
    std::vector<Slot> slots(o.boards.size());
    startWorkers(o, slots);
    bool stopped = waitForWorkers(o, slots);
    std::vector<RunRecord> runs;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& s = slots[i];
        if (s.process) printLog(i, s.log, out);
        runs.push_back(collect(o, i, s, hash, start, stopped));
        if (runs.back().planName.empty()) runs.back().planName = plan.name;
        std::error_code ec;
        std::filesystem::remove(s.handOver, ec);
        std::filesystem::remove(s.log, ec);
    }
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
    return runs;
}

}  // namespace zorvcap::moduletest
