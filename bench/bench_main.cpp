// Runs the benchmarks, then prints each subject's ratio to its baseline, one
// line each, as measured in this run on this machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pairs.h"

namespace {

// Keeps each benchmark's best time per iteration over its repetitions (the
// least disturbed by whatever else the machine does) as well as printing it.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}  // plain text: it is read by scripts
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, fresh] = seconds.emplace(run.run_name.function_name, s);
            if (!fresh && s < it->second) it->second = s;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    // Goals are reported, not enforced: the exit status says only whether
    // every pair could be measured.
    int unmeasured = 0;
    for (const zorvbench::Pair& p : zorvbench::pairs()) {
        auto s = collector.seconds.find(p.subject);
        auto b = collector.seconds.find(p.baseline);
        if (s == collector.seconds.end() || b == collector.seconds.end() || s->second <= 0) {
            std::printf("ratio %-9s not measured\n", p.label);
            ++unmeasured;
            continue;
        }
        // Both sides move the same bytes per iteration, so a time ratio is a
        // throughput ratio.
        double ratio = p.higherIsBetter ? b->second / s->second : s->second / b->second;
        bool met = p.higherIsBetter ? ratio >= p.goal : ratio <= p.goal;
        std::printf("ratio %-9s %6.3f  %s (goal %s %.2f) %s\n", p.label, ratio, p.what,
                    p.higherIsBetter ? ">=" : "<=", p.goal, met ? "met" : "MISSED");
    }
    return unmeasured == 0 ? 0 : 1;
}
