// Where results go: a SQLite file (the default, in a per-user folder) or a
// PostgreSQL server named by a postgresql:// URL, and the spool folder that
// takes a record the database could not.
#ifndef ZORVCAP_RESULTS_LOCATION_H
#define ZORVCAP_RESULTS_LOCATION_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcap::results {

// True for "postgresql://..." and "postgres://..." in any case, and for a
// libpq "key=value ..." string ("host=db user=line"); anything else is a
// file, unless unknownScheme names its scheme.
bool isPostgresUrl(std::string_view location);

// The scheme of a "name://..." location that is not PostgreSQL's ("mysql",
// "postgresq"), "" for any other location. Such a location is refused, never
// taken for a file name.
std::string unknownScheme(std::string_view location);

// Whether a URL's password holds an unencoded '/' or '@': libpq would cut
// the user part there and take the rest of the password for a host or a
// database name, so it must be written %2F, %40.
bool hasUnencodedPassword(std::string_view location);

// The location as it may be printed or logged: every password replaced by
// "***": a URL's user part (with unencoded '/' or '@' too), its password=
// and sslpassword= parameters (in any case), the same keys of a key=value
// string; a path as it is.
std::string redactLocation(std::string_view location);

// The passwords redactLocation hides, as written and as decoded, longest
// first: what to scrub from a message that may quote them.
std::vector<std::string> locationSecrets(std::string_view location);

// The per-user data folder: $XDG_DATA_HOME/zorv (else ~/.local/share/zorv) on
// Linux, %LOCALAPPDATA%\zorv on Windows.
std::filesystem::path defaultDataDir();
// defaultDataDir()/results.db, the database when none is given.
std::filesystem::path defaultResultsPath();
// defaultDataDir()/spool: one JSON file per run the database did not take.
std::filesystem::path defaultSpoolDir();

}  // namespace zorvcap::results

#endif
