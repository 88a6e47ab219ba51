// The one thread that owns the board. Library calls are not thread-safe, so
// every CV_ call of the view happens here: it opens the board, starts the
// camera, grabs frame after frame and, between two grabs, serves the
// requests queued by the server. Results come back through callbacks that
// run on this thread; they must only hand the result on.
#ifndef ZORVCAP_VIEW_BOARD_LOOP_H
#define ZORVCAP_VIEW_BOARD_LOOP_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/bench.h"
#include "board/simhooks.h"
#include "formats/preview.h"
#include "series/capture.h"
#include "series/frame_counter.h"
#include "view/frame_slot.h"
#include "view/list_control.h"

namespace zorvcap::view {

struct ViewSetup {
    std::string settings;
    std::string board;         // name or position, as --board gives it
    RawFormat format;          // width and height from the settings
    CounterPlace counter;      // where frames carry their counter
    int slave = 0;             // the settings' slave address and mode
    int mode = 0;
    ListControl exposure, gain;
    ListControl focus;         // the plan's focus registers; read from the sensor at start
    std::string storePrefix;   // store k: a capture of one frame to <prefix><kkkk>_
};

struct RegRequest {
    int chip = 0, address = 0, value = 0, mode = 3;
};

struct RegReply {
    int result = 0;        // the board library's (0 success)
    int value = 0;         // read, or read back
    std::string text;      // what the result means, where the board can say
    bool readBackDiffers = false;
};

struct CurrentReply {
    int result = 0;
    std::string text;
    int microamps[5] = {};
    int millivolts[5] = {};
    int total = 0;
};

struct ControlReply {
    int result = 0;
    unsigned failedAddress = 0;   // the register that refused, when result != 0
    std::string text;
    std::uint32_t value = 0;      // as written (clamped)
};

struct StoreReply {
    bool ok = false;
    std::string error;
    std::string raw, png, manifest;
    std::optional<std::uint64_t> counter;
};

struct LoopStatus {
    long long grabbed = 0, failedGrabs = 0;
    std::uint64_t missed = 0, repeated = 0, restarts = 0;
    std::optional<std::uint64_t> counter;   // of the last frame, when frames carry one
    double grabRate = 0;                    // frames grabbed a second
    double sensorRate = 0;                  // counter steps a second (grabbed and missed)
    std::string grabError;                  // why frames do not come; empty while they do
    std::uint32_t exposure = 0, gain = 0;   // as last written, by the controls or the register panel
    std::uint32_t focus = 0;                // as read at start, then as last written
};

enum class Control { Exposure, Gain, Focus };

// Threads: start, stop and the destructor from the owner's thread; the
// request calls (readRegister to storeFrame) and status from any thread,
// the server's in practice: they only queue. Their callbacks run on the
// board thread, storeFrame's on the storer thread, which writes the files
// of a stored frame so that grabbing goes on.
class BoardLoop {
public:
    BoardLoop(ViewSetup setup, FrameSlot& frames);
    ~BoardLoop();  // stops
    BoardLoop(const BoardLoop&) = delete;
    BoardLoop& operator=(const BoardLoop&) = delete;

    // Opens the board and starts the camera on the owner thread; throws what
    // opening threw (Error with the exit status).
    void start();
    // Ends after the grab in hand; the camera and board are closed.
    void stop();

    void readRegister(RegRequest r, std::function<void(RegReply)> done);
    void writeRegister(RegRequest r, bool readBack, std::function<void(RegReply)> done);
    void readCurrents(std::function<void(CurrentReply)> done);
    void setControl(Control which, std::uint32_t value, std::function<void(ControlReply)> done);
    // The frame last grabbed as raw (written by the library), PNG and
    // manifest, as a capture of one frame makes them, off this thread.
    void storeFrame(std::function<void(StoreReply)> done);

    LoopStatus status() const;
    const ViewSetup& setup() const { return setup_; }
    std::string boardName() const;

private:
    void run(std::promise<void>* opened);
    void grabOne(std::shared_ptr<RawFrame>& spare);
    void serveQueue(std::unique_lock<std::mutex>& lock);
    // False once stopping: the job is not queued.
    bool post(std::function<void()> job);
    bool stopping() const;
    std::string textOf(int result) const;
    void followWrite(const RegRequest& r, int value);
    void readFocus();
    const ListControl& listOf(Control which) const;
    std::shared_ptr<RawFrame> spareBuffer();
    void storeSeries(const std::function<void(StoreReply)>& done);
    int saveFrameInHand(const std::string& tempPrefix, std::optional<std::uint64_t>& counter);
    void postStore(std::function<void()> job);
    void runStorer();
    void rate(std::chrono::steady_clock::time_point now);

    ViewSetup setup_;
    FrameSlot& frames_;
    SimHooks hooks_;
    std::thread thread_;
    std::thread storer_;

    mutable std::mutex mutex_;        // queue, status, stop flag
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    LoopStatus status_;
    std::string boardName_;
    int position_ = 0;   // the board among those listed, as the simulator counts them

    // Owner thread only.
    std::unique_ptr<BoardBench> bench_;
    FrameCounter counter_;
    long long grabbed_ = 0;
    std::vector<std::shared_ptr<RawFrame>> pool_;
    std::shared_ptr<RawFrame> current_;
    struct RateMark {
        std::chrono::steady_clock::time_point when;
        long long grabbed = 0;
        long long steps = 0;
    } mark_;
    long long steps_ = 0;   // counter steps seen: grabbed plus missed

    // PNG and manifest writing.
    std::mutex storeMutex_;
    std::condition_variable storeWake_;
    std::deque<std::function<void()>> storeQueue_;
    bool storeStopping_ = false;
    long long nextStore_ = 0;   // store thread only
};

}  // namespace zorvcap::view

#endif
