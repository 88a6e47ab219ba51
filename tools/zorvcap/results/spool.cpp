#include "results/spool.h"

#include "results/record_json.h"

#include "os/files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <fstream>
#include <stdexcept>
#include <thread>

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

// A sync takes a file by renaming it to "<name>.<seconds>-<token>.claim"
// before it reads it: the rename succeeds for one sync only, and a record
// the test spools again meanwhile comes under the old name, not over the
// one being read. A claim older than this was left by a sync that died.
constexpr long long kAbandonedClaimSeconds = 3600;
constexpr std::string_view kClaim = ".claim";

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool endsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The spooled name a claim was made of, and when; nothing for another name.
std::optional<std::pair<std::string, long long>> claimOf(const std::string& name) {
    if (!endsWith(name, kClaim)) return std::nullopt;
    std::string stem = name.substr(0, name.size() - kClaim.size());
    size_t dot = stem.rfind('.');
    if (dot == std::string::npos || !endsWith(stem.substr(0, dot), ".json")) return std::nullopt;
    char* end = nullptr;
    long long seconds = std::strtoll(stem.c_str() + dot + 1, &end, 10);
    if (end == stem.c_str() + dot + 1 || *end != '-') return std::nullopt;
    return std::make_pair(stem.substr(0, dot), seconds);
}

struct Spooled {
    fs::path path;      // as found: a record, or an abandoned claim
    std::string name;   // the record's own file name
};

fs::file_type typeOf(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

// The records waiting, by name; anything else named like one (a FIFO, a
// folder, a link) is reported and left, never opened.
std::vector<Spooled> spooledFiles(const fs::path& dir, SyncReport& report) {
    std::vector<Spooled> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto claim = claimOf(name);
        if (claim && nowSeconds() - claim->second < kAbandonedClaimSeconds) continue;  // another sync's
        if (!claim && it->path().extension() != ".json") continue;
        fs::file_type type = typeOf(it->path());
        if (type == fs::file_type::not_found) continue;  // taken by another sync since it was listed
        if (type != fs::file_type::regular) {
            ++report.kept;
            report.messages.push_back(name + ": not a regular file; left as it is");
            continue;
        }
        files.push_back({it->path(), claim ? claim->first : name});
    }
    std::sort(files.begin(), files.end(), [](const Spooled& a, const Spooled& b) { return a.name < b.name; });
    return files;
}

// The file under a claim of this sync's, or nothing when another sync (or
// the test that wrote it) took it first.
std::optional<fs::path> claim(const Spooled& file, const std::string& token) {
    fs::path claimed = file.path.parent_path() / (file.name + "." + std::to_string(nowSeconds()) + "-" + token +
                                                  std::string(kClaim));
    std::error_code ec;
    fs::rename(file.path, claimed, ec);
    if (ec) return std::nullopt;
    return claimed;
}

// A record that stays in the spool goes back under its own name, unless the
// test spooled that run again meanwhile.
void giveBack(const fs::path& claimed, const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / name, ec))) fs::rename(claimed, dir / name, ec);
}

// The file is closed before it is removed: Windows removes no open file.
// On Windows another sync's rename attempt holds the file for a moment,
// and an open meanwhile fails: a few more tries ride that out.
RunRecord readSpooled(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    for (int attempt = 0; !in && attempt < 20 && typeOf(file) == fs::file_type::regular; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        in.open(file, std::ios::binary);
    }
    if (!in) throw std::runtime_error("cannot be opened");
    return recordFromJson(nlohmann::json::parse(in));
}

}  // namespace

SyncReport syncSpool(ResultsStore& store, const fs::path& dir) {
    SyncReport report;
    const std::string token = shortRunId(newRunId());
    for (const Spooled& file : spooledFiles(dir, report)) {
        std::optional<fs::path> claimed = claim(file, token);
        if (!claimed) continue;  // another sync took it, and stores and reports it
        // Windows renames an open file, not a name: a sync that opened the
        // name before this rename moves this claim to its own.
        fs::file_type type = typeOf(*claimed);
        if (type == fs::file_type::not_found) continue;
        if (type != fs::file_type::regular) {  // replaced since it was listed
            giveBack(*claimed, dir, file.name);
            ++report.kept;
            report.messages.push_back(file.name + ": not a regular file; left as it is");
            continue;
        }
        RunRecord run;
        try {
            run = readSpooled(*claimed);
        } catch (const std::exception& e) {
            if (typeOf(*claimed) == fs::file_type::not_found) continue;  // moved away as above
            giveBack(*claimed, dir, file.name);
            ++report.kept;
            report.messages.push_back(file.name + ": not a run record (" + e.what() + ")");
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
            giveBack(*claimed, dir, file.name);
            ++report.kept;
            report.messages.push_back(file.name + ": " + e.what());
            continue;
        }
        std::error_code ec;
        if (!fs::remove(*claimed, ec) && ec)
            report.messages.push_back(file.name + ": stored, but not removed: " + ec.message());
    }
    return report;
}

}  // namespace zorvcap::results
