// Drives the results store from outside a test process:
//   results_driver write LOCATION SPOOL N [SEED] [MEASUREMENTS]   N runs, as the test command writes them
//   results_driver hang LOCATION SPOOL                            starts a run, prints its id, waits to be killed
//   results_driver show LOCATION ID                               one run as JSON
//   results_driver count LOCATION                                 runs, incomplete runs, measurements
//   results_driver report LOCATION [json|html|text] [SUBGROUP]    the results command's output
//   results_driver sync LOCATION SPOOL                            moves the spool in
//   results_driver import LOCATION FILE                           stores the records of a JSON-lines file
//   results_driver grr [LOW HIGH] < "part appraiser value" lines   the gauge study of them as JSON
//   results_driver createdb NAME | dropdb NAME                     a database on the test server
//                                                                 (ZORV_TEST_POSTGRES_URL; 77: none)
// Values of `write`: measurement i ~ normal(5 + 0.3 i, 1 + 0.2 i), limits 0..10
// (marginal 1..9), and m0 shifted by +1.5 in the last third of the runs.
#include "backend.h"
#include "base/errors.h"
#include "results/gauge_study.h"
#include "results/record_json.h"
#include "results/results_command.h"
#include "results/run_writer.h"
#include "results/store.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

using namespace zorvcap::results;

namespace {

RunRecord makeRun(long long index, long long total, std::mt19937_64& gen, int measurements) {
    RunRecord run;
    run.id = newRunId();
    run.serial = "SN-" + std::to_string(index % 50);
    run.station = "station-" + std::to_string(index % 4);
    run.planName = index % 3 ? "module-final" : "module-quick";
    run.planHash = "a1b2c3";
    run.startedAt = utcNow();
    Phase phase{"optics", Outcome::Pass, std::nullopt, "", {}};
    for (int i = 0; i < measurements; ++i) {
        std::normal_distribution<double> dist(5 + 0.3 * i, 1 + 0.2 * i);
        double value = dist(gen) + (i == 0 && index * 3 >= total * 2 ? 1.5 : 0);
        Measurement m{"m" + std::to_string(i), value, "mV", 0.0, 10.0, 1.0, 9.0, Outcome::Pass, ""};
        m.outcome = judge(m);
        if (m.outcome == Outcome::Fail) phase.outcome = Outcome::Fail;
        phase.measurements.push_back(m);
    }
    run.phases.push_back(phase);
    run.outcome = phase.outcome;
    run.attachments.push_back({"frames/" + run.id + ".raw", std::string(64, '0')});
    return run;
}

// The store's gauge study of observations read from standard input, with
// every figure at full precision, for checks from outside.
int grr(const std::vector<std::string>& a) {
    std::vector<GaugeObservation> observations;
    GaugeObservation o;
    while (std::cin >> o.part >> o.appraiser >> o.value) observations.push_back(o);
    std::optional<double> low, high;
    if (a.size() == 3) low = std::stod(a[1]), high = std::stod(a[2]);
    GaugeResult r = gaugeStudy("x", "", observations, low, high);
    if (!r.study) {
        std::cerr << r.error << "\n";
        return 1;
    }
    const GaugeStudy& g = *r.study;
    nlohmann::ordered_json j;
    for (const auto& [name, row] : {std::pair{"part", g.part}, std::pair{"appraiser", g.appraiser},
                                    std::pair{"interaction", g.interaction}, std::pair{"error", g.error},
                                    std::pair{"total", g.total}})
        j["anova"][name] = {{"ss", row.ss}, {"df", row.df}, {"ms", row.ms}};
    j["interaction_f"] = g.interactionF;
    j["interaction_p"] = g.interactionP;
    j["pooled"] = g.pooled;
    j["repeatability"] = g.repeatability;
    j["appraiser_variance"] = g.appraiserVariance;
    j["interaction_variance"] = g.interactionVariance;
    j["reproducibility"] = g.reproducibility;
    j["grr"] = g.grr;
    j["part_variance"] = g.partVariance;
    j["total_variance"] = g.totalVariance;
    j["percent_of_total"] = g.percentOfTotal;
    j["percent_of_tolerance"] = g.percentOfTolerance ? nlohmann::ordered_json(*g.percentOfTolerance) : nullptr;
    j["ndc"] = g.ndc;
    j["verdict"] = gaugeVerdictName(g.verdict);
    std::cout << j.dump(1) << "\n";
    return 0;
}

int write(const std::string& location, const std::string& spool, long long n, unsigned seed, int measurements) {
    RunWriter writer(location, spool);
    std::mt19937_64 gen(seed);
    int status = 0;
    for (long long i = 0; i < n; ++i) {
        RunRecord run = makeRun(i, n, gen, measurements);
        WriteResult start = writer.begin(run);
        run.endedAt = utcNow();
        WriteResult end = writer.complete(run);
        for (const WriteResult* r : {&start, &end})
            if (!r->stored) {
                std::cerr << r->message << "\n";
                status = zorvcap::kSpooled;
            }
    }
    return status;
}

int hang(const std::string& location, const std::string& spool) {
    RunWriter writer(location, spool);
    std::mt19937_64 gen(1);
    RunRecord run = makeRun(0, 1, gen, 5);
    if (!writer.begin(run).stored) return zorvcap::kSpooled;
    std::cout << run.id << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

int count(const std::string& location) {
    ResultsStore store = ResultsStore::open(location);
    Database& db = store.database();
    // at throws on an empty result, which main turns into exit status 1.
    auto one = [&](const char* sql) { return asInt(db.query(sql).at(0).at(0)); };
    // Runs whose measurement set is neither empty nor whole.
    long long partial = one("SELECT COUNT(*) FROM runs r WHERE (SELECT COUNT(*) FROM measurements m "
                            "WHERE m.run_id = r.id) NOT IN (0, 5)");
    // The 5 in the partial query is the default measurement count of write and the count hang
    // uses; completed runs written with 8 measurements would all count as partial.
    std::cout << nlohmann::json{{"runs", one("SELECT COUNT(*) FROM runs")},
                                {"incomplete", one("SELECT COUNT(*) FROM runs WHERE outcome = 'INCOMPLETE'")},
                                {"incomplete_with_measurements",
                                 one("SELECT COUNT(*) FROM runs r WHERE outcome = 'INCOMPLETE' AND EXISTS "
                                     "(SELECT 1 FROM measurements m WHERE m.run_id = r.id)")},
                                {"partial", partial},
                                {"measurements", one("SELECT COUNT(*) FROM measurements")}}
              << "\n";
    return 0;
}

int report(const ResultsOptions& options) { return runResultsCommand(options, std::cout, std::cerr); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() >= 4 && a[0] == "write")
            return write(a[1], a[2], std::stoll(a[3]), a.size() > 4 ? static_cast<unsigned>(std::stoul(a[4])) : 1,
                         a.size() > 5 ? std::stoi(a[5]) : 5);
        if (a.size() == 3 && a[0] == "hang") return hang(a[1], a[2]);
        if (a.size() == 3 && a[0] == "show") {
            auto run = ResultsStore::open(a[1]).loadRun(a[2]);
            std::cout << (run ? toJson(*run).dump() : "null") << "\n";
            return 0;
        }
        if (a.size() == 2 && a[0] == "count") return count(a[1]);
        if (a.size() == 3 && a[0] == "import") {
            ResultsStore store = ResultsStore::open(a[1]);
            std::ifstream in(a[2]);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) store.completeRun(recordFromJson(nlohmann::json::parse(line)));
            return 0;
        }
        if ((a.size() == 1 || a.size() == 3) && a[0] == "grr") return grr(a);
        if (a.size() == 2 && (a[0] == "createdb" || a[0] == "dropdb")) {
            const char* allowed = "abcdefghijklmnopqrstuvwxyz0123456789_";
            bool plain = !a[1].empty() && a[1].find_first_not_of(allowed) == std::string::npos;
            if (!plain) throw std::invalid_argument("a database name is [a-z0-9_]");
            if (zorvtest::postgresAdminUrl().empty()) return 77;
            if (a[0] == "dropdb") zorvtest::dropPostgresDatabase(a[1]);
            else std::cout << zorvtest::createPostgresDatabase(a[1]) << "\n";
            return 0;
        }
        ResultsOptions options;
        if (a.size() >= 2) options.location = a[1];
        if (a.size() >= 2 && a[0] == "report") {
            std::string format = a.size() > 2 ? a[2] : "text";
            options.format = format == "json" ? ResultsOptions::Json
                             : format == "html" ? ResultsOptions::Html : ResultsOptions::Text;
            if (a.size() > 3) options.analysis.subgroupSize = std::stoi(a[3]);
            return report(options);
        }
        if (a.size() == 3 && a[0] == "sync") {
            options.sync = true;
            options.spoolDir = a[2];
            return report(options);
        }
    } catch (const std::exception& e) {
        std::cerr << "results_driver: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: results_driver write|hang|show|count|report|sync ...\n";
    return 2;
}
