// SQLite: WAL mode so readers never block the writer and several test
// processes write one file; a busy timeout and a few retries of the write
// lock so a busy moment never reaches the user; checkpoints on a thread of
// their own so no commit waits for one.
#include "results/database.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvcap::results {

namespace {

// Extended codes keep the primary code in the low byte, so the mask also catches variants:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Unavailable covers locks, permissions, disk space and I/O, Corrupt covers the content of the
// file, and anything else, such as a broken constraint, is Failed.
StoreError::Kind kindOf(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: case SQLITE_READONLY: case SQLITE_FULL: case SQLITE_CANTOPEN:
    case SQLITE_IOERR: case SQLITE_PERM: case SQLITE_AUTH:
        return StoreError::Unavailable;
    case SQLITE_NOTADB: case SQLITE_CORRUPT:
        return StoreError::Corrupt;
    default:
        return StoreError::Failed;
    }
}

// VAR_POP(x), as PostgreSQL has it: the population variance of the values
// that are not NULL, kept up one value at a time (Welford) so a spread tiny
// beside the mean is not lost to rounding; NULL without values.
struct Variance {
    long long n;
    double mean, m2;
};

void varianceStep(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return;
    auto* v = static_cast<Variance*>(sqlite3_aggregate_context(context, sizeof(Variance)));
    if (!v) return sqlite3_result_error_nomem(context);
    double x = sqlite3_value_double(args[0]), before = x - v->mean;
    v->mean += before / static_cast<double>(++v->n);
    v->m2 += before * (x - v->mean);
}

void varianceFinal(sqlite3_context* context) {
    auto* v = static_cast<Variance*>(sqlite3_aggregate_context(context, 0));
    if (!v || v->n == 0) return sqlite3_result_null(context);
    sqlite3_result_double(context, v->m2 / static_cast<double>(v->n));
}

// SQLite's own checkpoint runs inside the commit that takes the WAL past
// its mark, copying the pages back and syncing the file: a pause of several
// milliseconds every twenty runs or so. Here that commit only wakes a thread
// which checkpoints on a connection of its own, PASSIVE so it never waits
// for the writer nor makes it wait; the writer starts the WAL over once it is
// all copied back. The thread starts with the first commit past the mark: a
// reader never has one.
class Checkpointer {
public:
    static constexpr int kPages = 1000;  // SQLite's own mark
    static constexpr int kPagesAtMost = 4 * kPages;

    explicit Checkpointer(std::string path) : path_(std::move(path)) {}
    ~Checkpointer() { stop(); }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // From the writer's commit. False when no thread could be started, so
    // the caller checkpoints itself as SQLite would.
    bool wake() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return true;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { serve(); });
            } catch (...) {
                return false;
            }
        }
        due_ = true;
        wake_.notify_one();
        return true;
    }

    // From the writer's commit once the WAL is far past the mark: lets a
    // checkpoint the thread is running finish, so that the writer's own,
    // which follows, is not refused the lock.
    void waitIdle() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        due_ = false;
        idle_.wait(lock, [this] { return !running_; });
    }

    // Before the writer's connection closes, so that close stays the last
    // and checkpoints what is left, as SQLite does.
    void stop() noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve() {
        sqlite3* db = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return due_ || stopping_; });
            if (stopping_) break;
            due_ = false;
            running_ = true;
            lock.unlock();
            checkpoint(db);
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
        lock.unlock();
        sqlite3_close(db);
    }

    // A failure is left for the next commit past the mark to try again.
    void checkpoint(sqlite3*& db) {
        if (!db) {
            if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                // A connection finds the file in WAL mode only once it has read it.
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close(db);
                db = nullptr;
                return;
            }
        }
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    bool due_ = false, running_ = false, stopping_ = false;
    std::thread thread_;
};

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(const std::string& path, const OpenOptions& options)
        : path_(path), options_(options), checkpointer_(path) {
        try {
            setUp();
        } catch (...) {
            close();  // the statements the checks prepared first, or the close fails and leaks
            throw;
        }
    }
    void setUp() {
        // SQLite would read a device or pipe as a database and make its
        // journal beside it (/dev/null-journal).
        std::error_code ec;
        auto kind = std::filesystem::status(path_, ec).type();
        if (!ec && kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found)
            throw StoreError(StoreError::Unavailable, path_ + ": not a regular file, so no results database");
        int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) fail(rc, "cannot open");
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
        check(sqlite3_create_function_v2(db_, "var_pop", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                         varianceStep, varianceFinal, nullptr),
              "cannot use");
        // Reading the schema is what tells a foreign or damaged file apart,
        // before the first statement that writes (the switch to WAL is one).
        check(sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), "cannot read");
        refuseForeign();
        withRetry([&] { return sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr); },
                  "cannot use");
        // A larger cache and mapped reads: the analytics scan whole tables.
        check(sqlite3_exec(db_, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768; "
                                "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr),
              "cannot use");
        sqlite3_wal_hook(db_, onCommit, this);  // in place of the automatic checkpoint
    }
    ~SqliteDatabase() override { close(); }
    void close() noexcept {
        checkpointer_.stop();
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    Dialect dialect() const override { return Dialect::Sqlite; }
    std::string displayName() const override { return path_; }

    void exec(const std::string& sql) override {
        check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), "cannot write");
    }

    // Collects the whole result in memory. The statement is reset before the error check, so even
    // a failed query leaves the cached statement ready for its next use and ends its read.
    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* stmt = prepared(sql, params);
        std::vector<Row> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(readRow(stmt));
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) fail(rc, "cannot read");
        return rows;
    }

    long long run(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* stmt = prepared(sql, params);
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc, "cannot write");
        // An upsert that does nothing, or whose WHERE excludes the row, counts 0 here, and
        // completeRun depends on that. Statements other than INSERT, UPDATE and DELETE leave the
        // count of an earlier one standing.
        return sqlite3_changes(db_);
    }

    void begin() override {
        // IMMEDIATE takes the write lock at once, so a wait for another writer happens here, where
        // it can be retried, and not at a write in the middle of the transaction.
        withRetry([&] { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }, "cannot write");
    }
    void commit() override {
        // A COMMIT that fails as busy leaves the transaction open, so it can be tried again.
        withRetry([&] { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }, "cannot write");
    }
    bool inTransaction() const override { return !sqlite3_get_autocommit(db_); }
    void rollback() noexcept override {
        // SQLite ends the transaction itself after some errors, such as a full disk. The check
        // avoids a ROLLBACK with nothing to roll back.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    // A writer that commits faster than the thread can sync catches up
    // itself once the WAL is a few times the mark: the thread has copied most
    // of it back by then, and the WAL can start over only when it is all.
    static int onCommit(void* self, sqlite3* db, const char* schema, int walPages) {
        Checkpointer& checkpointer = static_cast<SqliteDatabase*>(self)->checkpointer_;
        if (walPages < Checkpointer::kPages) return SQLITE_OK;
        if (walPages < Checkpointer::kPagesAtMost && checkpointer.wake()) return SQLITE_OK;
        checkpointer.waitIdle();
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }

    // Ours: a new file (no tables, no other application's id), or one with
    // the store's schema_version and runs tables.
    void refuseForeign() {
        long long id = asInt(query("PRAGMA application_id", {}).at(0).at(0));
        bool version = false, runs = false, empty = true;
        for (const Row& t : query("SELECT name FROM sqlite_master WHERE type = 'table'", {})) {
            empty = false;
            version = version || asText(t[0]) == "schema_version";
            runs = runs || asText(t[0]) == "runs";
        }
        if ((id != 0 && id != kSqliteApplicationId) || (!empty && !(version && runs)))
            throw StoreError(StoreError::Corrupt, path_ + ": not a zorvcap results database; the file is left as it is");
    }

    [[noreturn]] void fail(int rc, const char* what) const {
        // Without a handle there is no connection to ask, so the text comes from the code alone.
        std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT)
            throw StoreError(StoreError::Corrupt,
                             path_ + ": not a usable results database (" + detail + "); the file is left as it is");
        throw StoreError(kindOf(rc), path_ + ": " + what + " the results database: " + detail);
    }
    void check(int rc, const char* what) const {
        if (rc != SQLITE_OK) fail(rc, what);
    }

    // The busy timeout already waited; a few more tries with growing pauses
    // ride out a writer that holds the lock a long time (a checkpoint).
    template <class Step>
    void withRetry(Step&& step, const char* what) {
        // The pauses double from 20 ms: with retries at 3 they are 20, 40 and 80 ms between at
        // most four tries, besides the busy timeout inside each. Errors other than busy are not
        // retried, and the last code goes to check.
        int rc = step();
        for (int attempt = 0; isBusy(rc) && attempt < options_.retries; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
            rc = step();
        }
        check(rc, what);
    }

    sqlite3_stmt* prepared(const std::string& sql, const std::vector<SqlValue>& params) {
        // The reference points into the map, so preparing fills the cache entry directly. The SQL
        // text is the key and entries stay until the destructor, so changing values belong in
        // params, not in the text.
        sqlite3_stmt*& stmt = statements_[sql];
        if (!stmt) {
            int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
            if (rc != SQLITE_OK) {
                // Without this a null entry would remain for SQL that did not compile.
                statements_.erase(sql);
                fail(rc, "cannot use");
            }
        }
        // Bindings survive a reset. Clearing them makes a parameter that is not given null instead
        // of the value from the previous call.
        sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i + 1), params[i]);
        return stmt;
    }

    static void bind(sqlite3_stmt* stmt, int index, const SqlValue& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
        // call. A value that is none of the three types is bound as null.
        if (auto i = std::get_if<long long>(&v)) sqlite3_bind_int64(stmt, index, *i);
        else if (auto d = std::get_if<double>(&v)) sqlite3_bind_double(stmt, index, *d);
        else if (auto s = std::get_if<std::string>(&v))
            sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(stmt, index);
    }

    static Row readRow(sqlite3_stmt* stmt) {
        int n = sqlite3_column_count(stmt);
        Row row(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: row[c] = static_cast<long long>(sqlite3_column_int64(stmt, c)); break;
            case SQLITE_FLOAT: row[c] = sqlite3_column_double(stmt, c); break;
            // The cell keeps the value it was constructed with.
            case SQLITE_NULL: break;
            // Text and blobs both become strings, and the explicit length keeps zero bytes inside
            // them.
            default:
                row[c] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            }
        }
        return row;
    }

    std::string path_;
    OpenOptions options_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
    Checkpointer checkpointer_;
};

}  // namespace

std::unique_ptr<Database> openSqlite(const std::string& path, const OpenOptions& options) {
    return std::make_unique<SqliteDatabase>(path, options);
}

}  // namespace zorvcap::results
