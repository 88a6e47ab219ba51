// What the test command uses to keep a run: the start row when it starts,
// the whole record when it ends. Database trouble never ends the run: the
// record goes to the spool instead, with one line saying why and where.
#ifndef ZORVCAP_RESULTS_RUN_WRITER_H
#define ZORVCAP_RESULTS_RUN_WRITER_H

#include "results/store.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zorvcap::results {

struct WriteResult {
    bool stored = false;               // in the database
    std::filesystem::path spoolFile;   // where the record waits instead, when not stored
    std::string message;               // one line for the user when not stored (no password in it)
};

class RunWriter {
public:
    // `location` as ResultsStore::open takes it; `spoolDir` empty: defaultSpoolDir().
    explicit RunWriter(std::string location, std::filesystem::path spoolDir = {}, OpenOptions options = {});

    // The start row (outcome INCOMPLETE); spooled as such when the database cannot take it.
    WriteResult begin(const RunRecord& run);
    // The whole record, completed in one transaction; removes the start's spool file once stored.
    WriteResult complete(const RunRecord& run);

private:
    template <class Write>
    WriteResult write(const RunRecord& run, Write&& write);
    ResultsStore& store();

    std::string location_;
    std::filesystem::path spoolDir_;
    OpenOptions options_;
    std::optional<ResultsStore> store_;
};

}  // namespace zorvcap::results

#endif
