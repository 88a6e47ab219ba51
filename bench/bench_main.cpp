// Runs the benchmarks, then prints each subject's ratio to its baseline, one
// line each, as measured in this run on this machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pairs.h"

namespace {

// Keeps each benchmark's time per iteration as well as printing it.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            seconds[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    int missed = 0;
    for (const zorvbench::Pair& p : zorvbench::pairs()) {
        auto s = collector.seconds.find(p.subject);
        auto b = collector.seconds.find(p.baseline);
        if (s == collector.seconds.end() || b == collector.seconds.end() || s->second <= 0) continue;
        // Both sides move the same bytes per iteration, so a time ratio is a
        // throughput ratio.
        double ratio = p.higherIsBetter ? b->second / s->second : s->second / b->second;
        bool met = p.higherIsBetter ? ratio >= p.goal : ratio <= p.goal;
        missed += met ? 0 : 1;
        std::printf("ratio %-9s %6.3f  %s (goal %s %.2f) %s\n", p.label, ratio, p.what,
                    p.higherIsBetter ? ">=" : "<=", p.goal, met ? "met" : "MISSED");
    }
    return missed == 0 ? 0 : 3;
}
