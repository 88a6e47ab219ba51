// Where results go: a SQLite file (the default, in a per-user folder) or a
// PostgreSQL server named by a postgresql:// URL, and the spool folder that
// takes a record the database could not.
#ifndef ZORVCAP_RESULTS_LOCATION_H
#define ZORVCAP_RESULTS_LOCATION_H

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvcap::results {

// True for "postgresql://..." and "postgres://..."; anything else is a file.
bool isPostgresUrl(std::string_view location);

// The location as it may be printed or logged: a URL's password (in the
// user part or as a password= parameter) replaced by "***"; a path as it is.
std::string redactLocation(std::string_view location);

// The per-user data folder: $XDG_DATA_HOME/zorv (else ~/.local/share/zorv) on
// Linux, %LOCALAPPDATA%\zorv on Windows.
std::filesystem::path defaultDataDir();
// defaultDataDir()/results.db, the database when none is given.
std::filesystem::path defaultResultsPath();
// defaultDataDir()/spool: one JSON file per run the database did not take.
std::filesystem::path defaultSpoolDir();

}  // namespace zorvcap::results

#endif
