// The little the store asks of a database, the same for SQLite and
// PostgreSQL: statements with bound parameters (written with `?`), rows of
// plain values, and transactions. Outside text only ever travels as a bound
// parameter, never as part of the statement.
#ifndef ZORVCAP_RESULTS_DATABASE_H
#define ZORVCAP_RESULTS_DATABASE_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zorvcap::results {

// Why the store could not do what it was asked. Every kind but Malformed and
// Unsupported sends a record to the spool; none of the messages holds a password.
class StoreError : public std::runtime_error {
public:
    enum Kind {
        Unavailable,  // locked past the timeout, read-only, full, server down or refusing
        Corrupt,      // the file is not a results database (or is damaged): refused, left as it is
        Malformed,    // the location does not parse
        Unsupported,  // this build has no PostgreSQL support
        Failed,       // anything else the database reported
    };
    StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using SqlValue = std::variant<std::monostate, long long, double, std::string>;
using Row = std::vector<SqlValue>;

// Column readers that accept what either backend hands back.
double asDouble(const SqlValue& v);
long long asInt(const SqlValue& v);
std::string asText(const SqlValue& v);
std::optional<double> asOptionalDouble(const SqlValue& v);

SqlValue sqlValue(const std::optional<double>& v);
SqlValue sqlValue(const std::optional<int>& v);

enum class Dialect { Sqlite, Postgres };

class Database {
public:
    virtual ~Database() = default;
    virtual Dialect dialect() const = 0;
    // Statements without parameters (schema, pragmas).
    virtual void exec(const std::string& sql) = 0;
    virtual std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // A statement that returns no rows; gives the rows it changed.
    virtual long long run(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // A write transaction: taken at once, so two writers never deadlock.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool inTransaction() const = 0;
    // The location as it may be shown: a URL without its password.
    virtual std::string displayName() const = 0;
};

struct OpenOptions {
    int busyTimeoutMs = 5000;  // how long a writer waits for another before it is "locked"
    int retries = 4;           // further tries of a locked transaction, with growing pauses
};

// The application id a results file carries in its header ("ZRES"); a file
// with another is someone else's.
constexpr long long kSqliteApplicationId = 0x5A524553;

// Opens (creating) a SQLite file in WAL mode; a file that is not a database,
// or another application's (tables but not the store's, another application
// id), is refused (StoreError::Corrupt) before anything is written to it.
std::unique_ptr<Database> openSqlite(const std::string& path, const OpenOptions& options);
// Connects to a postgresql:// URL (StoreError::Unsupported where the build has no libpq).
std::unique_ptr<Database> openPostgres(const std::string& url, const OpenOptions& options);

// A transaction that rolls back unless committed; inside another one it is
// a savepoint of it, so a caller can bundle many writes into one commit.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool nested_;
    bool done_ = false;
};

}  // namespace zorvcap::results

#endif
