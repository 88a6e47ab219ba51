// A slot's board shown while no test runs on it: a preview process (this
// tool again, as `zorvcap station PLAN -b BOARD --preview-slot N`) opens
// the board, streams and publishes small pictures as a test's worker does,
// until it is asked to stop or its parent is gone; then it closes the
// board. The station takes a slot's board from its preview before the
// test's worker starts, so the board is only ever open in one process.
#ifndef ZORVCAP_STATION_IDLE_PREVIEW_H
#define ZORVCAP_STATION_IDLE_PREVIEW_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "moduletest/test_command.h"

namespace zorvcap::station {

// A preview's pictures: small, and few enough that four previews leave the
// machine to the tests beside them.
inline constexpr std::chrono::milliseconds kPreviewInterval{150};

struct PreviewOptions {
    std::string program;                          // empty: no previews
    std::vector<std::string> command = {"station"};  // its arguments before the preview's own
    std::chrono::milliseconds interval = kPreviewInterval;
    // A preview that ended of its own (no board, a board that failed) is
    // started again after this, not at once.
    std::chrono::milliseconds retry{2000};
    double stopGraceSeconds = 5;  // then a preview that has not stopped is ended
};

// The preview's own command line for `slot`, after PreviewOptions::command.
std::vector<std::string> previewArguments(const moduletest::TestOptions& test, std::size_t slot,
                                          std::chrono::milliseconds interval);

// The preview process's work: test.plan's settings, test.boards[0] opened
// (test.openBench, else the board itself), a picture of a frame every
// `interval` into the slot's live frame, each told on test.workerChannel,
// until test.stopRequested or the parent is gone; the board closed. Returns
// the exit status: kOk once stopped, else why the board gave no frames.
int runPreview(const moduletest::TestOptions& test, int slot, std::chrono::milliseconds interval,
               std::ostream& err);

// The previews of every slot, from a thread of their own that starts,
// watches and stops the processes. Threads: take, release and previewing
// from any thread; `framed` is called on the previews' thread.
class IdlePreviews {
public:
    // `test`: the slots' boards and the output folder; `framed(slot, ms)`
    // for each picture a preview published.
    IdlePreviews(PreviewOptions options, moduletest::TestOptions test,
                 std::function<void(std::size_t slot, long long ms)> framed);
    ~IdlePreviews();  // close()
    IdlePreviews(const IdlePreviews&) = delete;
    IdlePreviews& operator=(const IdlePreviews&) = delete;

    // The slot's board for a test: returns once no preview of it runs; none
    // starts again until release(slot).
    void take(std::size_t slot);
    void release(std::size_t slot);
    // Whether a preview of the slot runs now.
    bool previewing(std::size_t slot) const;
    // Stops every preview, waits for them, and starts none again.
    void close();

private:
    struct Preview;
    void run();
    void look(std::size_t slot, Preview& p);

    PreviewOptions options_;
    moduletest::TestOptions test_;
    std::function<void(std::size_t, long long)> framed_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> taken_;    // by a test
    std::vector<bool> running_;  // a preview process is there
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace zorvcap::station

#endif
