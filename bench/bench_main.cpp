// Runs the benchmarks, then prints each subject's ratio to its baseline, one
// line each, as measured in this run on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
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
    std::map<std::string, std::vector<double>> ratios;  // reported by paired benchmarks

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, fresh] = seconds.emplace(name, s);
            if (!fresh && s < it->second) it->second = s;
            auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end()) ratios[name].push_back(ratio->second.value);
        }
    }

    // The median of a paired benchmark's ratios over its repetitions, or 0.
    double medianRatio(const std::string& name) const {
        auto it = ratios.find(name);
        if (it == ratios.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// Both sides move the same bytes per iteration, so a time ratio is a
// throughput ratio. 0 when either side was not measured.
double timeRatio(const Collector& c, const zorvbench::Pair& p) {
    auto s = c.seconds.find(p.subject);
    auto b = c.seconds.find(p.baseline);
    if (s == c.seconds.end() || b == c.seconds.end() || s->second <= 0 || b->second <= 0) return 0;
    return p.higherIsBetter ? b->second / s->second : s->second / b->second;
}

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
        double ratio = p.baseline ? timeRatio(collector, p) : collector.medianRatio(p.subject);
        if (ratio <= 0) {
            std::printf("ratio %-9s not measured\n", p.label);
            ++unmeasured;
            continue;
        }
        bool met = p.higherIsBetter ? ratio >= p.goal : ratio <= p.goal;
        std::printf("ratio %-9s %6.3f  %s (goal %s %.2f) %s\n", p.label, ratio, p.what,
                    p.higherIsBetter ? ">=" : "<=", p.goal, met ? "met" : "MISSED");
    }
    return unmeasured == 0 ? 0 : 1;
}
