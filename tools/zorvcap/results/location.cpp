/*
 * Tells server URLs from file paths, masks passwords in the URLs, and builds the default paths
 * under one per-user folder. Masking runs in two passes over a copy, first the user part and then
 * the query parameters; a file path skips both.
 */
#include "results/location.h"

#include "os/user_folders.h"

namespace zorvcap::results {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Replaces the text after "user:" and before '@' in the authority part.
std::string redactUserPassword(std::string url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    // The last '@' before the path or query ends the user part, so a password may itself contain
    // '@'. A first colon after it belongs to the port: "u:pw@host:5432" becomes "u:***@host:5432",
    // while "u@host:5432" stays as it is.
    size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < start) return url;
    size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return url;
    return url.replace(colon + 1, at - colon - 1, "***");
}

std::string redactPasswordParameter(std::string url) {
    size_t query = url.find('?');
    if (query == std::string::npos) return url;
    // Steps from '?' to each '&', so a repeated password parameter is masked too. The replacement
    // starts after pos, which therefore stays valid when the length changes.
    for (size_t pos = query; pos != std::string::npos && pos < url.size(); pos = url.find('&', pos + 1)) {
        size_t key = pos + 1;
        if (url.compare(key, 9, "password=") != 0) continue;
        size_t value = key + 9;
        size_t stop = url.find_first_of("&#", value);
        url.replace(value, (stop == std::string::npos ? url.size() : stop) - value, "***");
    }
    return url;
}

}  // namespace

bool isPostgresUrl(std::string_view location) {
    return startsWith(location, "postgresql://") || startsWith(location, "postgres://");
}

std::string redactLocation(std::string_view location) {
    if (!isPostgresUrl(location)) return std::string(location);
    return redactPasswordParameter(redactUserPassword(std::string(location)));
}

fs::path defaultDataDir() { return fs::path(userDataFolder()) / "zorv"; }
fs::path defaultResultsPath() { return defaultDataDir() / "results.db"; }
fs::path defaultSpoolDir() { return defaultDataDir() / "spool"; }

}  // namespace zorvcap::results
