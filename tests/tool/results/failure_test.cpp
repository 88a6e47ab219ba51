// A database that cannot take a record: the record waits in the spool, the
// user gets one line, and a file that is no results database stays as it was.
#include "backend.h"
#include "results/database.h"
#include "results/location.h"
#include "results/results_command.h"
#include "results/run_writer.h"
#include "results/spool.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace zorvcap::results;
namespace fs = std::filesystem;

namespace {

struct SpoolCase {
    const char* what;
    std::string location;
};

void expectSpooled(const WriteResult& result, const RunRecord& run, const fs::path& spool) {
    EXPECT_FALSE(result.stored);
    EXPECT_EQ(result.spoolFile, spool / (run.id + ".json"));
    EXPECT_TRUE(fs::exists(result.spoolFile));
    EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(result.spoolFile.string()), std::string::npos) << result.message;
}

TEST(ResultsFailure, ALockedDatabaseSpoolsTheRunAndTheNextWriteStoresIt) {
    zorvtest::TempDir dir;
    std::string db = dir.file("results.db");
    ResultsStore::open(db);
    auto holder = openSqlite(db, {});
    holder->begin();  // another writer holds the lock past the timeout
    RunWriter writer(db, dir.path() / "spool", OpenOptions{50, 1});
    RunRecord run = zorvtest::sampleRun("SN-1", {4, 5});
    WriteResult start = writer.begin(run);
    expectSpooled(start, run, dir.path() / "spool");
    EXPECT_NE(start.message.find("locked"), std::string::npos) << start.message;
    holder->rollback();

    WriteResult end = writer.complete(run);
    EXPECT_TRUE(end.stored) << end.message;
    EXPECT_FALSE(fs::exists(start.spoolFile));
    EXPECT_EQ(ResultsStore::open(db).loadRun(run.id)->phases.at(0).measurements.size(), 2u);
}

TEST(ResultsFailure, ReadingWaitsForNoWriter) {
    zorvtest::TempDir dir;
    std::string db = dir.file("results.db");
    RunRecord run = zorvtest::sampleRun("SN-1", {4});
    ResultsStore::open(db).completeRun(run);
    auto holder = openSqlite(db, {});
    holder->begin();
    holder->run("DELETE FROM measurements");  // not committed: a reader sees the rows as they were
    ResultsStore reader = ResultsStore::open(db, OpenOptions{50, 0});
    EXPECT_EQ(reader.loadRun(run.id)->phases.at(0).measurements.size(), 1u);
    holder->rollback();
}

TEST(ResultsFailure, AnUnusableLocationSpoolsTheWholeRecord) {
    zorvtest::TempDir dir;
    fs::create_directories(dir.path() / "a-folder");
    const SpoolCase cases[] = {
        {"a folder, not a file", dir.file("a-folder")},
        {"a server that is down", "postgresql://zorv:s3cret-pw@127.0.0.1:1/results?password=s3cret-pw"},
        {"a malformed URL", "postgresql://zorv:s3cret-pw@[::1/results"},
        {"a mistyped scheme", "postgresq://zorv:s3cret-pw@127.0.0.1/results"},
        {"another database's scheme", "mysql://zorv:s3cret-pw@127.0.0.1/results"},
        {"an unencoded '/' in the password", "postgresql://zorv:s3cret-pw/x@127.0.0.1:1/results"},
    };
    for (const SpoolCase& c : cases) {
        fs::path spool = dir.path() / "spool";
        RunWriter writer(c.location, spool);
        RunRecord run = zorvtest::sampleRun("SN-2", {5});
        WriteResult result = writer.complete(run);
        expectSpooled(result, run, spool);
        EXPECT_EQ(result.message.find("s3cret-pw"), std::string::npos) << c.what << ": " << result.message;
        EXPECT_EQ(zorvtest::readFile(result.spoolFile.string()).find("s3cret-pw"), std::string::npos);
    }
    // No folder named after a URL (its password in the name) was made.
    for (const char* made : {"postgresq:", "mysql:"}) EXPECT_FALSE(fs::exists(made)) << made;
}

TEST(ResultsFailure, AFileThatIsNoResultsDatabaseIsRefusedAndLeftAsItIs) {
    zorvtest::TempDir dir;
    std::string garbage(8192, 'x');
    std::string corrupt = dir.write("corrupt.db", "not a database at all" + garbage);
    std::string foreign = dir.file("foreign.db");
    openSqlite(foreign, {})->exec("CREATE TABLE photos (name TEXT)");
    std::string foreignBytes = zorvtest::readFile(foreign);
    for (const std::string& path : {corrupt, foreign}) {
        std::string before = zorvtest::readFile(path);
        try {
            ResultsStore::open(path);
            ADD_FAILURE() << path << " was opened";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.kind(), StoreError::Corrupt) << e.what();
            EXPECT_NE(std::string(e.what()).find("left as it is"), std::string::npos) << e.what();
        }
        RunRecord run = zorvtest::sampleRun("SN-3", {5});
        expectSpooled(RunWriter(path, dir.path() / "spool").complete(run), run, dir.path() / "spool");
        EXPECT_EQ(zorvtest::readFile(path), before);
    }
    EXPECT_FALSE(fs::exists(corrupt + "-wal"));
}

TEST(ResultsFailure, AForeignDatabaseInRollbackModeIsNotSwitchedToWal) {
    zorvtest::TempDir dir;
    std::string tables = dir.file("tables.db"), marked = dir.file("marked.db");
    {
        auto db = openSqlite(tables, {});
        db->exec("CREATE TABLE schema_version (version INTEGER); CREATE TABLE photos (name TEXT)");
        db->exec("PRAGMA journal_mode=DELETE");
        auto other = openSqlite(marked, {});
        other->exec("PRAGMA application_id = 1234; PRAGMA journal_mode=DELETE");
    }
    for (const std::string& path : {tables, marked}) {
        std::string before = zorvtest::readFile(path);
        ResultsOptions options;
        options.location = path;
        std::ostringstream out, err;
        EXPECT_EQ(runResultsCommand(options, out, err), 3) << path;
        EXPECT_NE(err.str().find("left as it is"), std::string::npos) << err.str();
        EXPECT_EQ(zorvtest::readFile(path), before) << path;
        EXPECT_FALSE(fs::exists(path + "-wal")) << path;
    }
}

TEST(ResultsFailure, ANewDatabaseCarriesTheStoresApplicationId) {
    zorvtest::TempDir dir;
    std::string db = dir.file("results.db");
    ResultsStore store = ResultsStore::open(db);
    EXPECT_EQ(asInt(store.database().query("PRAGMA application_id").at(0).at(0)), kSqliteApplicationId);
    EXPECT_EQ(ResultsStore::open(db).schemaVersion(), kSchemaVersion);
}

#ifndef _WIN32
// A device or pipe is no database: SQLite would read it (a FIFO without
// end) and make its journal beside it, /dev/null-journal.
TEST(ResultsFailure, ADeviceOrPipeIsRefusedAtOnce) {
    zorvtest::TempDir dir;
    const std::string fifo = dir.file("fifo.db");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bool journalBefore = fs::exists("/dev/null-journal");
    for (const std::string& path : {std::string("/dev/null"), fifo}) {
        EXPECT_THROW(ResultsStore::open(path), StoreError) << path;
        EXPECT_FALSE(fs::exists(path + "-journal")) << path;
        EXPECT_FALSE(fs::exists(path + "-wal")) << path;
    }
    if (!journalBefore) {
        EXPECT_FALSE(fs::exists("/dev/null-journal"));
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}
#endif

TEST(ResultsFailure, ANewerSchemaIsRefused) {
    zorvtest::TempDir dir;
    std::string db = dir.file("results.db");
    ResultsStore::open(db).database().run("INSERT INTO schema_version (version) VALUES (?)", {99LL});
    try {
        ResultsStore::open(db);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST(ResultsFailure, PostgresMessagesAreOneLineWithoutThePassword) {
    const char* urls[] = {
        "postgresql://zorv:pa55-word@127.0.0.1:1/results",
        "postgresql://zorv:pa55-word@127.0.0.1/results?nosuchoption=1",
        "postgres://zorv:pa55-word@[::1/results",
    };
    for (const char* url : urls) {
        try {
            openPostgres(url, {});
            ADD_FAILURE() << "connected to " << redactLocation(url);
        } catch (const StoreError& e) {
            std::string message = e.what();
            EXPECT_EQ(message.find("pa55-word"), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_NE(message.find("zorv:***@"), std::string::npos) << message;
        }
    }
}

TEST(ResultsFailure, EveryFormOfAPasswordIsMaskedInPostgresMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://zorv:s3kr1t-Zq9/x@127.0.0.1:1/results", "zorv:***@127.0.0.1:1"},
        {"postgresql://zorv:s3kr1t-Zq9@x@127.0.0.1:1/results", "zorv:***@127.0.0.1:1"},
        {"POSTGRESQL://zorv:s3kr1t-Zq9@127.0.0.1:1/results", "zorv:***@127.0.0.1:1"},
        {"postgresql://zorv@127.0.0.1:1/results?sslpassword=s3kr1t-Zq9", "sslpassword=***"},
        {"postgresql://zorv@127.0.0.1:1/results?password=s3kr1t-Zq9", "?password=***"},
        {"host=127.0.0.1 port=1 user=zorv password=s3kr1t-Zq9 dbname=results", "password=***"},
        {"host=127.0.0.1 port=1 password='s3kr1t-Zq9 x' dbname=results", "password=***"},
    };
    for (const auto& [url, shown] : cases) {
        try {
            openPostgres(url, {});
            ADD_FAILURE() << "connected to " << redactLocation(url);
        } catch (const StoreError& e) {
            std::string message = e.what();
            EXPECT_EQ(message.find("s3kr1t"), std::string::npos) << message;
            EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_NE(message.find(shown), std::string::npos) << message;
        }
    }
}

TEST(ResultsFailure, AnUppercaseSchemeIsAServerNotAFile) {
    zorvtest::TempDir dir;
    try {
        ResultsStore::open("POSTGRESQL://zorv:pa55-word@127.0.0.1:1/results");
        ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
        EXPECT_NE(e.kind(), StoreError::Corrupt) << e.what();
        EXPECT_EQ(std::string(e.what()).find("pa55-word"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists("POSTGRESQL:"));
}

}  // namespace
