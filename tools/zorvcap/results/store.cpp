/*
 * Keeps test runs in a SQL database, SQLite or PostgreSQL, through the one Database interface.
 * Opening a store picks the database from the location and brings its schema up to date before a
 * caller can use it. A run is first inserted as INCOMPLETE; completing it finishes that row, then
 * replaces its detail rows and updates its unit's summary rows, all in one transaction. The runs
 * row goes first, because the detail tables refer to it and because its result decides whether the
 * rest is written. Loading goes the other way: the row by id, then the details, put back in place
 * by the position numbers they were stored with.
 */
#include "results/store.h"

#include "results/location.h"
#include "results/record_json.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <limits>

namespace zorvcap::results {

namespace {

// One entry per schema version, applied in order; never edit a past one.
const char* const kMigrations[] = {
    R"(CREATE TABLE runs (
        id TEXT PRIMARY KEY, serial TEXT NOT NULL, station TEXT NOT NULL,
        plan_name TEXT NOT NULL, plan_hash TEXT NOT NULL,
        started_at TEXT NOT NULL, ended_at TEXT, outcome TEXT NOT NULL);
    CREATE INDEX runs_started ON runs (started_at, id);
    CREATE INDEX runs_plan ON runs (plan_name, started_at);
    CREATE INDEX runs_station ON runs (station, started_at);
    CREATE INDEX runs_serial ON runs (serial, started_at);
    CREATE TABLE phases (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
        name TEXT NOT NULL, outcome TEXT NOT NULL, error_code INTEGER, error_text TEXT NOT NULL,
        PRIMARY KEY (run_id, position));
    CREATE TABLE measurements (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
        phase INTEGER NOT NULL, name TEXT NOT NULL, value DOUBLE PRECISION NOT NULL, units TEXT NOT NULL,
        low DOUBLE PRECISION, high DOUBLE PRECISION,
        marginal_low DOUBLE PRECISION, marginal_high DOUBLE PRECISION, outcome TEXT NOT NULL,
        PRIMARY KEY (run_id, position));
    CREATE INDEX measurements_name ON measurements (name, run_id);
    CREATE TABLE attachments (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
        path TEXT NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY (run_id, position));)",
    // A measurement that could not be made has no value, and says why.
    R"(CREATE TABLE measurements_v2 (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
        phase INTEGER NOT NULL, name TEXT NOT NULL, value DOUBLE PRECISION, units TEXT NOT NULL,
        low DOUBLE PRECISION, high DOUBLE PRECISION,
        marginal_low DOUBLE PRECISION, marginal_high DOUBLE PRECISION, outcome TEXT NOT NULL,
        reason TEXT NOT NULL DEFAULT '', PRIMARY KEY (run_id, position));
    INSERT INTO measurements_v2 (run_id, position, phase, name, value, units, low, high, marginal_low,
                                 marginal_high, outcome)
        SELECT run_id, position, phase, name, value, units, low, high, marginal_low, marginal_high, outcome
        FROM measurements;
    DROP TABLE measurements;
    ALTER TABLE measurements_v2 RENAME TO measurements;
    CREATE INDEX measurements_name ON measurements (name, run_id);)",
    // Runs of a gauge study carry its name.
    R"(ALTER TABLE runs ADD COLUMN study TEXT NOT NULL DEFAULT '';
    CREATE INDEX runs_study ON runs (study, serial);)",
    // What made a run and on which board; when each phase ran, how often.
    R"(ALTER TABLE runs ADD COLUMN board TEXT NOT NULL DEFAULT '';
    ALTER TABLE runs ADD COLUMN slot INTEGER;
    ALTER TABLE runs ADD COLUMN tool TEXT NOT NULL DEFAULT '';
    ALTER TABLE runs ADD COLUMN library TEXT NOT NULL DEFAULT '';
    ALTER TABLE runs ADD COLUMN board_library TEXT NOT NULL DEFAULT '';
    ALTER TABLE runs ADD COLUMN settings_hash TEXT NOT NULL DEFAULT '';
    ALTER TABLE phases ADD COLUMN started_at TEXT;
    ALTER TABLE phases ADD COLUMN ended_at TEXT;
    ALTER TABLE phases ADD COLUMN attempts INTEGER NOT NULL DEFAULT 1;)",
    // A line's failures by station read the failed and marginal rows alone.
    R"(CREATE INDEX measurements_failed ON measurements (run_id) WHERE outcome IN ('FAIL', 'MARGINAL');)",
    // Each unit's first and last finished runs, over every plan and within
    // each, kept up as runs complete: the unit yields read these rows
    // instead of ranking every run of their serials.
    R"(CREATE TABLE units (
        serial TEXT NOT NULL, every_plan INTEGER NOT NULL, plan_name TEXT NOT NULL,
        first_id TEXT NOT NULL, first_started TEXT NOT NULL, first_station TEXT NOT NULL,
        first_plan TEXT NOT NULL, first_outcome TEXT NOT NULL,
        last_id TEXT NOT NULL, last_started TEXT NOT NULL, last_outcome TEXT NOT NULL, runs INTEGER NOT NULL,
        PRIMARY KEY (serial, every_plan, plan_name));
    CREATE INDEX units_first ON units (every_plan, plan_name, first_started);
    INSERT INTO units (serial, every_plan, plan_name, first_id, first_started, first_station, first_plan,
                       first_outcome, last_id, last_started, last_outcome, runs)
        SELECT serial, every_plan, plan_name, first_id, first_started, first_station, first_plan, first_outcome,
               last_id, last_started, last_outcome, runs FROM (
            SELECT r.serial, 1 AS every_plan, '' AS plan_name, ROW_NUMBER() OVER w AS n,
                   FIRST_VALUE(r.id) OVER w AS first_id, FIRST_VALUE(r.started_at) OVER w AS first_started,
                   FIRST_VALUE(r.station) OVER w AS first_station, FIRST_VALUE(r.plan_name) OVER w AS first_plan,
                   FIRST_VALUE(r.outcome) OVER w AS first_outcome, LAST_VALUE(r.id) OVER w AS last_id,
                   LAST_VALUE(r.started_at) OVER w AS last_started, LAST_VALUE(r.outcome) OVER w AS last_outcome,
                   COUNT(*) OVER w AS runs
            FROM runs r WHERE r.outcome <> 'INCOMPLETE' AND r.serial <> ''
            WINDOW w AS (PARTITION BY r.serial ORDER BY r.started_at, r.id
                         ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) a WHERE n = 1;
    INSERT INTO units (serial, every_plan, plan_name, first_id, first_started, first_station, first_plan,
                       first_outcome, last_id, last_started, last_outcome, runs)
        SELECT serial, every_plan, plan_name, first_id, first_started, first_station, first_plan, first_outcome,
               last_id, last_started, last_outcome, runs FROM (
            SELECT r.serial, 0 AS every_plan, r.plan_name, ROW_NUMBER() OVER w AS n,
                   FIRST_VALUE(r.id) OVER w AS first_id, FIRST_VALUE(r.started_at) OVER w AS first_started,
                   FIRST_VALUE(r.station) OVER w AS first_station, r.plan_name AS first_plan,
                   FIRST_VALUE(r.outcome) OVER w AS first_outcome, LAST_VALUE(r.id) OVER w AS last_id,
                   LAST_VALUE(r.started_at) OVER w AS last_started, LAST_VALUE(r.outcome) OVER w AS last_outcome,
                   COUNT(*) OVER w AS runs
            FROM runs r WHERE r.outcome <> 'INCOMPLETE' AND r.serial <> ''
            WINDOW w AS (PARTITION BY r.serial, r.plan_name ORDER BY r.started_at, r.id
                         ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) a WHERE n = 1;)",
    // What program phases did to a module's one-time memory: its bytes, its
    // fields' values (as JSON text) and its checksums. Made only when
    // missing, so that a store taken back to an older version migrates again.
    R"(CREATE TABLE IF NOT EXISTS otp_banks (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, position INTEGER NOT NULL,
        phase TEXT NOT NULL, state TEXT NOT NULL, image TEXT NOT NULL, memory TEXT, pages_written TEXT NOT NULL,
        first_difference INTEGER, differing_field TEXT NOT NULL, detail TEXT NOT NULL,
        PRIMARY KEY (run_id, position));
    CREATE TABLE IF NOT EXISTS otp_fields (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, bank INTEGER NOT NULL, position INTEGER NOT NULL,
        source TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (run_id, bank, position));
    CREATE INDEX IF NOT EXISTS otp_fields_name ON otp_fields (name, run_id);
    CREATE TABLE IF NOT EXISTS otp_checksums (
        run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, bank INTEGER NOT NULL, position INTEGER NOT NULL,
        name TEXT NOT NULL, image BIGINT NOT NULL, stored BIGINT, computed BIGINT,
        PRIMARY KEY (run_id, bank, position));)",
};
// The version whose migration also gives PostgreSQL the measurements' run ids' spread.
constexpr int kRunIdStatisticsVersion = 5;
// kMigrations[v] takes a store from version v to v + 1, so the array needs exactly kSchemaVersion
// entries. A script added without raising the constant, or the reverse, stops the build instead of
// leaving a step out or reading past the array.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

std::string text(Outcome o) { return std::string(outcomeName(o)); }

// "zorvcap 0.1.0", or the name alone when the version is unknown.
std::string softwareText(const Software& s) { return s.version.empty() ? s.name : s.name + " " + s.version; }

// The reverse of softwareText, split at the first space: "zorvcap 0.1.0" gives the name "zorvcap"
// and the version "0.1.0". A name must hold no space to come back whole; a version may. Text
// without a space is all name.
Software softwareOf(const std::string& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) return {text, ""};
    return {text.substr(0, space), text.substr(space + 1)};
}

// An empty time in a record means it is not known, and goes to the database as NULL rather than as
// empty text.
SqlValue timeOrNull(const std::string& t) { return t.empty() ? SqlValue{} : SqlValue{t}; }

// Text that parseOutcome does not know reads as Incomplete, so one odd row does not stop a run
// from loading.
Outcome outcomeOf(const SqlValue& v) { return parseOutcome(asText(v)).value_or(Outcome::Incomplete); }

// The order of the tests matters: a PostgreSQL URL is taken first, then whatever else has a scheme
// is refused, and what remains is a file path.
std::unique_ptr<Database> openLocation(const std::string& location, const OpenOptions& options) {
    if (isPostgresUrl(location)) return openPostgres(location, options);
    // A mistyped or foreign URL is no file name: made as one, its folders
    // would carry the password to the disk.
    std::string scheme = unknownScheme(location);
    if (!scheme.empty())
        throw StoreError(StoreError::Malformed, "unknown scheme " + scheme + ":// in " + redactLocation(location) +
                                                    ": the results go to a SQLite file or a postgresql:// URL");
    // An empty location stands for the default results file.
    std::filesystem::path path = location.empty() ? defaultResultsPath() : std::filesystem::path(location);
    std::error_code ec;
    // The error code is not looked at: if the folder cannot be made, openSqlite fails on the same
    // path and reports it as a StoreError. A bare file name has no parent, and so no folder to
    // make.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return openSqlite(path.string(), options);
}

}  // namespace

ResultsStore ResultsStore::open(const std::string& location, const OpenOptions& options) {
    return ResultsStore(openLocation(location, options));
}

// Migrating in the constructor means that a store which exists has the current schema, so the
// other methods need not check it. When migrate throws, the connection is released with db_.
ResultsStore::ResultsStore(std::unique_ptr<Database> db) : db_(std::move(db)) { migrate(); }

// Needs the schema_version table to exist. Migrations add a row each, so the highest is the
// current version. MAX over an empty table still gives one row, holding NULL, and migrate counts
// on asInt turning that into 0 for a new store.
int ResultsStore::schemaVersion() {
    auto rows = db_->query("SELECT MAX(version) FROM schema_version");
    return rows.empty() ? 0 : static_cast<int>(asInt(rows[0][0]));
}

// Asks the database's own catalogue, since selecting from a missing table would be an error. For
// PostgreSQL the search is held to the current schema, where the tables are created, so that a
// namesake in another schema does not count.
bool ResultsStore::hasSchemaTable() {
    std::string sql = db_->dialect() == Dialect::Sqlite
                          ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"
                          : "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'schema_version' "
                            "AND table_schema = current_schema()";
    return asInt(db_->query(sql).at(0).at(0)) > 0;
}

// A current schema needs no write, so a reader opens a database it cannot
// write. A SQLite file with tables but no schema_version is someone else's: refused.
void ResultsStore::migrate() {
    // The table test must come first, as schemaVersion fails without the table. A store newer than
    // this code also passes on from here, and is refused further down.
    if (hasSchemaTable() && schemaVersion() == kSchemaVersion) return;
    // All steps share one transaction, as both databases can roll back table changes: a failure in
    // the third of three steps leaves the store at the version it had, not between two.
    Transaction tx(*db_);
    if (db_->dialect() == Dialect::Postgres) {
        // The lock belongs to the transaction and goes with its commit or rollback, so no unlock
        // is needed. Its number has to stay the same in every program that migrates these stores,
        // or they would not exclude each other.
        db_->query("SELECT pg_advisory_xact_lock(74215)");  // one migrating process at a time
    } else {
        // Looked at again inside the transaction, before the first write, so a refused file is
        // left unchanged.
        auto tables = db_->query("SELECT name FROM sqlite_master WHERE type = 'table'");
        // A file with no tables is new and counts as ours.
        bool ours = tables.empty();
        for (const Row& t : tables) ours = ours || asText(t[0]) == "schema_version";
        if (!ours)
            throw StoreError(StoreError::Corrupt, db_->displayName() +
                                                      ": not a zorvcap results database; the file is left as it is");
        if (tables.empty()) db_->exec("PRAGMA application_id = " + std::to_string(kSqliteApplicationId));
    }
    // An older store has this table already and a new one does not; both come through here.
    db_->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    // Read once more now that other migrating processes are shut out. If one of them finished the
    // work since the first test, the version is already current, the loop below does nothing and
    // the commit changes nothing.
    int version = schemaVersion();
    // A newer schema may have tables and rules this code does not know, so it is refused before
    // anything is written to it.
    if (version > kSchemaVersion)
        throw StoreError(StoreError::Failed, db_->displayName() + ": results schema version " +
                                                 std::to_string(version) + " is newer than this zorvcap's (" +
                                                 std::to_string(kSchemaVersion) + ")");
    // A store at version 4 with kSchemaVersion at 7 runs kMigrations[4], [5] and [6] and records
    // 5, 6 and 7. A new store starts at 0 and runs them all.
    for (int v = version; v < kSchemaVersion; ++v) {
        // A script holds several statements, so it goes through exec: run prepares its text as one
        // statement, and SQLite would carry out just the first. The negative n_distinct further
        // down is a share of the table's rows: -0.025 means one run id to 40 measurements.
        db_->exec(kMigrations[v]);
        // PostgreSQL's sampling takes a run's few dozen measurements, stored
        // side by side, for hundreds, and then joins a day's runs to every
        // measurement of the month by hash instead of through the run's index.
        if (v + 1 == kRunIdStatisticsVersion && db_->dialect() == Dialect::Postgres)
            db_->exec("ALTER TABLE measurements ALTER COLUMN run_id SET (n_distinct = -0.025)");
        // Recorded in the same transaction as the step itself, so the version never claims a step
        // that was rolled back.
        db_->run("INSERT INTO schema_version (version) VALUES (?)", {static_cast<long long>(v + 1)});
    }
    tx.commit();
}

// Puts the run on record while it is still going, so one that is cut short stays visible as
// INCOMPLETE. Beginning an id again changes nothing, even when that run has been completed. The
// columns not named here, such as board and tool, keep their defaults until completeRow fills
// them.
void ResultsStore::beginRun(const RunRecord& run) {
    db_->run("INSERT INTO runs (id, serial, station, plan_name, plan_hash, started_at, ended_at, outcome, study) "
             "VALUES (?, ?, ?, ?, ?, ?, NULL, 'INCOMPLETE', ?) ON CONFLICT (id) DO NOTHING",
             {run.id, run.serial, run.station, run.planName, run.planHash, run.startedAt, run.study});
}

// Gives false, with nothing written, when the run was completed before, so a caller may repeat a
// completion it is unsure of.
bool ResultsStore::completeRun(const RunRecord& run) {
    Transaction tx(*db_);
    // Leaving here without a commit keeps the finished run's details as they are, and keeps its
    // unit's count of runs from going up twice for one run.
    if (!completeRow(run)) return false;
    writeDetails({&run});
    keepUnits({&run});
    tx.commit();
    return true;
}

// One transaction for the whole batch: either all the new runs are stored or, when something
// throws, none. Runs finished earlier are passed over, so three runs of which one is already
// stored give 2.
std::size_t ResultsStore::completeRuns(const std::vector<RunRecord>& runs) {
    Transaction tx(*db_);
    // Points into the caller's vector, which outlives the call, so no record is copied.
    std::vector<const RunRecord*> completed;
    for (const RunRecord& run : runs)
        if (completeRow(run)) completed.push_back(&run);
    writeDetails(completed);
    keepUnits(completed);
    tx.commit();
    return completed.size();
}

// One statement covers three cases. An unknown id is inserted and an INCOMPLETE one updated, which
// changes one row and gives true; a finished one fails the WHERE, changes no row and gives false.
// On an update the serial, station, plan, start and study stay as beginRun wrote them, while
// keepUnits takes them from the record, so the record must agree with what was begun.
bool ResultsStore::completeRow(const RunRecord& run) {
    return db_->run(
               "INSERT INTO runs (id, serial, station, plan_name, plan_hash, started_at, ended_at, outcome, study, "
               "board, slot, tool, library, board_library, settings_hash) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT (id) DO UPDATE SET ended_at = excluded.ended_at, outcome = excluded.outcome, "
               "board = excluded.board, slot = excluded.slot, tool = excluded.tool, library = excluded.library, "
               "board_library = excluded.board_library, settings_hash = excluded.settings_hash "
               "WHERE runs.outcome = 'INCOMPLETE'",
               {run.id, run.serial, run.station, run.planName, run.planHash, run.startedAt,
                run.endedAt.empty() ? SqlValue{} : SqlValue{run.endedAt}, text(run.outcome), run.study,
                run.boardName, static_cast<long long>(run.slot), softwareText(run.tool), softwareText(run.library),
                softwareText(run.boardLibrary), run.settings.sha256}) > 0;
}

namespace {

// Rows of one table written many to a statement: a round trip per few
// hundred rows rather than per row, within both databases' parameter limits.
class RowBatch {
public:
    // `columns` must match the column list in `head`: it sets the placeholders of a row, "(?, ?,
    // ?)" for 3, and is what the values are later divided by to count rows.
    RowBatch(Database& db, std::string head, std::size_t columns) : db_(db), head_(std::move(head)), columns_(columns) {
        tuple_ = "(?";
        for (std::size_t i = 1; i < columns; ++i) tuple_ += ", ?";
        tuple_ += ")";
    }
    // The row must have exactly columns_ values. They are kept in one flat list with no mark
    // between rows, so a short row would shift the values of those after it. The 400th row sends
    // the batch.
    void add(std::vector<SqlValue> row) {
        params_.insert(params_.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
        if (params_.size() / columns_ >= kRows) flush();
    }
    // Has to be called after the last add, since no destructor does it and the rows still held
    // would be lost. Two rows of 4 columns are 8 parameters, so the loop adds one more tuple to
    // the first. With no rows it returns, as VALUES needs at least one tuple.
    void flush() {
        if (params_.empty()) return;
        std::string sql = head_ + " VALUES " + tuple_;
        for (std::size_t i = 1; i < params_.size() / columns_; ++i) sql += ", " + tuple_;
        db_.run(sql, params_);
        params_.clear();
    }

private:
    // Measurements are the widest rows, 12 columns, and 400 times 12 gives the figure; a wider
    // table would raise it.
    static constexpr std::size_t kRows = 400;  // 4 800 parameters at most
    Database& db_;
    std::string head_, tuple_;
    std::size_t columns_;
    std::vector<SqlValue> params_;
};

// Pages 3, 4 and 7 become "3,4,7", and no pages become empty text. pagesOf reads it back.
std::string pageList(const std::vector<int>& pages) {
    std::string text;
    for (int p : pages) text += (text.empty() ? "" : ",") + std::to_string(p);
    return text;
}

// Takes text in the form pageList writes; std::stoi throws on a piece that is not a number. In
// "3,4,7" the last piece finds no comma, so the end, 5, stands in for it; `at` then becomes 6 and
// the loop ends. Empty text gives no pages.
std::vector<int> pagesOf(const std::string& text) {
    std::vector<int> pages;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        pages.push_back(std::stoi(text.substr(at, comma - at)));
        at = comma + 1;
    }
    return pages;
}

// Widened to 64 bits so that the upper half of the range stays positive: 4294967295 is stored as
// itself, not as -1. A missing value becomes NULL, which keeps it apart from a real 0.
SqlValue sqlUint(const std::optional<std::uint32_t>& v) {
    return v ? SqlValue{static_cast<long long>(*v)} : SqlValue{};
}

// `b` is the bank's index within its run. It is stored as the position in otp_banks and as the
// bank in the other two tables, and loadRun uses it to find the bank again. The rows are only
// handed to the batches; the caller flushes them.
void writeOtp(const std::string& run, long long b, const OtpBank& bank, RowBatch& banks, RowBatch& fields,
              RowBatch& checksums) {
    // NULL for the memory or the first difference means there is none, which is not the same as
    // empty text or a difference at 0.
    banks.add({run, b, bank.phase, bank.state, bank.image, bank.memory ? SqlValue{*bank.memory} : SqlValue{},
               pageList(bank.pagesWritten), bank.firstDifference ? SqlValue{*bank.firstDifference} : SqlValue{},
               bank.differingField, bank.detail});
    // Counts on through both lists, because the key is run, bank and position without the source:
    // three image fields and two memory fields take 0 to 2 and 3 to 4.
    long long position = 0;
    // loadRun compares the source with "memory" to choose the list, so the word must be the same
    // in both places.
    for (const auto& [source, list] : {std::pair{"image", &bank.fields}, std::pair{"memory", &bank.memoryFields}})
        for (const OtpFieldValue& f : *list)
            fields.add({run, b, position++, std::string(source), f.name, otpValueText(f)});
    for (std::size_t c = 0; c < bank.checksums.size(); ++c) {
        const OtpChecksumValue& v = bank.checksums[c];
        checksums.add({run, b, static_cast<long long>(c), v.name, static_cast<long long>(v.image), sqlUint(v.stored),
                       sqlUint(v.computed)});
    }
}

}  // namespace

// Needs the caller's transaction, or a failure between the deletes and the inserts would lose
// details, and needs the runs rows to be there already, as every table here refers to them.
void ResultsStore::writeDetails(const std::vector<const RunRecord*>& runs) {
    // A run completed with the outcome INCOMPLETE can be completed again and has details by then;
    // inserting over them would break the primary keys. Table names cannot be bound as parameters,
    // so they come from this fixed list.
    for (const RunRecord* run : runs)
        for (const char* table : {"phases", "measurements", "attachments", "otp_banks", "otp_fields", "otp_checksums"})
            db_->run(std::string("DELETE FROM ") + table + " WHERE run_id = ?", {run->id});
    // The batches span all the runs, so one statement may carry rows of many: 100 runs of 10
    // phases make statements of 400, 400 and 200 rows.
    RowBatch phases(*db_, "INSERT INTO phases (run_id, position, name, outcome, error_code, error_text, started_at, "
                          "ended_at, attempts)", 9);
    RowBatch measurements(*db_, "INSERT INTO measurements (run_id, position, phase, name, value, units, low, high, "
                                "marginal_low, marginal_high, outcome, reason)", 12);
    RowBatch attachments(*db_, "INSERT INTO attachments (run_id, position, path, sha256)", 4);
    RowBatch banks(*db_, "INSERT INTO otp_banks (run_id, position, phase, state, image, memory, pages_written, "
                         "first_difference, differing_field, detail)", 10);
    RowBatch fields(*db_, "INSERT INTO otp_fields (run_id, bank, position, source, name, value)", 6);
    RowBatch checksums(*db_, "INSERT INTO otp_checksums (run_id, bank, position, name, image, stored, computed)", 7);
    for (const RunRecord* run : runs) {
        // Numbers the measurements through the whole run, since the key has no phase in it. Two
        // phases of two measurements each get 0, 1 and 2, 3, with the phase's index in a column of
        // its own.
        long long position = 0;
        for (size_t p = 0; p < run->phases.size(); ++p) {
            const Phase& phase = run->phases[p];
            // The attempts count the final one too: two earlier attempts are stored as 3, and a
            // skipped phase as 0. The earlier attempts themselves are not stored.
            phases.add({run->id, static_cast<long long>(p), phase.name, text(phase.outcome),
                        sqlValue(phase.errorCode), phase.errorText, timeOrNull(phase.startedAt),
                        timeOrNull(phase.endedAt),
                        static_cast<long long>(phase.outcome == Outcome::Skipped ? 0
                                                                                 : 1 + phase.earlierAttempts.size())});
            // A value that is not finite is stored as NULL and loads as NaN, so an infinity comes
            // back as NaN too.
            for (const Measurement& m : phase.measurements)
                measurements.add({run->id, position++, static_cast<long long>(p), m.name,
                                  std::isfinite(m.value) ? SqlValue{m.value} : SqlValue{}, m.units, sqlValue(m.low),
                                  sqlValue(m.high), sqlValue(m.marginalLow), sqlValue(m.marginalHigh),
                                  text(m.outcome), m.reason});
        }
        for (size_t a = 0; a < run->attachments.size(); ++a)
            attachments.add({run->id, static_cast<long long>(a), run->attachments[a].path,
                             run->attachments[a].sha256});
        for (size_t b = 0; b < run->otp.size(); ++b) writeOtp(run->id, static_cast<long long>(b), run->otp[b], banks,
                                                              fields, checksums);
    }
    // Sends what is left below a full batch. These tables refer to runs and not to one another, so
    // the order of the flushes is free.
    phases.flush();
    measurements.flush();
    attachments.flush();
    banks.flush();
    fields.flush();
    checksums.flush();
}

// A completed run may be its unit's first or last: the unit's rows, over
// every plan and within the run's, keep the earlier first and the later last
// (by start time, then id, as the yields order runs). Units are taken in
// serial order, so two writers' batches never wait on each other in a ring.
void ResultsStore::keepUnits(std::vector<const RunRecord*> runs) {
    // Sorts its own copy of the list, so the caller's order is untouched. Runs of the same serial
    // keep the order they came in.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RunRecord* a, const RunRecord* b) { return a->serial < b->serial; });
    // The run's (start, id) against the row's first or last run's, by `than`.
    auto comes = [](const char* a, const char* than) {
        // For "first" and "<" this reads: an earlier start, or the same start and a smaller id. Of
        // runs "a" and "b" started at the same moment, "a" is the first and "b" the last. Starts
        // are compared as text, so they must share a format whose text order is the order in time.
        return std::string("(excluded.") + a + "_started " + than + " units." + a + "_started OR (excluded." + a +
               "_started = units." + a + "_started AND excluded." + a + "_id " + than + " units." + a + "_id))";
    };
    // The right-hand sides of an UPDATE see the row as it was, so replacing first_id does not
    // change the test that first_started goes by. Columns picked by the same condition therefore
    // move together and describe one run.
    auto pick = [](const std::string& when, const char* column) {
        return std::string(column) + " = CASE WHEN " + when + " THEN excluded." + column + " ELSE units." + column +
               " END";
    };
    const std::string first = comes("first", "<"), last = comes("last", ">");
    // A new unit gets both rows with this run as first and last. For a unit whose first run began
    // at 08:00 and last at 10:00, one from 09:00 only raises the count, while one from 07:00 also
    // replaces the first_ columns. The over-every-plan row has an empty plan name, as in the
    // migration that filled the table.
    const std::string sql =
        "INSERT INTO units (serial, every_plan, plan_name, first_id, first_started, first_station, first_plan, "
        "first_outcome, last_id, last_started, last_outcome, runs) VALUES "
        "(?, 1, '', ?, ?, ?, ?, ?, ?, ?, ?, 1), (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1) "
        "ON CONFLICT (serial, every_plan, plan_name) DO UPDATE SET " +
        pick(first, "first_id") + ", " + pick(first, "first_started") + ", " + pick(first, "first_station") + ", " +
        pick(first, "first_plan") + ", " + pick(first, "first_outcome") + ", " + pick(last, "last_id") + ", " +
        pick(last, "last_started") + ", " + pick(last, "last_outcome") + ", runs = units.runs + 1";
    // One statement per run, not a RowBatch: two runs of one serial would meet the same row twice
    // in a statement, which PostgreSQL refuses for ON CONFLICT DO UPDATE. The two tuples of one
    // run differ in every_plan, so they never meet.
    for (const RunRecord* run : runs) {
        if (run->serial.empty()) continue;  // no unit to count
        std::vector<SqlValue> params;
        // Fills the two tuples in turn: 9 values for the first, whose plan name is fixed in the
        // SQL, and 10 for the second, which adds the run's plan.
        for (int row = 0; row < 2; ++row) {
            params.push_back(run->serial);
            if (row == 1) params.push_back(run->planName);
            // In the order of the columns: id, start, station, plan and outcome for the first run,
            // then id, start and outcome for the last.
            for (const SqlValue& v : {SqlValue{run->id}, SqlValue{run->startedAt}, SqlValue{run->station},
                                      SqlValue{run->planName}, SqlValue{text(run->outcome)}, SqlValue{run->id},
                                      SqlValue{run->startedAt}, SqlValue{text(run->outcome)}})
                params.push_back(v);
        }
        db_->run(sql, params);
    }
}

// Gives nothing for an unknown id. A run that was begun but not completed loads as Incomplete,
// with no phases or other details.
std::optional<RunRecord> ResultsStore::loadRun(const std::string& id) {
    auto rows = db_->query("SELECT serial, station, plan_name, plan_hash, started_at, ended_at, outcome, study, board, "
                           "slot, tool, library, board_library, settings_hash FROM runs WHERE id = ?", {id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows[0];
    RunRecord run{id, asText(r[0]), asText(r[1]), asText(r[2]), asText(r[3]), asText(r[4]), asText(r[5]),
                  outcomeOf(r[6]), {}, {}};
    run.study = asText(r[7]);
    run.boardName = asText(r[8]);
    // The slot is NULL for a run not yet completed or one stored before the column existed, and
    // both read as 0.
    run.slot = std::holds_alternative<std::monostate>(r[9]) ? 0 : static_cast<int>(asInt(r[9]));
    run.tool = softwareOf(asText(r[10]));
    run.library = softwareOf(asText(r[11]));
    run.boardLibrary = softwareOf(asText(r[12]));
    run.settings.sha256 = asText(r[13]);
    // Phases are loaded before the measurements, in the order of their positions, which were
    // written as 0, 1, 2 and so on. That makes a phase's index in run.phases the number the
    // measurements refer to.
    for (const Row& p : db_->query("SELECT name, outcome, error_code, error_text, started_at, ended_at FROM phases "
                                   "WHERE run_id = ? ORDER BY position", {id})) {
        Phase phase{asText(p[0]), outcomeOf(p[1]), std::nullopt, asText(p[3]), {}};
        phase.startedAt = asText(p[4]);
        phase.endedAt = asText(p[5]);
        if (!std::holds_alternative<std::monostate>(p[2])) phase.errorCode = static_cast<int>(asInt(p[2]));
        run.phases.push_back(std::move(phase));
    }
    for (const Row& m : db_->query("SELECT phase, name, value, units, low, high, marginal_low, marginal_high, "
                                   "outcome, reason FROM measurements WHERE run_id = ? ORDER BY position", {id})) {
        // A phase number outside the loaded phases would index past the vector, so its measurement
        // is left out. A negative one turns into a huge size_t and fails the same test.
        size_t phase = static_cast<size_t>(asInt(m[0]));
        if (phase >= run.phases.size()) continue;
        run.phases[phase].measurements.push_back(
            {asText(m[1]), asOptionalDouble(m[2]).value_or(std::numeric_limits<double>::quiet_NaN()), asText(m[3]),
             asOptionalDouble(m[4]), asOptionalDouble(m[5]), asOptionalDouble(m[6]), asOptionalDouble(m[7]),
             outcomeOf(m[8]), asText(m[9])});
    }
    for (const Row& a : db_->query("SELECT path, sha256 FROM attachments WHERE run_id = ? ORDER BY position", {id}))
        run.attachments.push_back({asText(a[0]), asText(a[1])});
    // The banks must come before their fields and checksums, which find them by index in run.otp.
    for (const Row& b : db_->query("SELECT phase, state, image, memory, pages_written, first_difference, "
                                   "differing_field, detail FROM otp_banks WHERE run_id = ? ORDER BY position", {id})) {
        OtpBank bank;
        bank.phase = asText(b[0]);
        bank.state = asText(b[1]);
        bank.image = asText(b[2]);
        if (!std::holds_alternative<std::monostate>(b[3])) bank.memory = asText(b[3]);
        bank.pagesWritten = pagesOf(asText(b[4]));
        if (!std::holds_alternative<std::monostate>(b[5])) bank.firstDifference = asInt(b[5]);
        bank.differingField = asText(b[6]);
        bank.detail = asText(b[7]);
        run.otp.push_back(std::move(bank));
    }
    // The order by position puts image and memory fields back in the order they had, each in its
    // own list. A source other than "memory" goes with the image fields.
    for (const Row& f : db_->query("SELECT bank, source, name, value FROM otp_fields WHERE run_id = ? "
                                   "ORDER BY bank, position", {id})) {
        const auto b = static_cast<std::size_t>(asInt(f[0]));
        if (b >= run.otp.size()) continue;
        // The value's text is decoded first and the name set afterwards, since the assignment
        // replaces the whole OtpFieldValue and the name is kept in a column of its own.
        OtpFieldValue v = otpValueOf(asText(f[3]));
        v.name = asText(f[2]);
        (asText(f[1]) == "memory" ? run.otp[b].memoryFields : run.otp[b].fields).push_back(std::move(v));
    }
    // The reverse of sqlUint: NULL is no value, and narrowing to 32 bits loses nothing of a number
    // that was widened from 32.
    auto uintOrNone = [](const SqlValue& v) -> std::optional<std::uint32_t> {
        if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
        return static_cast<std::uint32_t>(asInt(v));
    };
    for (const Row& c : db_->query("SELECT bank, name, image, stored, computed FROM otp_checksums WHERE run_id = ? "
                                   "ORDER BY bank, position", {id})) {
        const auto b = static_cast<std::size_t>(asInt(c[0]));
        if (b >= run.otp.size()) continue;
        run.otp[b].checksums.push_back(
            {asText(c[1]), static_cast<std::uint32_t>(asInt(c[2])), uintOrNone(c[3]), uintOrNone(c[4])});
    }
    return run;
}

}  // namespace zorvcap::results
