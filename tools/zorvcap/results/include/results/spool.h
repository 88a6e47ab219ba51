// The spool: a run the database could not take waits here as one JSON file
// (written whole or not at all), until syncSpool moves it in.
#ifndef ZORVCAP_RESULTS_SPOOL_H
#define ZORVCAP_RESULTS_SPOOL_H

#include "results/run_record.h"
#include "results/store.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zorvcap::results {

// Writes `run` as DIR/<id>.json through a temporary file and a rename,
// replacing an earlier spool of the same run. Throws std::runtime_error.
std::filesystem::path spoolRecord(const std::filesystem::path& dir, const RunRecord& run);

struct SyncReport {
    int stored = 0;         // runs written to the database
    int alreadyThere = 0;   // runs the database already had complete (the file is removed too)
    int kept = 0;           // files left in the spool: unreadable, or the database refused them
    std::vector<std::string> messages;  // one line per file kept
};

// Moves every spooled record into `store`, removing each file once its run
// is stored. Safe to repeat: a run is stored once.
SyncReport syncSpool(ResultsStore& store, const std::filesystem::path& dir);

}  // namespace zorvcap::results

#endif
