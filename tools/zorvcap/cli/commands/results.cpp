// zorvcap results: yield, failure Pareto, capability and control charts of
// the stored module-test runs, as text, JSON or an HTML page; `results sync`
// moves the records waiting in the spool into the database.
#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "os/files.h"
#include "os/staged_file.h"
#include "results/results_command.h"
#include "results/station_config.h"

namespace zorvcap {
namespace {

// One object serves the group and its subcommands. It holds the raw words of the command line,
// which runResults and runExport translate into options before calling the results library.
struct ResultsCli {
    results::ResultsOptions options;
    // The initial values of exportFormat and appraiser are the real defaults; the default_str
    // calls further down just print them, so the two must agree.
    std::string stationConfig, html, spool, exportFormat = "jsonl", output, appraiser = "station";
    bool json = false;
};

// The statuses in the table's words, then what they cover here.
std::string resultsExitHelp() {
    // Shared by the group and its subcommands, so the text also covers statuses that some of them
    // do not reach, such as 7 from sync.
    return exitHelp({kOk, kUsage, kFile, kSpooled, kInternal}) +
           "\n2 also a bad --since or --subgroup, or a station configuration that is not valid; 3 also a\n"
           "database that cannot be opened or read (a malformed URL, a server that does not answer, a file\n"
           "that is no results database, a newer schema), or a station configuration missing or unreadable;\n"
           "7 sync left records in the spool, each named on stderr. A password in a URL is never printed.";
}
// Added to the group and to each subcommand, all bound to the same fields, so the options may
// stand before or after the subcommand's name.
void addLocationOptions(CLI::App* cmd, ResultsCli& o) {
    cmd->add_option("--results", o.options.location,
                    "the SQLite file or postgresql://user@host/db URL of the records (default: the station "
                    "configuration's, else results.db in the per-user data folder)");
    cmd->add_option("--station-config", o.stationConfig,
                    "the station configuration, TOML with station = \"...\" and results = \"...\" (default: "
                    "station.toml in the per-user config folder, when there is one)")
        ->type_name("FILE");
}

// --results wins; else the station configuration's; else the default file.
void applyStationConfig(ResultsCli& o) {
    // A path given with --station-config goes straight to loading, so a missing file is reported
    // there. Just the default path may be absent without complaint.
    std::filesystem::path path = o.stationConfig;
    if (path.empty()) {
        path = results::defaultStationConfigPath();
        std::error_code ec;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        if (!std::filesystem::exists(path, ec)) return;
    }
    // Loaded even when --results was given, so a faulty configuration is reported in that case
    // too.
    results::StationConfig config = results::loadStationConfig(path);
    if (o.options.location.empty()) o.options.location = config.results;
}

// The module's one line for a failure, as main prints every failure.
std::string oneLine(std::string text) {
    // Nine is the length of the prefix being removed. For example, "results: no such table"
    // followed by a newline becomes "no such table", ready for the caller's own prefix.
    if (text.rfind("results: ", 0) == 0) text.erase(0, 9);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void writeHtml(const std::string& path, const std::string& page) {
    // Checked before the staged file is created, so a refused path leaves nothing behind.
    refuseSpecialOutput(path, "--html");
    StagedFile file(path);
    file.write(page.data(), page.size());
    // The page takes its final name here; if the write throws, this line is not reached.
    file.commit();
}

// Runs the report, the sync and the gauge study alike: sync is told by the flag, a study by the
// name in options.study. The output is collected in memory first, because where it goes depends on
// the status.
int runResults(ResultsCli& o, bool sync) {
    // Must come before the run, which takes the database from options.location.
    applyStationConfig(o);
    o.options.sync = sync;
    o.options.spoolDir = o.spool;
    o.options.appraiser = o.appraiser == "slot" ? results::GaugeAppraiser::Slot : results::GaugeAppraiser::Station;
    // JSON is tested first, but the parser already refuses --json with --html on the same command.
    // With neither, the report is text.
    o.options.format = o.json ? results::ResultsOptions::Json
                              : (o.html.empty() ? results::ResultsOptions::Text : results::ResultsOptions::Html);
    std::ostringstream out, err;
    int status = results::runResultsCommand(o.options, out, err);
    // These two statuses become exceptions, so they are reported the way other failures are, and
    // the collected output is dropped. Other statuses pass through with their text.
    if (status == kUsage || status == kFile) throw Error(static_cast<Exit>(status), oneLine(err.str()));
    std::fputs(err.str().c_str(), stderr);
    // The HTML file is written on full success alone, so a failed run does not replace an earlier
    // page.
    if (status == kOk && !o.html.empty()) writeHtml(o.html, out.str());
    else std::fputs(out.str().c_str(), stdout);
    return status;
}

// `results export`: straight to standard output, or to a file written whole
// or not at all.
int runExport(ResultsCli& o) {
    applyStationConfig(o);
    auto format = o.exportFormat == "csv" ? results::ExportFormat::Csv : results::ExportFormat::Jsonl;
    std::ostringstream err;
    int status;
    // With no file named, the runs are streamed as they are produced, so a failure midway may
    // follow rows already printed.
    if (o.output.empty()) {
        status = results::runExportCommand(o.options, format, std::cout, err);
        std::cout.flush();
    } else {
        // Refused before the export runs, so a bad target costs no database work.
        refuseSpecialOutput(o.output, "--output");
        // The whole export is held in memory, so its size is bound by what the process can
        // allocate. The staged file is created after success, and a failed export leaves an
        // existing file as it was.
        std::ostringstream out;
        status = results::runExportCommand(o.options, format, out, err);
        if (status == kOk) {
            StagedFile file(o.output);
            const std::string text = out.str();
            file.write(text.data(), text.size());
            file.commit();
        }
    }
    if (status == kUsage || status == kFile) throw Error(static_cast<Exit>(status), oneLine(err.str()));
    std::fputs(err.str().c_str(), stderr);
    return status;
}

// Used by the report and by export, not by sync or grr, and both write to the same filter.
void addFilterOptions(CLI::App* cmd, ResultsCli& o) {
    cmd->add_option("--since", o.options.filter.since, "only runs started at or after this UTC date or time "
                                                       "(2026-12-01 or 2026-12-01T08:00)")
        ->type_name("T");
    cmd->add_option("--plan", o.options.filter.plan, "only runs of this test plan")->type_name("P");
    cmd->add_option("--station", o.options.filter.station, "only runs of this station")->type_name("S");
    cmd->add_option("--serial", o.options.filter.serial, "only runs of this unit")->type_name("SN");
}

}  // namespace

void addResultsCommand(CLI::App& app, int& status) {
    // Shared by all the callbacks' paths; a second object for a subcommand would lose the options
    // typed before its name.
    auto o = std::make_shared<ResultsCli>();
    auto* cmd = app.add_subcommand(
        "results", "report yield, failure Pareto, Cp/Cpk and control charts of the stored test runs");
    addFilterOptions(cmd, *o);
    auto* json = cmd->add_flag("--json", o->json, "print the report as one JSON object");
    // A page and a JSON object are alternatives for the same report, so giving both is a parse
    // error.
    cmd->add_option("--html", o->html, "write the report as one self-contained HTML page to this file")
        ->type_name("FILE")
        ->excludes(json);
    cmd->add_option("--subgroup", o->options.analysis.subgroupSize,
                    "control-chart subgroup size: 1 individuals, 2 to 10 X-bar/R")
        ->type_name("N")
        ->default_str("1");
    cmd->add_flag("--by-slot", o->options.analysis.bySlot, "also a control chart per station and slot");
    addLocationOptions(cmd, *o);
    cmd->footer(resultsExitHelp());

    auto* sync = cmd->add_subcommand("sync", "move the records waiting in the spool into the database");
    addLocationOptions(sync, *o);
    sync->add_option("--spool", o->spool, "the spool folder (default: spool in the per-user data folder)")
        ->type_name("DIR");
    sync->footer(resultsExitHelp());

    auto* exporter = cmd->add_subcommand(
        "export", "write the finished runs, oldest first, for other systems: one JSON object a run and line "
                  "(jsonl) or one CSV row a measurement");
    addFilterOptions(exporter, *o);
    addLocationOptions(exporter, *o);
    // The check limits the word to these two, which is why runExport can treat anything other than
    // csv as jsonl.
    exporter->add_option("--format", o->exportFormat, "jsonl or csv")
        ->check(CLI::IsMember({"jsonl", "csv"}))
        ->default_str("jsonl");
    exporter->add_option("--output", o->output, "write to this file instead of standard output")->type_name("FILE");
    exporter->footer(resultsExitHelp());

    auto* grr = cmd->add_subcommand(
        "grr", "a gauge study of the runs tagged with --study: repeatability, reproducibility (stations or "
               "slots as appraisers), part variation, %GRR of the tolerance and of the total, ndc");
    grr->add_option("--study", o->options.study, "the study's name, as zorvcap test --study gave it")
        ->required()
        ->type_name("NAME");
    // Likewise limited to two words, so runResults needs to compare with slot alone.
    grr->add_option("--appraiser", o->appraiser,
                    "who the appraisers are: each station, or each slot of each station (STATION/slot N)")
        ->check(CLI::IsMember({"station", "slot"}))
        ->default_str("station");
    // Declared again for grr, because --html here has to exclude the flag of its own subcommand.
    auto* grrJson = grr->add_flag("--json", o->json, "print the study as one JSON object");
    grr->add_option("--html", o->html, "write the study as one HTML page to this file")
        ->type_name("FILE")
        ->excludes(grrJson);
    addLocationOptions(grr, *o);
    grr->footer(resultsExitHelp());
    // The group's callback runs for `results sync`, `grr` and `export` too, after their own.
    cmd->callback([o, sync, exporter, &status] {
        // Export is chosen first as it has its own run function. For grr both tests are false, so
        // it goes through runResults with sync off, and the required study name makes the
        // difference.
        status = exporter->parsed() ? runExport(*o) : runResults(*o, sync->parsed());
    });
}

}  // namespace zorvcap
