// This build has no libpq: a postgresql:// location says so in one line.
#include "results/database.h"
#include "results/location.h"

namespace zorvcap::results {

std::unique_ptr<Database> openPostgres(const std::string& url, const OpenOptions&) {
    throw StoreError(StoreError::Unsupported,
                     redactLocation(url) +
                         ": this zorvcap was built without PostgreSQL support (build it with a libpq; "
                         "see the results README); use a SQLite file instead");
}

}  // namespace zorvcap::results
