/*
 * Keeps run records as one JSON file each in a folder and later moves them into a results store.
 * Each record is written to a temporary file that then replaces the target, and syncing reads the
 * finished files in name order. A file is removed only once the store has taken its run or already
 * held it, so a sync that failed part way can be repeated.
 */
#include "results/spool.h"

#include "results/record_json.h"

#include "os/files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace zorvcap::results {

namespace fs = std::filesystem;

fs::path spoolRecord(const fs::path& dir, const RunRecord& run) {
    std::error_code ec;
    // An error is dropped here because a missing folder makes the write below fail, and that
    // failure is reported.
    fs::create_directories(dir, ec);
    fs::path target = dir / (run.id + ".json");
    // A leftover "r1.json.tmp" has the extension .tmp, so spooledFiles passes over it.
    fs::path temp = dir / (run.id + ".json.tmp");
    std::string failed = files::writeReplacing(temp.string(), target.string(), toJson(run).dump(1) + "\n");
    if (!failed.empty()) throw std::runtime_error("cannot write the spool file " + target.string() + ": " + failed);
    return target;
}

namespace {

std::vector<fs::path> spooledFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code overloads a missing or unreadable folder ends the loop instead of
    // throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

namespace {

// The file is closed before it is removed: Windows removes no open file.
RunRecord readSpooled(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return recordFromJson(nlohmann::json::parse(in));
}

}  // namespace

SyncReport syncSpool(ResultsStore& store, const fs::path& dir) {
    SyncReport report;
    for (const fs::path& file : spooledFiles(dir)) {
        RunRecord run;
        try {
            run = readSpooled(file);
        } catch (const std::exception& e) {
            // One unreadable file stays in place and the rest are still synced.
            ++report.kept;
            report.messages.push_back(file.filename().string() + ": not a run record (" + e.what() + ")");
            continue;
        }
        try {
            if (run.outcome == Outcome::Incomplete) {
                store.beginRun(run);
                ++report.stored;
            } else if (store.completeRun(run)) {
                ++report.stored;
            } else {
                ++report.alreadyThere;
            }
        } catch (const StoreError& e) {
            ++report.kept;
            report.messages.push_back(file.filename().string() + ": " + e.what());
            continue;
        }
        std::error_code ec;
        // remove also returns false without an error when the file is already gone, which needs no
        // message.
        if (!fs::remove(file, ec) && ec)
            report.messages.push_back(file.filename().string() + ": stored, but not removed: " + ec.message());
    }
    return report;
}

}  // namespace zorvcap::results
