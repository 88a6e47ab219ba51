// libpq on POSIX systems. The tool is not linked with it: libpq brings some
// twenty libraries (TLS, Kerberos, LDAP) that every command would pay for at
// start, and only a store on a PostgreSQL server needs them. The PQ functions
// the store calls are defined here and forward to libpq's own, opened on the
// first use.
#include "os/libraries.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <stdexcept>
#include <string>

#include "library_symbols.h"

namespace zorvcap {

namespace {

// The soname carries libpq's ABI number, so dlopen finds the run-time library without the
// unversioned link that development packages install.
constexpr const char* kPostgresLibrary = "libpq.so.5";

// The outcome of the one load attempt: either `handle` is set and `problem` is empty, or `handle`
// is null and `problem` says why.
struct Libpq {
    void* handle = nullptr;
    std::string problem;
};

// A function-local static is initialised once, even when threads race to it, so a failed load is
// remembered too and not tried again in this process.
const Libpq& libpq() {
    static const Libpq loaded = [] {
        Libpq l;
        // RTLD_LOCAL keeps libpq's symbols out of the global scope, since the forwarders below
        // bear the same names. RTLD_NOW makes an unresolved symbol fail here, where it can be
        // reported, and not in a later call.
        l.handle = dlopen(kPostgresLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            // Reading dlerror also clears it, so the text is fetched once and kept for both the
            // test and the message.
            const char* why = dlerror();
            l.problem = std::string("the PostgreSQL client library ") + kPostgresLibrary + " could not be loaded" +
                        (why ? std::string(" (") + why + ")" : std::string());
        }
        return l;
    }();
    return loaded;
}

// After a failed load this throws as well, with the "has no" text; the reason for the failure is
// in postgresLibraryProblem.
void* libpqFunction(const char* name) {
    void* f = libpq().handle ? dlsym(libpq().handle, name) : nullptr;
    if (!f) throw std::runtime_error(std::string("the PostgreSQL client library ") + kPostgresLibrary + " has no " + name);
    return f;
}

}  // namespace

// Loads libpq if nothing has yet. An empty answer means the library opened, not that it has each
// function.
std::string postgresLibraryProblem() { return libpq().problem; }

}  // namespace zorvcap

// The static `f` belongs to the forwarder it stands in. If the lookup throws, `f` stays
// uninitialised and the next call looks again.
#define ZORVCAP_PQ(name) ZORVCAP_FORWARD(zorvcap::libpqFunction, name)

extern "C" {
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
    ZORVCAP_PQ(PQconninfoParse);
    return f(conninfo, errmsg);
}
void PQconninfoFree(PQconninfoOption* options) { ZORVCAP_PQ(PQconninfoFree); f(options); }
// What libpq allocated, such as the message from PQconninfoParse, goes back through libpq's own
// function, not through free.
void PQfreemem(void* ptr) { ZORVCAP_PQ(PQfreemem); f(ptr); }
PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values, int expand_dbname) {
    ZORVCAP_PQ(PQconnectdbParams);
    return f(keywords, values, expand_dbname);
}
ConnStatusType PQstatus(const PGconn* conn) { ZORVCAP_PQ(PQstatus); return f(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { ZORVCAP_PQ(PQtransactionStatus); return f(conn); }
char* PQerrorMessage(const PGconn* conn) { ZORVCAP_PQ(PQerrorMessage); return f(conn); }
void PQfinish(PGconn* conn) { ZORVCAP_PQ(PQfinish); f(conn); }
PGresult* PQexec(PGconn* conn, const char* query) { ZORVCAP_PQ(PQexec); return f(conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                       int resultFormat) {
    ZORVCAP_PQ(PQexecParams);
    return f(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}
void PQclear(PGresult* res) { ZORVCAP_PQ(PQclear); f(res); }
ExecStatusType PQresultStatus(const PGresult* res) { ZORVCAP_PQ(PQresultStatus); return f(res); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { ZORVCAP_PQ(PQresultErrorField); return f(res, fieldcode); }
char* PQcmdTuples(PGresult* res) { ZORVCAP_PQ(PQcmdTuples); return f(res); }
int PQntuples(const PGresult* res) { ZORVCAP_PQ(PQntuples); return f(res); }
int PQnfields(const PGresult* res) { ZORVCAP_PQ(PQnfields); return f(res); }
Oid PQftype(const PGresult* res, int field) { ZORVCAP_PQ(PQftype); return f(res, field); }
int PQgetisnull(const PGresult* res, int row, int field) { ZORVCAP_PQ(PQgetisnull); return f(res, row, field); }
char* PQgetvalue(const PGresult* res, int row, int field) { ZORVCAP_PQ(PQgetvalue); return f(res, row, field); }
}
