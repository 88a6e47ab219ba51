// The results store's speed: storing one 40-measurement run in SQLite (start
// row and completion, as the test command writes them), and the analytics
// over many stored runs. Prints one line per figure with its goal.
// Usage: zorv_results_bench [--brief] [FOLDER]
#include "results/analytics.h"
#include "results/run_writer.h"
#include "results/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace zorvcap::results;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

RunRecord makeRun(long long index, int measurements, std::mt19937_64& gen) {
    std::normal_distribution<double> noise(5, 1);
    RunRecord run{newRunId(), "SN-" + std::to_string(index % 997), "station-" + std::to_string(index % 4),
                  index % 3 ? "module-final" : "module-quick", "a1b2", "", "", Outcome::Pass, {}, {}};
    Phase phase{"optics", Outcome::Pass, std::nullopt, "", {}};
    for (int i = 0; i < measurements; ++i) {
        Measurement m{"m" + std::to_string(i), noise(gen), "mV", 0.0, 10.0, 1.0, 9.0, Outcome::Pass, ""};
        m.outcome = judge(m);
        phase.measurements.push_back(m);
    }
    run.phases.push_back(phase);
    return run;
}

// A value equal to the goal counts as met. MISSED is only printed; main's exit status does not
// depend on it.
void line(const char* name, double value, const char* unit, double goal, const char* what) {
    std::printf("results   %-9s %9.3f %s  %s (goal <= %g %s) %s\n", name, value, unit, what, goal, unit,
                value <= goal ? "met" : "MISSED");
}

void benchStore(const std::filesystem::path& dir, int runs) {
    RunWriter writer((dir / "store.db").string(), dir / "spool");
    std::mt19937_64 gen(1);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Built before the clock starts, so only begin, the end timestamp and complete are timed.
        RunRecord run = makeRun(i, 40, gen);
        run.startedAt = utcNow();
        auto start = Clock::now();
        writer.begin(run);
        run.endedAt = utcNow();
        writer.complete(run);
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    // Index size / 2 is the upper of the two middle values: 250 of 500 sorted times.
    line("store", times[times.size() / 2], "ms", 5, "median time to store a 40-measurement run, start and end");
    // 500 runs give index 475; the brief 20 give index 19, the slowest run.
    line("store-p95", times[times.size() * 95 / 100], "ms", 5, "95th percentile of the same");
}

// Fills the database in one transaction: what is measured is the reading.
void fill(ResultsStore& store, long long runs, int measurements) {
    std::mt19937_64 gen(2);
    Transaction tx(store.database());
    for (long long i = 0; i < runs; ++i) {
        RunRecord run = makeRun(i, measurements, gen);
        char day[40];
        // Spreads the runs in order over days 1 to 30: with 100000 runs, i = 50000 gives day 1 +
        // 15 = 16, hour 833 % 24 = 17, minute 20.
        std::snprintf(day, sizeof day, "2026-11-%02lldT%02lld:%02lld:00.000Z", 1 + i * 30 / runs, (i / 60) % 24,
                      i % 60);
        run.startedAt = run.endedAt = day;
        store.completeRun(run);
    }
    tx.commit();
}

void benchAnalytics(const std::filesystem::path& dir, long long runs, int measurements) {
    ResultsStore store = ResultsStore::open((dir / "analytics.db").string());
    fill(store, runs, measurements);
    char what[160];
    for (const auto& [name, filter] : {std::pair{"analytics", Filter{}},
                                       std::pair{"filtered", Filter{"2026-11-15", "module-final", "", ""}}}) {
        auto start = Clock::now();
        Report report = analyse(store.database(), filter);
        double ms = msSince(start);
        std::snprintf(what, sizeof what, "whole report (yield, Pareto, Cpk, histograms, charts) over %lld runs x %d %s",
                      report.runs, measurements, filter.plan.empty() ? "measurements" : "measurements, filtered");
        // The goal is in seconds, hence ms / 1000.
        line(name, ms / 1000, "s", 1, what);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = argc > 1 && std::string(argv[1]) == "--brief";
    std::filesystem::path dir = argc > 1 + brief ? argv[1 + brief]
                                                 : std::filesystem::temp_directory_path() / "zorv-results-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Even brief, enough runs that the 95th percentile is not simply the slowest.
    benchStore(dir, brief ? 200 : 500);
    benchAnalytics(dir, brief ? 5000 : 100000, 5);
    std::filesystem::remove_all(dir);
}
