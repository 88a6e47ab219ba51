// PostgreSQL through libpq. Parameters travel typed and apart from the
// statement; no message leaves here with the URL's password in it.
#include "os/libraries.h"
#include "results/database.h"
#include "results/location.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

namespace zorvcap::results {

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The passwords the location carries, as libpq parsed them and as written,
// to scrub from libpq's messages.
std::vector<std::string> passwordsOf(const std::string& url) {
    std::vector<std::string> secrets = locationSecrets(url);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return secrets;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        std::string key = o->keyword;
        if ((key == "password" || key == "sslpassword") && o->val && *o->val) secrets.insert(secrets.begin(), o->val);
    }
    PQconninfoFree(options);
    return secrets;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    // An empty search text is found at each position, so without this return the loop would insert
    // forever.
    if (what.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // isn't replaced again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// libpq may quote the URL back, or a password it parsed from it.
std::string scrub(const std::string& text, const std::string& url) {
    std::string scrubbed = replaceAll(text, url, redactLocation(url));
    for (const std::string& secret : passwordsOf(url)) scrubbed = replaceAll(scrubbed, secret, "***");
    return scrubbed;
}

// libpq knows its schemes in lower case only.
std::string lowerScheme(std::string url) {
    size_t end = url.find("://");
    if (end != std::string::npos && isPostgresUrl(url))
        for (size_t i = 0; i < end; ++i) url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    return url;
}

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing newlines are gone by now, so a newline found here separates the first line from
    // further detail.
    size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

// Connection trouble, a full disk, a read-only or stopping server: the
// record waits in the spool. Anything else is a fault of the statement.
StoreError::Kind kindOf(const char* sqlstate) {
    // A result without an SQLSTATE becomes an empty string, matches no prefix and counts as
    // Failed.
    std::string s = sqlstate ? sqlstate : "";
    // rfind with position 0 is a prefix test. 57P01 matches "57P" while 57014, a cancelled query,
    // does not. Class 40 covers deadlocks and serialization failures, where the same statements
    // may succeed when tried later.
    if (s.rfind("08", 0) == 0 || s.rfind("53", 0) == 0 || s.rfind("57P", 0) == 0 || s == "25006" ||
        s.rfind("40", 0) == 0)
        return StoreError::Unavailable;
    return StoreError::Failed;
}

// `?` placeholders become $1, $2, ...; the store's statements hold no `?` in literals.
std::string numbered(const std::string& sql) {
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2", so the order of the params vector must follow
    // the order of the question marks.
    std::string out;
    int n = 0;
    for (char c : sql) {
        if (c == '?') out += "$" + std::to_string(++n);
        else out += c;
    }
    return out;
}

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(const std::string& location, const OpenOptions&) : display_(redactLocation(location)) {
        // libpq would take what follows the '/' or '@' for a host or database
        // and send it to the name server, or quote it in its message.
        if (hasUnencodedPassword(location))
            throw StoreError(StoreError::Malformed, "malformed PostgreSQL URL " + display_ +
                                                        ": write '/' and '@' in the password as %2F and %40");
        const std::string url = lowerScheme(location);
        const std::string missing = postgresLibraryProblem();
        if (!missing.empty())
            throw StoreError(StoreError::Unavailable, display_ + ": cannot connect to the results database: " + missing);
        char* error = nullptr;
        PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &error);
        if (!parsed) {
            std::string detail = error ? firstLine(error) : "cannot parse";
            if (error) PQfreemem(error);
            throw StoreError(StoreError::Malformed,
                             "malformed PostgreSQL URL " + display_ + ": " + scrub(detail, url));
        }
        PQconninfoFree(parsed);
        url_ = url;
        // A default connect timeout first, so one in the URL overrides it.
        const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
        const char* values[] = {"10", "zorvcap", url.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string detail = firstLine(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError(StoreError::Unavailable,
                             display_ + ": cannot connect to the results database: " + scrub(detail, url_));
        }
        try {
            exec("SET client_min_messages = warning");
            // The store's statements are many and short: compiling one costs
            // more than it saves (a tenth of a second a query on a month's line).
            exec("SET jit = off");
            // A week's units grouped by hour are a few hundred thousand rows:
            // hashed in memory, not sorted through a temporary file.
            exec("SET work_mem = '64MB'");
        } catch (...) {
            PQfinish(conn_);
            throw;
        }
    }
    ~PostgresDatabase() override { PQfinish(conn_); }

    Dialect dialect() const override { return Dialect::Postgres; }
    std::string displayName() const override { return display_; }

    // The Result is owned before check sees it, so it is freed even when check throws.
    void exec(const std::string& sql) override { check(Result(PQexec(conn_, sql.c_str()), &PQclear)); }

    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& params) override {
        Result result = execute(sql, params);
        std::vector<Row> rows(static_cast<size_t>(PQntuples(result.get())));
        int columns = PQnfields(result.get());
        // Each row is sized to the column count, and SQL nulls become empty SqlValues in cell.
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            rows[r].resize(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) rows[r][c] = cell(result.get(), r, c);
        }
        return rows;
    }

    long long run(const std::string& sql, const std::vector<SqlValue>& params) override {
        Result result = execute(sql, params);
        // PQcmdTuples gives "3" for an INSERT of three rows and an empty string for a command that
        // counts none, such as CREATE TABLE, which is returned as 0.
        const char* changed = PQcmdTuples(result.get());
        return changed && *changed ? std::stoll(changed) : 0;
    }

    void begin() override { exec("BEGIN"); }
    void commit() override { exec("COMMIT"); }
    // This is also true inside a failed transaction and on a lost connection, because neither
    // reports idle.
    bool inTransaction() const override { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }
    void rollback() noexcept override {
        // The result is cleared unchecked because check throws, and an exception leaving a
        // noexcept function would end the program.
        if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
    }

private:
    Result execute(const std::string& sql, const std::vector<SqlValue>& params) {
        // These strings own the bytes that values points into, so they must be sized up front and
        // live until PQexecParams returns.
        std::vector<std::string> text(params.size());
        std::vector<const char*> values(params.size());
        std::vector<Oid> types(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlValue& v = params[i];
            if (auto n = std::get_if<long long>(&v)) text[i] = std::to_string(*n), types[i] = 20;
            else if (auto d = std::get_if<double>(&v)) text[i] = exact(*d), types[i] = 701;
            else if (auto s = std::get_if<std::string>(&v)) text[i] = *s, types[i] = 25;
            // A null pointer means SQL NULL and its type number stays 0, leaving the type to the
            // server. An empty string keeps a real pointer and so stays distinct from NULL.
            values[i] = std::holds_alternative<std::monostate>(v) ? nullptr : text[i].c_str();
        }
        Result result(PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(params.size()), types.data(),
                                   values.data(), nullptr, nullptr, 0),
                      &PQclear);
        check(result);
        return result;
    }

    void check(const Result& result) {
        // libpq returns no result at all when it runs out of memory or can't send the command,
        // which is treated as a fatal error.
        ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        // The connection is looked at before the SQLSTATE, because a dropped connection may leave
        // no state and would otherwise count as Failed.
        StoreError::Kind kind = PQstatus(conn_) == CONNECTION_OK ? kindOf(state) : StoreError::Unavailable;
        throw StoreError(kind, display_ + ": the results database refused: " +
                                   scrub(firstLine(PQerrorMessage(conn_)), url_));
    }

    static std::string exact(double d) {
        char text[32];
        // Seventeen significant digits bring back the same double: 0.1 is sent as
        // 0.10000000000000001. The longest such text fits in the buffer.
        std::snprintf(text, sizeof text, "%.17g", d);
        return text;
    }

    static SqlValue cell(const PGresult* result, int r, int c) {
        if (PQgetisnull(result, r, c)) return {};
        const char* text = PQgetvalue(result, r, c);
        // Values arrive as text, so the column type decides the parsing. A type not listed stays
        // text, so a boolean reads as "t" or "f".
        switch (PQftype(result, c)) {
        case 20: case 21: case 23: return static_cast<long long>(std::stoll(text));
        case 700: case 701: case 1700: return std::strtod(text, nullptr);
        default: return std::string(text);
        }
    }

    std::string display_;
    std::string url_;  // kept only to scrub messages
    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> openPostgres(const std::string& url, const OpenOptions& options) {
    return std::make_unique<PostgresDatabase>(url, options);
}

}  // namespace zorvcap::results
