// A line of stations on one results database. A generator writes a
// simulated month of 8 stations x 4 slots through the store's bulk writer
// (retests after failures, one slot's fixture failing a measurement, one
// measurement drifting); then one day's report and first-pass yield per hour
// for a week are timed, and 32 writers store runs one by one as stations do.
// The same reports run over one station's runs in SQLite. One line per figure.
// Usage: zorv_line_bench [--brief] [--runs N] [--keep] [--database NAME] [--postgres URL] [--sqlite FOLDER]
//   --postgres: a server URL; the bench makes a database of its own on it
//   (NAME, zorv_line_bench unless given), dropped at the end unless --keep,
//   and kept ones are reused when they hold the runs asked for: a kept
//   month's reports are timed again without loading it again (the writers,
//   whose runs would change it, run only without --keep).
#include "results/analytics.h"
#include "results/line_yield.h"
#include "results/store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zorvcap::results;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStations = 8, kSlots = 4, kMeasurements = 40;
constexpr long long kMonthSeconds = 30LL * 86400;
const char* const kLastDay = "2026-11-30";
const char* const kLastWeek = "2026-11-24";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "2026-11-01T00:00:00.000Z" plus `seconds`.
std::string monthTime(long long seconds, int millis = 0) {
    char text[48];
    long long day = seconds / 86400, rest = seconds % 86400;
    std::snprintf(text, sizeof text, "2026-11-%02lldT%02lld:%02lld:%02lld.%03dZ", 1 + day, rest / 3600,
                  rest / 60 % 60, rest % 60, millis);
    return text;
}

void line(const char* name, double value, const char* unit, bool met, const char* goal, const std::string& what) {
    std::printf("line      %-14s %10.3f %-6s %s (goal %s) %s\n", name, value, unit, what.c_str(), goal,
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

// One slot's runs in time order: a unit that fails is tested again on the
// next run; station 3's slot 2 has a fixture that reads m7 high, and m0
// drifts up over the month everywhere.
class Slot {
public:
    Slot(int station, int slot, long long runs, long long span)
        : station_(station), slot_(slot), runs_(runs), span_(span),
          gen_(static_cast<unsigned>(station * 131 + slot * 7 + 1)) {}
    bool done() const { return next_ >= runs_; }
    RunRecord next() {
        long long at = next_ * span_ / runs_ + slot_ * 3;
        ++next_;
        RunRecord run{newRunId(), "", "line-st" + std::to_string(station_ + 1), "module-final", "5e1d0c",
                      monthTime(at), monthTime(at + 40), Outcome::Pass, {}, {}};
        run.serial = retest_.empty() ? "U" + std::to_string(station_) + std::to_string(slot_) + "-" +
                                           std::to_string(next_)
                                     : retest_;
        Phase phase{"optics", Outcome::Pass, std::nullopt, "", {}};
        std::normal_distribution<double> noise(5, 0.8);
        for (int i = 0; i < kMeasurements; ++i) {
            double value = noise(gen_);
            if (i == 0) value += 2.0 * static_cast<double>(at) / kMonthSeconds;
            if (i == 7 && station_ == 2 && slot_ == 1) value += 3.5;
            Measurement m{"m" + std::to_string(i), value, "mV", 0.0, 10.0, 1.0, 9.0, Outcome::Pass, ""};
            m.outcome = judge(m);
            if (m.outcome == Outcome::Fail) phase.outcome = Outcome::Fail;
            phase.measurements.push_back(std::move(m));
        }
        run.outcome = phase.outcome;
        run.phases.push_back(std::move(phase));
        retest_ = run.outcome == Outcome::Fail && retest_.empty() ? run.serial : "";
        return run;
    }

private:
    int station_, slot_;
    long long runs_, span_, next_ = 0;
    std::mt19937_64 gen_;
    std::string retest_;
};

// Writes `runs` over `stations` stations' slots, a writer per station, in
// batches through completeRuns. Gives the seconds it took.
double generate(const std::string& location, int stations, long long runs) {
    auto start = Clock::now();
    std::vector<std::thread> writers;
    std::atomic<bool> failed{false};
    for (int s = 0; s < stations; ++s)
        writers.emplace_back([&, s] {
            try {
                ResultsStore store = ResultsStore::open(location);
                std::vector<Slot> slots;
                for (int k = 0; k < kSlots; ++k)
                    slots.emplace_back(s, k, runs / stations / kSlots, kMonthSeconds);
                std::vector<RunRecord> batch;
                while (!slots[0].done()) {
                    for (Slot& slot : slots)
                        if (!slot.done()) batch.push_back(slot.next());
                    if (batch.size() >= 200) store.completeRuns(batch), batch.clear();
                }
                store.completeRuns(batch);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "generator: %s\n", e.what());
                failed = true;
            }
        });
    for (std::thread& t : writers) t.join();
    if (failed) throw std::runtime_error("the generator failed");
    return secondsSince(start);
}

// Best of three: the first also warms the database's cache.
template <class F> double bestOf(F&& f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

void reports(const char* db, const std::string& location, long long stored) {
    ResultsStore store = ResultsStore::open(location);
    Report day;
    double daySeconds = bestOf([&] { day = analyse(store.database(), {kLastDay, "", "", ""}); });
    line((std::string(db) + "-day").c_str(), daySeconds * 1000, "ms", daySeconds <= 1, "<= 1000 ms",
         "one day's whole report: " + std::to_string(day.runs) + " of " + std::to_string(stored) + " runs x " +
             std::to_string(kMeasurements) + " measurements");
    std::vector<LineYieldRow> hours;
    double weekSeconds = bestOf([&] { hours = lineYield(store.database(), {kLastWeek, "", "", ""}, YieldBy::Hour); });
    long long units = 0;
    for (const LineYieldRow& h : hours) units += h.serials;
    line((std::string(db) + "-fpy-week").c_str(), weekSeconds * 1000, "ms", weekSeconds <= 0.2, "<= 200 ms",
         "first-pass yield per hour for a week: " + std::to_string(hours.size()) + " hours, " +
             std::to_string(units) + " units");
}

// `writers` connections storing runs one at a time, start row and
// completion, for `seconds`: runs a second over all.
void sustainedWrites(const std::string& location, int writers, double seconds) {
    std::atomic<long long> stored{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            try {
                ResultsStore store = ResultsStore::open(location);
                Slot slot(w % kStations, w / kStations % kSlots, 1 << 30, 1LL << 40);
                while (secondsSince(start) < seconds) {
                    RunRecord run = slot.next();
                    run.startedAt = "2026-12-01T00:00:00.000Z";
                    run.endedAt = "2026-12-01T00:00:40.000Z";
                    store.beginRun(run);
                    store.completeRun(run);
                    ++stored;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer: %s\n", e.what());
                failed = true;
            }
        });
    for (std::thread& t : threads) t.join();
    double rate = static_cast<double>(stored) / secondsSince(start);
    line("postgres-write", rate, "runs/s", !failed && rate >= 200, ">= 200 runs/s",
         std::to_string(writers) + " writers storing 40-measurement runs one by one over " +
             std::to_string(static_cast<int>(seconds)) + " s");
}

std::string withDatabase(const std::string& url, const std::string& name) {
    size_t hostStart = url.find("://") + 3;
    size_t slash = url.find('/', hostStart), query = url.find('?', hostStart);
    std::string tail = query == std::string::npos ? "" : url.substr(query);
    return url.substr(0, std::min(slash, query)) + "/" + name + tail;
}

void benchPostgres(const std::string& admin, const std::string& name, long long runs, bool keep,
                   double writeSeconds) {
    std::string location = withDatabase(admin, name);
    long long stored = 0;
    try {
        ResultsStore store = ResultsStore::open(location);
        stored = countRuns(store.database(), {});
    } catch (const StoreError&) {
        openPostgres(admin, {})->exec("CREATE DATABASE " + name);
    }
    if (stored != runs) {
        if (stored) openPostgres(admin, {})->exec("DROP DATABASE " + name + " WITH (FORCE)"),
                    openPostgres(admin, {})->exec("CREATE DATABASE " + name);
        double seconds = generate(location, kStations, runs);
        ResultsStore store = ResultsStore::open(location);
        stored = countRuns(store.database(), {});
        store.database().exec("ANALYZE");
        line("postgres-load", static_cast<double>(stored) / seconds, "runs/s", true, "none: the generator",
             std::to_string(stored) + " runs of a month, 8 stations x 4 slots, written by 8 bulk writers in " +
                 std::to_string(static_cast<int>(seconds)) + " s");
    }
    reports("postgres", location, stored);
    if (!keep) {
        sustainedWrites(location, 32, writeSeconds);
        openPostgres(admin, {})->exec("DROP DATABASE " + name + " WITH (FORCE)");
    }
}

void benchSqlite(const std::filesystem::path& dir, long long runs, bool keep) {
    std::filesystem::create_directories(dir);
    std::string location = (dir / "station.db").string();
    long long stored = 0;
    if (keep && std::filesystem::exists(location)) stored = countRuns(ResultsStore::open(location).database(), {});
    if (stored != runs) {
        std::filesystem::remove(location);
        generate(location, 1, runs);  // one station's four slots
        stored = countRuns(ResultsStore::open(location).database(), {});
    }
    reports("sqlite", location, stored);
    if (!keep) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false, keep = false;
    long long runs = 0;
    std::string postgres, sqlite, database = "zorv_line_bench";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--brief") brief = true;
        else if (a == "--keep") keep = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::atoll(argv[++i]);
        else if (a == "--postgres" && i + 1 < argc) postgres = argv[++i];
        else if (a == "--sqlite" && i + 1 < argc) sqlite = argv[++i];
        else if (a == "--database" && i + 1 < argc) database = argv[++i];
        else {
            std::fprintf(stderr, "usage: zorv_line_bench [--brief] [--runs N] [--keep] [--database NAME] "
                                 "[--postgres URL] [--sqlite FOLDER]\n");
            return 2;
        }
    }
    // The name goes into CREATE and DROP DATABASE: a plain identifier only.
    if (database.empty() || database.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos ||
        std::isdigit(static_cast<unsigned char>(database[0]))) {
        std::fprintf(stderr, "zorv_line_bench: --database takes lower-case letters, digits and _\n");
        return 2;
    }
    try {
        if (!postgres.empty())
            benchPostgres(postgres, database, runs ? runs : brief ? 16000 : 1000000, keep, brief ? 1 : 10);
        else
            std::printf("line      postgres: no server given, its lines are skipped\n");
        if (!sqlite.empty()) benchSqlite(sqlite, brief ? 4000 : 100000, keep);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorv_line_bench: %s\n", e.what());
        return 1;
    }
}
