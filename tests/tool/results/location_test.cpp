#include "results/location.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(redactLocation(url), shown) << url;
}

TEST(ResultsLocation, OnlyPostgresSchemesAreServers) {
    EXPECT_TRUE(isPostgresUrl("postgresql://h/d"));
    EXPECT_TRUE(isPostgresUrl("postgres://h/d"));
    EXPECT_FALSE(isPostgresUrl("results.db"));
    EXPECT_FALSE(isPostgresUrl("C:\\postgresql\\results.db"));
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
