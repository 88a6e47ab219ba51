/*
 * Runs the test station behind the page: a scanned serial waits in its slot, Start gives the slot
 * a thread that runs the module test on that one board, and the verdict goes to the slot's state,
 * then to the kept record. The idle preview and the test take turns at a board, handed over at the
 * start and end of a run. Page requests, slot threads and preview callbacks meet in the slots,
 * whose changing fields are guarded by mutex_. A slot goes from idle to testing, perhaps stopping,
 * and back to idle only when its run is over.
 */
#include "station/station.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "moduletest/live_frames.h"
#include "moduletest/slots.h"
#include "results/record_json.h"
#include "station_page.h"
#include "view/request_rules.h"

namespace zorvcap::station {

using nlohmann::json;
using results::Outcome;
using results::RunRecord;

// The board is set once in the constructor and read without the lock. The other fields change
// under mutex_, apart from the thread's own join in startLocked and shutdown.
struct Station::Slot {
    std::string board;
    std::string serial;            // scanned, waiting for Start
    std::string status = "idle";   // idle, testing, stopping
    std::string testing;           // the serial under test ("" while the module's is read)
    int phase = -1;                // the plan's phase it is in
    json verdict;                  // the last run's; null once a serial is scanned
    std::deque<json> history;      // newest first
    std::string frame;             // the newest picture (PNG): the worker's, kept after the run, or the preview's
    long long frameMs = 0;         // its time; 0: none yet
    bool framePreview = false;     // it is the idle preview's
    long long phaseMs = 0;         // when the phase it is in began
    long long frames = 0;          // pictures had, so the page asks for each once
    // Shared, because the run's stopRequested callback keeps its own copy of the pointer.
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
};

namespace {

// Wall clock rather than steady clock, since state() compares phase starts with picture times
// reported from outside this class.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json limit(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json measurementJson(const results::Measurement& m) {
    return {{"name", m.name},
            {"value", std::isfinite(m.value) ? json(m.value) : json(nullptr)},
            {"units", m.units},
            {"low", limit(m.low)},
            {"high", limit(m.high)},
            {"marginalLow", limit(m.marginalLow)},
            {"marginalHigh", limit(m.marginalHigh)},
            {"outcome", std::string(results::outcomeName(m.outcome))},
            {"reason", m.reason}};
}

// A serial as a scanner types it: surrounding blanks dropped; UTF-8 of at
// most the test command's length, with nothing unprintable in it.
std::string checkedSerial(const std::string& typed) {
    const auto first = typed.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) throw Error(kUsage, "the serial is empty");
    // For "  AB12\r\n" first is 2 and the last kept character is at 5, so 5 - 2 + 1 = 4 characters
    // remain. Blanks inside the serial stay.
    const std::string s = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
    if (s.size() > moduletest::kMaxSerialBytes)
        throw Error(kUsage, "the serial is longer than " + std::to_string(moduletest::kMaxSerialBytes) + " bytes");
    // Steps by whole UTF-8 sequences, so the control character test looks at single-byte
    // characters only and never at a byte inside a longer one.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Sequence(s, i);
        if (n == 0) throw Error(kUsage, "the serial is not UTF-8 text");
        if (n == 1 && static_cast<unsigned char>(s[i]) < 0x20) throw Error(kUsage, "the serial has a control character");
        i += n;
    }
    return s;
}

std::size_t slotField(const json& body, std::size_t slots) {
    auto it = body.find("slot");
    if (it == body.end() || !it->is_number_integer()) throw Error(kUsage, "slot is missing");
    const long long slot = it->get<long long>();
    // Checked while still signed: cast first, -1 would turn into a huge index. With 2 slots, 0 and
    // 1 pass.
    if (slot < 0 || slot >= static_cast<long long>(slots)) throw Error(kUsage, "no slot " + std::to_string(slot));
    return static_cast<std::size_t>(slot);
}

view::Site::Answer text(const char* body, const char* type) { return {200, type, body}; }

}  // namespace

// Gathers what the operator needs from a record: the measurements that failed, were marginal or
// were not measured, and the phases with errors. "outcome" keeps the record's own result, while
// "shown" may differ from it.
json verdictJson(const RunRecord& r) {
    json failed = json::array(), errors = json::array();
    for (const results::Phase& p : r.phases) {
        for (const results::Measurement& m : p.measurements)
            if (m.outcome == Outcome::Fail || m.outcome == Outcome::Marginal || m.outcome == Outcome::Unmeasured)
                failed.push_back(measurementJson(m));
        // Error text on a phase that ended otherwise is reported too, unless the phase was
        // skipped. An Error phase is listed even when its text is empty.
        if (p.outcome == Outcome::Error || (p.outcome != Outcome::Skipped && !p.errorText.empty()))
            errors.push_back({{"phase", p.name},
                              {"code", p.errorCode ? json(*p.errorCode) : json(nullptr)},
                              {"text", p.errorText}});
    }
    // MARGINAL passes, but the operator sees it: a unit at the edge of its band.
    std::string shown = std::string(results::outcomeName(r.outcome));
    // Only a PASS is reworded, so a marginal measurement cannot hide a FAIL or an ERROR.
    if (r.outcome == Outcome::Pass)
        for (const results::Phase& p : r.phases)
            for (const results::Measurement& m : p.measurements)
                if (m.outcome == Outcome::Marginal) shown = "MARGINAL";
    return {{"id", r.id},         {"serial", r.serial},   {"outcome", std::string(results::outcomeName(r.outcome))},
            {"shown", shown},     {"failed", failed},     {"errors", errors},
            {"startedAt", r.startedAt}, {"endedAt", r.endedAt}};
}

Station::Station(moduletest::TestOptions test, moduletest::Plan plan, std::string planHash, PreviewOptions previews)
    : test_(std::move(test)), plan_(std::move(plan)), hash_(std::move(planHash)) {
    for (const std::string& board : test_.boards) {
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->board = board;
    }
    // Made after the slots, because its callback reaches into slots_ through framed().
    previews_ = std::make_unique<IdlePreviews>(std::move(previews), test_,
                                               [this](std::size_t i, long long ms) { framed(i, ms, true); });
}

Station::~Station() { shutdown(); }

// The serial is checked before the lock is taken, so a refused one leaves the slot as it was. A
// second scan replaces the serial still waiting, and the last verdict is cleared for the new unit.
void Station::scan(std::size_t i, const std::string& typed) {
    const std::string serial = checkedSerial(typed);
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = *slots_.at(i);
    if (s.status != "idle") throw Error(kUsage, "slot " + std::to_string(i) + " is testing");
    s.serial = serial;
    s.verdict = nullptr;
}

// The caller holds mutex_, which is not recursive, so nothing here may lock it again. An empty
// serial is accepted only when the plan reads it from the module.
void Station::startLocked(std::size_t i) {
    Slot& s = *slots_.at(i);
    if (s.status != "idle") throw Error(kUsage, "slot " + std::to_string(i) + " is testing");
    if (s.serial.empty() && !plan_.sensor.serialFirst)
        throw Error(kUsage, "slot " + std::to_string(i) + " has no serial: scan one first");
    // Idle: its last thread has done all but return.
    if (s.thread.joinable()) s.thread.join();
    s.status = "testing";
    // Start uses up the waiting serial, so it cannot be applied to the next unit by mistake.
    s.testing = s.serial;
    s.serial.clear();
    s.phase = -1;
    s.phaseMs = nowMs();
    s.verdict = nullptr;
    // A new flag for each run: a stop meant for the last unit cannot end this one.
    s.stop = std::make_shared<std::atomic<bool>>(false);
    // The old thread had to be joined first, as assigning to a joinable std::thread ends the
    // program. The serial is copied into the lambda while the lock is held.
    s.thread = std::thread([this, i, serial = s.testing] { run(i, serial); });
}

void Station::start(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    startLocked(i);
}

void Station::startAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // All slots are checked before the first is started, under one lock: if slot 2 is busy, the
    // request is refused and slot 0 does not start.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]->status != "idle") throw Error(kUsage, "slot " + std::to_string(i) + " is testing");
        if (slots_[i]->serial.empty()) throw Error(kUsage, "slot " + std::to_string(i) + " has no serial: scan one first");
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) startLocked(i);
}

void Station::stop(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = *slots_.at(i);
    // A slot that is idle or already stopping is left alone, so repeated stops do no harm. The
    // call only raises the flag and does not wait; run() sets the slot to idle later.
    if (s.status != "testing") return;
    s.status = "stopping";
    s.stop->store(true);
}

void Station::stopAll() {
    // stop() takes mutex_ itself for each slot, so this must be called without it.
    for (std::size_t i = 0; i < slots_.size(); ++i) stop(i);
}

// Signals every slot first and then waits for each, so the runs wind down side by side. Threads
// moved out leave nothing to join, which lets the destructor come here again after an explicit
// call.
void Station::shutdown() {
    stopAll();
    for (auto& s : slots_) {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Moved out under the lock but joined without it: the run needs mutex_ for its verdict
            // and its return to idle, and would wait forever if it were held here.
            t = std::move(s->thread);
        }
        if (t.joinable()) t.join();
    }
    // Closed after the joins, because a finishing run still calls release() on the previews.
    previews_->close();
}

bool Station::testing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot that is stopping counts as testing, since its run has not ended.
    for (const auto& s : slots_)
        if (s->status != "idle") return true;
    return false;
}

// One unit on one slot: the module test's runner with this slot's board
// alone, in a worker of its own.
void Station::run(std::size_t i, std::string serial) {
    moduletest::TestOptions o = test_;
    o.boards = {slots_[i]->board};
    o.workerSlot = static_cast<int>(i);  // the records say which slot it was
    o.serials.clear();
    if (!serial.empty()) o.serials.push_back(serial);
    // Read without the lock: startLocked set it before creating this thread, and it is not
    // replaced until this thread has been joined.
    auto stop = slots_[i]->stop;
    auto outer = test_.stopRequested;
    // Either this slot's Stop or the stop request given with the options ends the run.
    o.stopRequested = [stop, outer] { return stop->load() || (outer && outer()); };
    o.heard = [this, i](const std::string& line) { heard(i, line); };
    std::ostringstream log;
    // Tells the handler below whether a record has already been shown, so a late exception does
    // not add a second verdict for the same unit.
    bool got = false;
    const auto keep = [&](const RunRecord& r) {
        got = true;
        ended(i, r);  // shown first: the file and the database take their time
        // Slots finishing together write their records one at a time. This is a separate lock from
        // mutex_, so the page's requests go on during the writing.
        std::lock_guard<std::mutex> keeping(keeping_);
        try {
            moduletest::keepRunRecord(o, plan_, hash_, r, log);
        } catch (const std::exception& e) {
            log << "zorvcap station: " << e.what() << '\n';
        }
    };
    // Taken before the preview is asked to give up the board, so that wait falls inside the run's
    // time.
    const std::string begun = results::utcNow();
    previews_->take(i);  // the board is open in one process at a time
    try {
        if (o.stopRequested()) {
            // Stopped while the preview let go of the board: no worker starts.
            RunRecord r = moduletest::recordOfLostWorker(o, 0, hash_, begun, WorkerExit{}, true,
                                                         "the run was stopped before it began");
            r.planName = plan_.name;
            r.slot = static_cast<int>(i);
            keep(r);
        } else {
            moduletest::runSideBySide(o, plan_, hash_, log, keep);
        }
    } catch (const std::exception& e) {
        // An exception before any record still gives the unit a verdict, with the exception's text
        // in it.
        if (!got) {
            RunRecord r = moduletest::recordOfLostWorker(o, 0, hash_, results::utcNow(), WorkerExit{}, false, e.what());
            r.planName = plan_.name;
            r.slot = static_cast<int>(i);
            ended(i, r);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Idle comes before release: framed() drops preview pictures while the slot is not idle,
        // so the other order could lose the first of them.
        slots_[i]->status = "idle";
    }
    previews_->release(i);
}

void Station::heard(std::size_t i, const std::string& line) {
    // "frame 1700000000000" is read from its seventh character as a time. Text that is no number
    // gives 0, which framed() ignores.
    if (line.rfind("frame ", 0) == 0) return framed(i, std::strtoll(line.c_str() + 6, nullptr, 10), false);
    if (line.rfind("phase ", 0) != 0) return;
    // Plan names pass through printable() before the comparison, and the first match wins if two
    // phases share a name. Lines of other kinds are ignored.
    for (std::size_t p = 0; p < plan_.phases.size(); ++p)
        if (line == "phase " + printable(plan_.phases[p].name)) {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[i]->phase = static_cast<int>(p);
            slots_[i]->phaseMs = nowMs();
            return;
        }
}

// The worker or the preview wrote its newest picture whole; read at once,
// before the next one replaces it.
void Station::framed(std::size_t i, long long ms, bool preview) {
    if (ms <= 0) return;
    std::string png;
    {
        // The file is read before mutex_ is taken, so a slow disk does not hold up the page's
        // state.
        std::ifstream in(moduletest::liveFramePath(test_.outDir, static_cast<int>(i)), std::ios::binary);
        if (!in) return;
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (png.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = *slots_[i];
    if (preview && s.status != "idle") return;  // the last of a preview being stopped for a test
    s.frame = std::move(png);
    s.frameMs = ms;
    s.framePreview = preview;
    // The count goes up even when two pictures have the same time, so the page can tell them
    // apart.
    ++s.frames;
}

void Station::ended(std::size_t i, const RunRecord& r) {
    json v = verdictJson(r);
    // Added here and not in verdictJson, because it is no part of the record.
    v["shownAtMs"] = nowMs();  // when the station had it: the page's delay is measured from here
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = *slots_[i];
    s.verdict = v;
    // The history keeps the shown outcome, so a marginal pass stays marked there.
    s.history.push_front({{"serial", r.serial}, {"outcome", v["shown"]}, {"endedAt", r.endedAt}, {"id", r.id}});
    while (s.history.size() > kSlotHistory) s.history.pop_back();
}

void Station::setLine(json line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = std::move(line);
}

// Plan, hash and options do not change after construction; only the slots and the line figures
// need the lock. One lock spans all slots, so the page gets them as of one moment.
json Station::state() const {
    json phases = json::array();
    for (const auto& p : plan_.phases) phases.push_back(p.name);
    std::lock_guard<std::mutex> lock(mutex_);
    json slots = json::array();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = *slots_[i];
        json history = json::array();
        for (const json& h : s.history) history.push_back(h);
        // inPhase says whether the picture dates from the current phase: with phaseMs 4800 a
        // picture at 5000 does, but once a phase begins at 5200 it does not, until a newer one
        // comes. Before the first phase the name is null and the index -1.
        slots.push_back({{"slot", i},
                         {"board", s.board},
                         {"serial", s.serial},
                         {"status", s.status},
                         {"testing", s.testing},
                         {"phase", s.phase >= 0 ? json(plan_.phases[static_cast<std::size_t>(s.phase)].name) : json(nullptr)},
                         {"phaseIndex", s.phase},
                         {"verdict", s.verdict},
                         {"frame", {{"count", s.frames},
                                    {"ms", s.frameMs ? json(s.frameMs) : json(nullptr)},
                                    {"inPhase", s.frameMs != 0 && s.frameMs >= s.phaseMs},
                                    {"preview", s.framePreview}}},
                         {"history", history}});
    }
    return {{"plan", {{"name", plan_.name}, {"hash", hash_}, {"phases", phases}, {"readsSerial", plan_.sensor.serialFirst.has_value()}}},
            {"station", test_.station},
            {"nowMs", nowMs()},
            {"slots", slots},
            {"line", line_}};
}

// An unknown path gives nullopt, leaving the answer to the caller. state() locks mutex_ itself, so
// it is called with the lock free. Its dump replaces invalid UTF-8 where the default would throw.
std::optional<view::Site::Answer> Station::get(const std::string& target) {
    const std::string path(view::pathOf(target));
    if (path == "/") return text(page::kIndex, "text/html; charset=utf-8");
    if (path == "/station.js") return text(page::kScript, "text/javascript; charset=utf-8");
    if (path == "/station.css") return text(page::kStyle, "text/css; charset=utf-8");
    if (path == "/api/state")
        return Answer{200, "application/json", state().dump(-1, ' ', false, json::error_handler_t::replace)};
    if (path == "/api/frame") {
        // The slot is compared as text, so "01" or "x" matches none and gets the same 404 as a
        // slot without a picture.
        const auto slot = view::queryParameter(target, "slot");
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slot && *slot == std::to_string(i) && !slots_[i]->frame.empty())
                return Answer{200, "image/png", slots_[i]->frame};
        return Answer{404, "application/json", R"({"error":"no frame"})"};
    }
    return std::nullopt;
}

std::optional<view::Site::Answer> Station::post(const std::string& path, const std::string& text) {
    // An empty body counts as {}, enough for start-all and stop-all. Malformed JSON throws, even
    // for a path that is unknown.
    json body = text.empty() ? json::object() : json::parse(text);
    if (!body.is_object()) throw Error(kUsage, "request body is not a JSON object");
    if (path == "/api/scan") {
        auto serial = body.find("serial");
        if (serial == body.end() || !serial->is_string()) throw Error(kUsage, "serial is missing");
        scan(slotField(body, slots_.size()), serial->get<std::string>());
    } else if (path == "/api/start") {
        start(slotField(body, slots_.size()));
    } else if (path == "/api/start-all") {
        startAll();
    } else if (path == "/api/stop") {
        stop(slotField(body, slots_.size()));
    } else if (path == "/api/stop-all") {
        stopAll();
    } else {
        return std::nullopt;
    }
    // The answer carries the state after the action, so the page need not ask for it again.
    return Answer{200, "application/json", state().dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace zorvcap::station
