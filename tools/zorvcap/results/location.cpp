#include "results/location.h"

#include "os/user_folders.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace zorvcap::results {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMask = "***";

bool isSecretKey(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key == "password" || key == "sslpassword";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded, as libpq decodes every part of a URL.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int hi = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
        int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "name://" with a name of two or more characters (so "C://" stays a
// Windows drive): the length of "name", else 0.
size_t schemeLength(std::string_view location) {
    size_t n = 0;
    while (n < location.size() &&
           (std::isalpha(static_cast<unsigned char>(location[n])) ||
            (n > 0 && (std::isdigit(static_cast<unsigned char>(location[n])) || location[n] == '+' ||
                       location[n] == '-' || location[n] == '.'))))
        ++n;
    return n >= 2 && location.substr(n, 3) == "://" ? n : 0;
}

bool isKnownScheme(std::string scheme) {
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "postgresql" || scheme == "postgres";
}

// The keywords a libpq "key=value ..." string starts with.
bool isConninfoKeyword(std::string_view word) {
    static const std::string_view keywords[] = {
        "host", "hostaddr", "port", "dbname", "user", "password", "passfile", "service", "sslmode",
        "sslpassword", "connect_timeout", "application_name", "options", "target_session_attrs",
        "client_encoding", "channel_binding", "require_auth", "gssencmode", "sslcert", "sslkey",
        "sslrootcert", "load_balance_hosts"};
    return std::find(std::begin(keywords), std::end(keywords), word) != std::end(keywords);
}

bool isConninfo(std::string_view location) {
    size_t i = location.find_first_not_of(" \t\n\r");
    if (i == std::string_view::npos) return false;
    size_t end = i;
    while (end < location.size() && (std::islower(static_cast<unsigned char>(location[end])) || location[end] == '_'))
        ++end;
    size_t eq = location.find_first_not_of(" \t\n\r", end);
    return end > i && eq != std::string_view::npos && location[eq] == '=' &&
           isConninfoKeyword(location.substr(i, end - i));
}

struct Span {
    size_t at, size;
};

// Where the user part of "scheme://user:password@host..." holds a password.
// libpq ends the user part at the first '@' before any '/'; a password with
// an unencoded '/' or '@' ends it later, at the last '@' before the query
// that follows the first '@'. The longer reading is masked.
struct UserPart {
    std::optional<Span> password;
    size_t end = 0;              // where host and the rest begin
    bool unencoded = false;      // the password holds a '/' or '@' libpq would cut it at
};

UserPart userPart(std::string_view url, size_t start) {
    UserPart part;
    part.end = start;
    size_t first = url.find('@', start);
    if (first == std::string_view::npos) return part;
    size_t query = url.find('?', first);
    size_t at = url.rfind('@', query == std::string_view::npos ? url.size() : query);
    size_t colon = url.find(':', start);
    std::string_view user = url.substr(start, at - start);
    if (colon != std::string_view::npos && colon < at) {
        // "host:5432/db?name=a@b": a port, a path and an '@' in the query, no user part.
        std::string_view afterColon = url.substr(colon + 1, at - colon - 1);
        size_t slash = afterColon.find('/');
        bool port = slash != std::string_view::npos && slash > 0 &&
                    std::all_of(afterColon.begin(), afterColon.begin() + slash,
                                [](unsigned char c) { return std::isdigit(c); }) &&
                    afterColon.find('?', slash) != std::string_view::npos &&
                    user.substr(0, colon - start).find_first_of("/?") == std::string_view::npos;
        if (port) return part;
        part.password = Span{colon + 1, at - colon - 1};
        part.unencoded = afterColon.find_first_of("/@") != std::string_view::npos;
    } else if (user.find('/') != std::string_view::npos) {
        return part;  // "host/db?x=a@b": the '@' is in the path or query
    }
    part.end = at + 1;
    return part;
}

// The values of password= and sslpassword= in a URL's query.
void queryPasswords(std::string_view url, size_t from, std::vector<Span>& spans) {
    size_t query = url.find('?', from);
    if (query == std::string_view::npos) return;
    for (size_t key = query + 1; key <= url.size();) {
        size_t stop = url.find('&', key);
        if (stop == std::string_view::npos) stop = url.size();
        size_t eq = url.find('=', key);
        if (eq != std::string_view::npos && eq < stop && stop > eq + 1 &&
            isSecretKey(percentDecoded(url.substr(key, eq - key))))
            spans.push_back({eq + 1, stop - eq - 1});
        key = stop + 1;
    }
}

// The values of password and sslpassword in "key=value key='va lue'".
void conninfoPasswords(std::string_view text, std::vector<Span>& spans) {
    size_t i = 0;
    auto space = [&](size_t j) { return j < text.size() && std::isspace(static_cast<unsigned char>(text[j])); };
    while (i < text.size()) {
        while (space(i)) ++i;
        size_t key = i;
        while (i < text.size() && text[i] != '=' && !space(i)) ++i;
        std::string_view name = text.substr(key, i - key);
        while (space(i)) ++i;
        if (i >= text.size() || text[i] != '=') {
            if (i == key) ++i;
            continue;
        }
        ++i;
        while (space(i)) ++i;
        size_t value = i;
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i)
                if (text[i] == '\\') ++i;
            if (i < text.size()) ++i;
        } else {
            for (; i < text.size() && !space(i); ++i)
                if (text[i] == '\\') ++i;
        }
        i = std::min(i, text.size());
        if (i > value && isSecretKey(std::string(name))) spans.push_back({value, i - value});
    }
}

std::vector<Span> secretSpans(std::string_view location) {
    std::vector<Span> spans;
    if (size_t scheme = schemeLength(location)) {
        UserPart part = userPart(location, scheme + 3);
        if (part.password && part.password->size) spans.push_back(*part.password);
        queryPasswords(location, part.end, spans);
    } else if (isConninfo(location)) {
        conninfoPasswords(location, spans);
    }
    return spans;
}

// A conninfo value as libpq reads it: quotes dropped, backslashes undone.
std::string unquoted(std::string_view value) {
    if (!value.empty() && value.front() == '\'') value = value.substr(1, value.size() - (value.back() == '\'' ? 2 : 1));
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) out += value[i] == '\\' && i + 1 < value.size() ? value[++i] : value[i];
    return out;
}

}  // namespace

bool isPostgresUrl(std::string_view location) {
    size_t scheme = schemeLength(location);
    return scheme ? isKnownScheme(std::string(location.substr(0, scheme))) : isConninfo(location);
}

std::string unknownScheme(std::string_view location) {
    size_t scheme = schemeLength(location);
    std::string name(location.substr(0, scheme));
    return scheme && !isKnownScheme(name) ? name : std::string();
}

bool hasUnencodedPassword(std::string_view location) {
    size_t scheme = schemeLength(location);
    return scheme && userPart(location, scheme + 3).unencoded;
}

std::string redactLocation(std::string_view location) {
    std::string shown(location);
    std::vector<Span> spans = secretSpans(location);
    // From the end, so the earlier spans keep their places.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at > b.at; });
    for (const Span& s : spans) shown.replace(s.at, s.size, kMask);
    return shown;
}

std::vector<std::string> locationSecrets(std::string_view location) {
    std::vector<std::string> secrets;
    bool url = schemeLength(location) > 0;
    for (const Span& s : secretSpans(location)) {
        std::string_view raw = location.substr(s.at, s.size);
        secrets.emplace_back(raw);
        secrets.push_back(url ? percentDecoded(raw) : unquoted(raw));
    }
    // Longest first, so no shorter secret leaves part of a longer one.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

fs::path defaultDataDir() { return fs::path(userDataFolder()) / "zorv"; }
fs::path defaultResultsPath() { return defaultDataDir() / "results.db"; }
fs::path defaultSpoolDir() { return defaultDataDir() / "spool"; }

}  // namespace zorvcap::results
