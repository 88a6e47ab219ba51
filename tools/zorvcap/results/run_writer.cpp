/*
 * Stores a run in the database, or keeps it in the spool directory when the store refuses it.
 * begin and complete differ only in the store call they hand to write. The store is opened at the
 * first write and dropped after a StoreError, so a later write tries afresh.
 */
#include "results/run_writer.h"

#include "results/location.h"
#include "results/spool.h"

#include <utility>

namespace zorvcap::results {

namespace fs = std::filesystem;

// Nothing is opened here, so a wrong or unreachable location shows up at the first write.
RunWriter::RunWriter(std::string location, fs::path spoolDir, OpenOptions options)
    : location_(std::move(location)), spoolDir_(spoolDir.empty() ? defaultSpoolDir() : std::move(spoolDir)),
      options_(options) {}

ResultsStore& RunWriter::store() {
    if (!store_) store_.emplace(ResultsStore::open(location_, options_));
    return *store_;
}

template <class Write>
WriteResult RunWriter::write(const RunRecord& run, Write&& writeTo) {
    WriteResult result;
    std::string why;
    try {
        writeTo(store());
        result.stored = true;
        std::error_code ec;
        // A finished run replaces what the spool may hold for the same id. An incomplete one
        // leaves that file in place. A failed removal is ignored because the run is already
        // stored.
        if (run.outcome != Outcome::Incomplete) fs::remove(spoolDir_ / (run.id + ".json"), ec);
        return result;
    } catch (const StoreError& e) {
        why = e.what();
        store_.reset();  // a connection that failed is made anew next time
    }
    // A spool failure is reported in the message rather than thrown, together with the database's
    // reason.
    try {
        result.spoolFile = spoolRecord(spoolDir_, run);
        result.message = "results: " + why + "; run " + run.id + " kept in " + result.spoolFile.string() +
                         " until `zorvcap results sync`";
    } catch (const std::exception& e) {
        result.message = "results: " + why + "; and the run could not be spooled either: " + e.what();
    }
    return result;
}

WriteResult RunWriter::begin(const RunRecord& run) {
    return write(run, [&](ResultsStore& s) { s.beginRun(run); });
}

WriteResult RunWriter::complete(const RunRecord& run) {
    return write(run, [&](ResultsStore& s) { s.completeRun(run); });
}

}  // namespace zorvcap::results
