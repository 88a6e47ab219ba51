// `zorvcap results` without its option parsing: the command line fills
// ResultsOptions and calls runResultsCommand.
//   zorvcap results [--results LOCATION] [--since T] [--plan P] [--station S] [--serial SN]
//                   [--json | --html] [--subgroup N]
//   zorvcap results sync [--results LOCATION] [--spool DIR]
//   zorvcap results grr --study NAME [--appraiser station|slot] [--json | --html]
//   zorvcap results export [--since T] [--plan P] [--station S] [--serial SN] [--format jsonl|csv]
#ifndef ZORVCAP_RESULTS_RESULTS_COMMAND_H
#define ZORVCAP_RESULTS_RESULTS_COMMAND_H

#include "results/analytics.h"
#include "results/export.h"
#include "results/gauge_study.h"

#include <ostream>
#include <string>

namespace zorvcap::results {

struct ResultsOptions {
    std::string location;           // --results: a file or postgresql:// URL; empty: the default file
    Filter filter;                  // --since --plan --station --serial
    enum Format { Text, Json, Html } format = Text;
    AnalysisOptions analysis;       // --subgroup and the like
    bool sync = false;              // `results sync`: move the spooled records in
    std::string spoolDir;           // empty: defaultSpoolDir()
    std::string study;              // `results grr --study NAME`: the gauge study to report
    GaugeAppraiser appraiser = GaugeAppraiser::Station;   // --appraiser: who its appraisers are
};

// Exit statuses: 0 done; 3 the database cannot be opened or read (one line on
// `err`); 7 sync left records in the spool; 2 a bad --subgroup or --since.
int runResultsCommand(const ResultsOptions& options, std::ostream& out, std::ostream& err);

// `results export`: the finished runs the filter selects, written to `out` as
// they are read. Exit statuses as above.
int runExportCommand(const ResultsOptions& options, ExportFormat format, std::ostream& out, std::ostream& err);

}  // namespace zorvcap::results

#endif
