// The results store: run records in a SQLite file or a PostgreSQL database
// with a versioned schema (created and migrated on open). A run's row is
// written when it starts (outcome INCOMPLETE) and completed when it ends,
// its phases, measurements and attachments in the same transaction, so a run
// killed mid-way never shows half its measurements as done.
#ifndef ZORVCAP_RESULTS_STORE_H
#define ZORVCAP_RESULTS_STORE_H

#include "results/database.h"
#include "results/run_record.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvcap::results {

// The schema this build writes; a database with a newer one is refused.
constexpr int kSchemaVersion = 7;

class ResultsStore {
public:
    // `location`: a SQLite file (made with its folder when missing), a
    // postgresql:// URL, or empty for defaultResultsPath(). Throws StoreError.
    static ResultsStore open(const std::string& location, const OpenOptions& options = {});
    explicit ResultsStore(std::unique_ptr<Database> db);

    // Writes the start row; a run already there is left as it is.
    void beginRun(const RunRecord& run);
    // Writes the whole record: the run row completed, its phases, measurements
    // and attachments. A run already completed is left as it is (returns false),
    // so a record synced twice is stored once.
    bool completeRun(const RunRecord& run);
    // The same for many runs in one transaction, for loading records in
    // bulk; gives how many were stored (those not already completed).
    std::size_t completeRuns(const std::vector<RunRecord>& runs);
    // The run with this id, as stored.
    std::optional<RunRecord> loadRun(const std::string& id);

    int schemaVersion();
    Database& database() { return *db_; }

private:
    bool hasSchemaTable();
    void migrate();
    bool completeRow(const RunRecord& run);
    void writeDetails(const std::vector<const RunRecord*>& runs);
    void keepUnits(std::vector<const RunRecord*> runs);

    std::unique_ptr<Database> db_;
};

}  // namespace zorvcap::results

#endif
