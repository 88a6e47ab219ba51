// The WAL of a SQLite results file is checkpointed away from the writer's
// commits: it is still copied back and started over as runs are written,
// and a writer closed while a checkpoint is due keeps every run.
#include "backend.h"
#include "results/run_writer.h"
#include "results/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zorvcap::results;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The WAL header's checkpoint sequence number (bytes 12..15, big-endian):
// a writer adds one each time it starts the WAL over, which it may only do
// once a checkpoint has copied all of it back. 0 without a WAL.
unsigned walRestarts(const std::string& db) {
    std::ifstream wal(db + "-wal", std::ios::binary);
    unsigned char header[16] = {};
    if (!wal.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return static_cast<unsigned>(header[12]) << 24 | static_cast<unsigned>(header[13]) << 16 |
           static_cast<unsigned>(header[14]) << 8 | header[15];
}

// The WAL holding the checkpoint mark's 1000 pages (of 4 KiB, each after a
// 24-byte frame header, behind the file's 32-byte header).
constexpr std::uintmax_t kMarkBytes = 32 + 1000 * (24 + 4096);

std::uintmax_t walBytes(const std::string& db) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(db + "-wal", ec);
    return ec ? 0 : size;
}

// A run as the test command writes it: its start, then the whole record.
RunRecord writeRun(RunWriter& writer, int index, std::size_t measurements) {
    RunRecord run = zorvtest::sampleRun("SN-" + std::to_string(index), std::vector<double>(measurements, 5.0));
    EXPECT_TRUE(writer.begin(run).stored);
    EXPECT_TRUE(writer.complete(run).stored);
    return run;
}

long long storedRuns(const std::string& db) {
    return asInt(ResultsStore::open(db).database().query("SELECT COUNT(*) FROM runs WHERE outcome <> 'INCOMPLETE'")
                     .at(0).at(0));
}

TEST(ResultsCheckpoint, TheWalIsCopiedBackAndStartedOverAsRunsAreWritten) {
    zorvtest::TempDir dir;
    const std::string db = dir.file("results.db");
    RunWriter writer(db, dir.path() / "spool");
    int runs = 0;
    do writeRun(writer, runs++, 40);
    while (walBytes(db) < kMarkBytes);
    const int runsToMark = runs;
    for (unsigned round = 1; round <= 3; ++round) {
        if (round > 1)
            for (int i = 0; i <= runsToMark; ++i) writeRun(writer, runs++, 40);
        // Start rows now and then: too few pages for the writer to catch up
        // itself, so the checkpoint beside it has to copy the WAL back
        // before the writer may start it over.
        for (int nudge = 0; walRestarts(db) < round && nudge < 200; ++nudge) {
            EXPECT_TRUE(writer.begin(zorvtest::sampleRun("SN-" + std::to_string(runs++), {5})).stored);
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(walRestarts(db), round) << "after " << runs << " runs";
    }
}

TEST(ResultsCheckpoint, AWriterAheadOfTheCheckpointKeepsTheWalBounded) {
    zorvtest::TempDir dir;
    const std::string db = dir.file("results.db");
    RunWriter writer(db, dir.path() / "spool");
    // Some 15000 pages without a pause; at four times the mark the writer
    // catches up itself, so the WAL never holds much more.
    for (int runs = 0; runs < 300; ++runs) writeRun(writer, runs, 40);
    EXPECT_LT(walBytes(db), 5 * kMarkBytes);
}

TEST(ResultsCheckpoint, AWriterClosedWhileACheckpointIsDueKeepsEveryRun) {
    zorvtest::TempDir dir;
    const std::string db = dir.file("results.db");
    int runs = 0;
    for (int round = 0; round < 4; ++round) {
        RunWriter writer(db, dir.path() / "spool");
        // Just past the mark, then closed at once.
        do writeRun(writer, runs++, 40);
        while (walBytes(db) < kMarkBytes);
    }
    EXPECT_EQ(storedRuns(db), runs);
    // The last connection to close checkpointed the rest and removed the WAL.
    EXPECT_FALSE(fs::exists(db + "-wal"));
}

}  // namespace
