/*
 * Gives a test its own results database and a run to put in it. FreshDatabase uses a file in its
 * temporary folder for SQLite, or creates a PostgreSQL database through the admin URL and drops it
 * when destroyed. sampleRun builds a run in memory and leaves storing it to the caller.
 */
#include "backend.h"

#include "results/database.h"

#include <cstdlib>

namespace zorvtest {

using namespace zorvcap::results;

std::string backendName(Backend b) { return b == Backend::Sqlite ? "sqlite" : "postgres"; }

std::string postgresAdminUrl() {
#ifdef ZORV_RESULTS_POSTGRES
    const char* url = std::getenv("ZORV_TEST_POSTGRES_URL");
    return url ? url : "";
#else
    return "";  // this build has no PostgreSQL support to test
#endif
}

namespace {

// The admin URL with its database name replaced.
std::string withDatabase(const std::string& url, const std::string& name) {
    size_t hostStart = url.find("://") + 3;
    size_t slash = url.find('/', hostStart);
    size_t query = url.find('?', hostStart);
    std::string head = url.substr(0, std::min(slash, query));
    std::string tail = query == std::string::npos ? "" : url.substr(query);
    return head + "/" + name + tail;
}

}  // namespace

std::string createPostgresDatabase(const std::string& name) {
    openPostgres(postgresAdminUrl(), {})->exec("CREATE DATABASE " + name);
    return withDatabase(postgresAdminUrl(), name);
}

void dropPostgresDatabase(const std::string& name) {
    openPostgres(postgresAdminUrl(), {})->exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

FreshDatabase::FreshDatabase(Backend backend) {
    if (backend == Backend::Sqlite) {
        location_ = dir_.file("results.db");
        return;
    }
    dropName_ = "zorv_test_" + newRunId().substr(0, 8) + newRunId().substr(24);
    location_ = createPostgresDatabase(dropName_);
}

FreshDatabase::~FreshDatabase() {
    if (dropName_.empty()) return;
    // An exception leaving a destructor would end the whole test program, so a failed drop is
    // swallowed and the database stays on the server.
    try {
        dropPostgresDatabase(dropName_);
    } catch (...) {
    }
}

RunRecord sampleRun(const std::string& serial, const std::vector<double>& values, const std::string& startedAt) {
    RunRecord run;
    run.id = newRunId();
    run.serial = serial;
    run.station = "station-1";
    run.planName = "module-final";
    run.planHash = "9f2c";
    run.startedAt = startedAt;
    run.endedAt = startedAt;
    Phase phase{"optics", Outcome::Pass, std::nullopt, "", {}};
    for (size_t i = 0; i < values.size(); ++i) {
        Measurement m{"m" + std::to_string(i), values[i], "dB", 0.0, 10.0, 1.0, 9.0, Outcome::Pass, ""};
        m.outcome = judge(m);
        // Only Fail changes the phase, and the run takes the phase's outcome: one failing value
        // fails the run, a marginal one does not.
        if (m.outcome == Outcome::Fail) phase.outcome = Outcome::Fail;
        phase.measurements.push_back(m);
    }
    run.outcome = phase.outcome;
    run.phases.push_back(phase);
    return run;
}

}  // namespace zorvtest
