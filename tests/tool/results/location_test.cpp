#include "results/location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace zorvcap::results;

namespace {

TEST(ResultsLocation, PasswordsAreRedactedFromUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://line:hunter2@db.local:5432/results", "postgresql://line:***@db.local:5432/results"},
        {"postgres://line@db.local/results?password=hunter2&sslmode=require",
         "postgres://line@db.local/results?password=***&sslmode=require"},
        {"postgresql://line:a%40b@host/r?sslmode=disable&password=x",
         "postgresql://line:***@host/r?sslmode=disable&password=***"},
        {"postgresql://host/results", "postgresql://host/results"},
        {"postgresql://user@host/db?application_name=a:b@c", "postgresql://user@host/db?application_name=a:b@c"},
        {"/data/line:1@x/results.db", "/data/line:1@x/results.db"},
        // A password with an unencoded '/', '@' or '?' ends at the last '@' before the query.
        {"postgresql://line:pa/ss@host/db", "postgresql://line:***@host/db"},
        {"postgresql://line:p@ss@host/db?application_name=x@y", "postgresql://line:***@host/db?application_name=x@y"},
        {"postgresql://line:a/b@c@host:5432/db", "postgresql://line:***@host:5432/db"},
        {"postgresql://line:pa?ss@host/db", "postgresql://line:***@host/db"},
        {"postgresql://host:5432/db?application_name=a:b@c", "postgresql://host:5432/db?application_name=a:b@c"},
        {"POSTGRESQL://line:hunter2@host/db", "POSTGRESQL://line:***@host/db"},
        {"postgresq://line:hunter2@host/db", "postgresq://line:***@host/db"},
        {"mysql://line:hunter2@host/db?sslpassword=k3y", "mysql://line:***@host/db?sslpassword=***"},
        {"postgresql://host/db?sslpassword=k3y&PASSWORD=x&%70assword=y",
         "postgresql://host/db?sslpassword=***&PASSWORD=***&%70assword=***"},
        {"postgresql://host/db?password=a#b&sslmode=require", "postgresql://host/db?password=***&sslmode=require"},
        // libpq's key=value strings, quoted values with escapes too.
        {"host=db user=line password=hunter2 dbname=r", "host=db user=line password=*** dbname=r"},
        {"dbname = r password = 'a b\\' c' sslpassword=k3y", "dbname = r password = *** sslpassword=***"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(redactLocation(url), shown) << url;
}

TEST(ResultsLocation, SecretsAreGivenAsWrittenAndAsDecoded) {
    auto secrets = locationSecrets("postgresql://line:a%40b/c@host/db?sslpassword=k%2Fy");
    for (const char* s : {"a%40b/c", "a@b/c", "k%2Fy", "k/y"})
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << s;
    secrets = locationSecrets("host=db password='a b\\'c'");
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), "a b'c"), secrets.end());
}

TEST(ResultsLocation, APasswordLibpqWouldCutIsFound) {
    EXPECT_TRUE(hasUnencodedPassword("postgresql://line:pa/ss@host/db"));
    EXPECT_TRUE(hasUnencodedPassword("postgresql://line:p@ss@host/db"));
    EXPECT_FALSE(hasUnencodedPassword("postgresql://line:p%40s%2Fs@host/db"));
    EXPECT_FALSE(hasUnencodedPassword("postgresql://line:pa?ss@host/db"));
    EXPECT_FALSE(hasUnencodedPassword("postgresql://host:5432/db?application_name=a:b@c"));
}

TEST(ResultsLocation, OnlyPostgresSchemesAreServers) {
    EXPECT_TRUE(isPostgresUrl("postgresql://h/d"));
    EXPECT_TRUE(isPostgresUrl("postgres://h/d"));
    EXPECT_FALSE(isPostgresUrl("results.db"));
    EXPECT_FALSE(isPostgresUrl("C:\\postgresql\\results.db"));
    EXPECT_TRUE(isPostgresUrl("POSTGRESQL://h/d"));
    EXPECT_TRUE(isPostgresUrl("Postgres://h/d"));
    EXPECT_TRUE(isPostgresUrl("host=db dbname=results"));
    EXPECT_TRUE(isPostgresUrl("  user = line host=db"));
    EXPECT_FALSE(isPostgresUrl("results=1.db"));
}

TEST(ResultsLocation, OtherSchemesAreNamedNotTakenForFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresq://u:pw@h/d", "postgresq"}, {"mysql://u:pw@h/d", "mysql"}, {"file:///tmp/r.db", "file"},
        {"postgresql://h/d", ""},          {"POSTGRES://h/d", ""},          {"results.db", ""},
        {"C://results.db", ""},            {"/data/x://y.db", ""},          {"C:\\data\\results.db", ""},
    };
    for (const auto& [location, scheme] : cases) EXPECT_EQ(unknownScheme(location), scheme) << location;
}

#ifndef _WIN32
TEST(ResultsLocation, TheDefaultFileIsInTheUsersDataFolder) {
    std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(defaultResultsPath(), std::filesystem::path("/srv/data/zorv/results.db"));
    EXPECT_EQ(defaultSpoolDir(), std::filesystem::path("/srv/data/zorv/spool"));
    setenv("XDG_DATA_HOME", "relative", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(defaultDataDir(), std::filesystem::path(std::getenv("HOME")) / ".local/share/zorv");
    if (saved.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
#else
TEST(ResultsLocation, TheDefaultFileIsInLocalAppData) {
    std::string saved = std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "";
    _putenv_s("LOCALAPPDATA", "C:\\Users\\line\\AppData\\Local");
    EXPECT_EQ(defaultResultsPath().string(), "C:\\Users\\line\\AppData\\Local\\zorv\\results.db");
    _putenv_s("LOCALAPPDATA", saved.c_str());
}
#endif

}  // namespace
