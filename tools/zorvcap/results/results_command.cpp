/*
 * Runs the results and export commands: checks the options, opens the store, hands it to the work
 * asked for and turns the result into an exit status. Bad options return 2 before the store is
 * opened, and a store error returns 3. Results go to `out` and complaints to `err`, so the output
 * can be piped on its own.
 */
#include "results/results_command.h"

#include "base/errors.h"
#include "results/location.h"
#include "results/render.h"
#include "results/run_writer.h"
#include "results/spool.h"
#include "results/store.h"

namespace zorvcap::results {

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitDatabase = 3;

int sync(ResultsStore& store, const ResultsOptions& options, std::ostream& out, std::ostream& err) {
    std::filesystem::path dir = options.spoolDir.empty() ? defaultSpoolDir() : std::filesystem::path(options.spoolDir);
    SyncReport report = syncSpool(store, dir);
    out << "synced " << report.stored << " runs into " << store.database().displayName() << "; "
        << report.alreadyThere << " were there already; " << report.kept << " left in " << dir.string() << "\n";
    // Details of single files go to `err`, which leaves one summary line on `out`.
    for (const std::string& m : report.messages) err << "results sync: " << m << "\n";
    // Any file left in the spool changes the status, so a script can tell a partial sync from a
    // full one.
    return report.kept ? kSpooled : 0;
}

int gauge(ResultsStore& store, const ResultsOptions& options, std::ostream& out) {
    GaugeReport report = gaugeReport(store.database(), options.study, options.appraiser);
    switch (options.format) {
        case ResultsOptions::Json:
            // Replacing invalid UTF-8 matters here as well: the default handler throws, and
            // withStore catches only StoreError.
            out << gaugeJson(report).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
            break;
        case ResultsOptions::Html: renderGaugeHtml(report, out); break;
        case ResultsOptions::Text: renderGaugeText(report, out); break;
    }
    return 0;
}

// A --since that is no date or time: said on `err`.
bool badSince(const ResultsOptions& options, std::ostream& err) {
    // An empty value means the option was not given and passes. A month alone, such as 2026-12, is
    // refused.
    if (options.filter.since.empty() || isUtcDateOrTime(options.filter.since)) return false;
    err << "results: --since takes a UTC date or time, 2026-12-01 or 2026-12-01T08:00\n";
    return true;
}

// `work` on the opened store; a store that cannot be opened or read is one
// line on `err` and status 3.
template <typename Work>
int withStore(const ResultsOptions& options, std::ostream& err, Work&& work) {
    // Covers both opening the store and the work on it. Other exceptions pass through to the
    // caller.
    try {
        ResultsStore store = ResultsStore::open(options.location);
        return work(store);
    } catch (const StoreError& e) {
        err << "results: " << e.what() << "\n";
        return kExitDatabase;
    }
}

void renderReport(ResultsStore& store, const ResultsOptions& options, std::ostream& out) {
    // The whole analysis is done before the first byte is written, so a store error in it leaves
    // `out` empty.
    Report report = analyse(store.database(), options.filter, options.analysis);
    switch (options.format) {
    // Bytes that are not UTF-8 may be stored already (another writer, an
    // older tool): each becomes U+FFFD rather than ending the report.
    case ResultsOptions::Json:
        out << reportJson(report).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        break;
    case ResultsOptions::Html: renderHtml(report, out); break;
    case ResultsOptions::Text: renderText(report, out); break;
    }
}

}  // namespace

int runResultsCommand(const ResultsOptions& options, std::ostream& out, std::ostream& err) {
    int n = options.analysis.subgroupSize;
    // Checked first for each use of this command, even for a sync or gauge study: 0 and 11 both
    // end with status 2.
    if (n < 1 || n > 10) {
        err << "results: --subgroup must be 1 (individuals) to 10\n";
        return kExitUsage;
    }
    if (badSince(options, err)) return kExitUsage;
    return withStore(options, err, [&](ResultsStore& store) {
        // One action per call, in this order: a sync wins over a study, and a study over the
        // ordinary report.
        if (options.sync) return sync(store, options, out, err);
        if (!options.study.empty()) return gauge(store, options, out);
        renderReport(store, options, out);
        return 0;
    });
}

int runExportCommand(const ResultsOptions& options, ExportFormat format, std::ostream& out, std::ostream& err) {
    // The subgroup size is not checked because an export does not use it.
    if (badSince(options, err)) return kExitUsage;
    return withStore(options, err, [&](ResultsStore& store) {
        exportRuns(store.database(), options.filter, format, out);
        return 0;
    });
}

}  // namespace zorvcap::results
