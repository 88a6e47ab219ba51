// A fresh results database for one test: a SQLite file in a temporary
// folder, or a new database on the PostgreSQL server named by
// ZORV_TEST_POSTGRES_URL (a superuser URL), dropped afterwards.
#ifndef ZORV_TESTS_RESULTS_BACKEND_H
#define ZORV_TESTS_RESULTS_BACKEND_H

#include "results/run_record.h"
#include "support/temp_dir.h"

#include <string>

namespace zorvtest {

enum class Backend { Sqlite, Postgres };
std::string backendName(Backend b);

// The server's URL from the environment, or "" (PostgreSQL cases then skip)
// where it is unset or the build has no PostgreSQL support.
std::string postgresAdminUrl();

// Creates a database on that server and gives its URL; drops one. `name`
// is the test's own ([a-z0-9_]), never outside text.
std::string createPostgresDatabase(const std::string& name);
void dropPostgresDatabase(const std::string& name);

class FreshDatabase {
public:
    explicit FreshDatabase(Backend backend);
    ~FreshDatabase();
    FreshDatabase(const FreshDatabase&) = delete;
    FreshDatabase& operator=(const FreshDatabase&) = delete;

    const std::string& location() const { return location_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string location_;
    std::string dropName_;
};

// A run of `measurements` values (one phase "optics", limits 0..10, marginal 1..9).
zorvcap::results::RunRecord sampleRun(const std::string& serial, const std::vector<double>& values,
                                      const std::string& startedAt = "2026-12-01T08:00:00.000Z");

}  // namespace zorvtest

#endif
