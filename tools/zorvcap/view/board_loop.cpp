#include "view/board_loop.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "board/board.h"
#include "os/files.h"
#include "series/manifest.h"
#include "series/series_output.h"

namespace zorvcap::view {

namespace {

// After a grab that gave nothing, the next try waits the bench's pause (or
// less, when a request comes in), so a board that delivers nothing is not
// spun on. The view never gives up: it says why frames do not come.
const auto kRetryPause = std::chrono::milliseconds(BoardBench::retryPauseMs());

}  // namespace

// The parameter is moved from first, so counter_ must read setup_ and not setup; this needs setup_
// to be declared ahead of counter_.
BoardLoop::BoardLoop(ViewSetup setup, FrameSlot& frames)
    : setup_(std::move(setup)), frames_(frames), hooks_(findSimHooks()), counter_(setup_.counter.bits()) {
    status_.exposure = setup_.exposure.initial();
    status_.gain = setup_.gain.initial();
}

BoardLoop::~BoardLoop() { stop(); }

// Returns once the board is open and its camera started, or rethrows what run caught while opening
// it. The promise lives on this stack, so run must not touch it after it has reported.
void BoardLoop::start() {
    std::promise<void> opened;
    auto ready = opened.get_future();
    thread_ = std::thread([this, &opened] { run(&opened); });
    try {
        ready.get();
    } catch (...) {
        // run has already returned or is about to; the join is needed because destroying or
        // reassigning a joinable std::thread ends the program.
        thread_.join();
        throw;
    }
    storer_ = std::thread([this] { runStorer(); });
}

// The order matters: a store may be waiting for a job on the owner thread, and the end of that
// thread either serves the job or breaks its promise. Only then can the store thread finish its
// queue and be joined. A second call, as from the destructor, finds nothing joinable.
void BoardLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        storeStopping_ = true;
    }
    storeWake_.notify_all();
    if (storer_.joinable()) storer_.join();
}

std::string BoardLoop::boardName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boardName_;
}

LoopStatus BoardLoop::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

// Jobs run on the owner thread in the order posted. False means the job was refused and will not
// run; true is no promise that it runs, since a stop can still drop it from the queue.
bool BoardLoop::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once stopping, the loop may have served its last job: nothing would run this one.
        if (stopping_) return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_all();
    return true;
}

bool BoardLoop::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void BoardLoop::run(std::promise<void>* opened) {
    try {
        bench_ = std::make_unique<BoardBench>(readBenchSettings(setup_.settings), setup_.board);
        bench_->startCamera();
        std::lock_guard<std::mutex> lock(mutex_);
        boardName_ = bench_->name();
        position_ = bench_->position();
    } catch (...) {
        opened->set_exception(std::current_exception());
        return;
    }
    readFocus();
    opened->set_value();
    mark_.when = std::chrono::steady_clock::now();

    std::shared_ptr<RawFrame> spare;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        serveQueue(lock);
        if (stopping_) break;
        lock.unlock();
        grabOne(spare);
        lock.lock();
        if (!status_.grabError.empty())
            wake_.wait_for(lock, kRetryPause, [&] { return stopping_ || !queue_.empty(); });
    }
    // Requests still queued get no board: they are dropped with the loop,
    // and a store waiting on one sees its promise broken.
    queue_.clear();
    lock.unlock();
    frames_.close();
    bench_.reset();  // camera closed, board closed
}

void BoardLoop::serveQueue(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty() && !stopping_) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // Jobs run unlocked because several of them take mutex_ themselves, and it cannot be
        // locked twice by one thread. It also lets other threads post or read the status
        // meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}

// The pool grows only when each buffer is still held elsewhere. The returned copy raises the use
// count to 2, so the buffer is not handed out again until its other holders let go.
std::shared_ptr<RawFrame> BoardLoop::spareBuffer() {
    // A buffer only the pool holds is free: the slot, the picture thread and
    // a store hold the others.
    for (auto& b : pool_)
        if (b.use_count() == 1) return b;
    pool_.push_back(std::make_shared<RawFrame>());
    pool_.back()->bytes.resize(setup_.format.frameBytes());
    return pool_.back();
}

void BoardLoop::grabOne(std::shared_ptr<RawFrame>& spare) {
    if (!spare) spare = spareBuffer();
    const int size = static_cast<int>(spare->bytes.size());
    const bool got = bench_->grabOnce(spare->bytes.data(), size);
    const auto now = std::chrono::steady_clock::now();
    if (!got) {
        std::string why = hooks_.whyNoFrame(position_);
        std::lock_guard<std::mutex> lock(mutex_);
        ++status_.failedGrabs;
        status_.grabError = why.empty() ? "no frame came (the board library gave none)" : why;
        rate(now);
        return;
    }
    spare->counter = readCounter(spare->bytes.data(), spare->bytes.size(), setup_.counter);
    if (spare->counter) {
        CounterStep step = counter_.next(*spare->counter);
        steps_ += 1 + (step.restarted ? 0 : static_cast<long long>(step.missedBefore));
    } else {
        ++steps_;
    }
    spare->number = ++grabbed_;
    current_ = spare;
    spare.reset();
    frames_.put(current_, current_->number);

    std::lock_guard<std::mutex> lock(mutex_);
    status_.grabbed = grabbed_;
    status_.missed = counter_.missed();
    status_.repeated = counter_.repeated();
    status_.restarts = counter_.restarts();
    status_.counter = current_->counter;
    status_.grabError.clear();
    rate(now);
}

// Called with mutex_ held, as it writes status_. Rates are averaged over at least one second: 45
// frames grabbed and 15 missed in 1.5 s give a grab rate of 30 and a sensor rate of 40.
void BoardLoop::rate(std::chrono::steady_clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - mark_.when).count();
    if (seconds < 1.0) return;
    status_.grabRate = static_cast<double>(grabbed_ - mark_.grabbed) / seconds;
    status_.sensorRate = static_cast<double>(steps_ - mark_.steps) / seconds;
    mark_ = {now, grabbed_, steps_};
}

std::string BoardLoop::textOf(int result) const {
    if (result == 0) return "";
    if (result == CV_E_ARGUMENT) return "the library refused the call's arguments";
    const char* text = hooks_.errorText ? hooks_.errorText(result) : nullptr;
    return text ? text : "";
}

// done runs on the owner thread, so a slow callback delays the next grab. It is not called at all
// if the loop stops before the job is served.
void BoardLoop::readRegister(RegRequest r, std::function<void(RegReply)> done) {
    post([this, r, done = std::move(done)] {
        RegReply reply;
        reply.result = CV_ReadSensorReg(r.chip, r.address, &reply.value, r.mode, Board::kIndex);
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::writeRegister(RegRequest r, bool readBack, std::function<void(RegReply)> done) {
    post([this, r, readBack, done = std::move(done)] {
        RegReply reply;
        reply.result = CV_WriteSensorReg(r.chip, r.address, r.value, r.mode, Board::kIndex);
        if (reply.result == 0 && readBack) {
            reply.result = CV_ReadSensorReg(r.chip, r.address, &reply.value, r.mode, Board::kIndex);
            // The comparison counts only when the read itself succeeded. Writing 300 and reading
            // back 44 sets the flag but leaves result at 0, and followWrite then gets 44, the
            // value the register reported.
            reply.readBackDiffers = reply.result == 0 && reply.value != r.value;
        }
        if (reply.result == 0) followWrite(r, readBack ? reply.value : r.value);
        reply.text = textOf(reply.result);
        done(reply);
    });
}

// A register of the exposure or gain list written on its own moves that control.
void BoardLoop::followWrite(const RegRequest& r, int value) {
    if (r.chip != setup_.slave || r.mode != setup_.mode) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto address = static_cast<unsigned>(r.address);
    const auto v = static_cast<unsigned>(value);
    if (auto e = setup_.exposure.afterWrite(status_.exposure, address, v)) status_.exposure = *e;
    if (auto g = setup_.gain.afterWrite(status_.gain, address, v)) status_.gain = *g;
    if (auto f = setup_.focus.afterWrite(status_.focus, address, v)) status_.focus = *f;
}

// The focus code the sensor holds, so the slider starts where the lens is;
// a register that cannot be read counts as 0.
void BoardLoop::readFocus() {
    std::uint32_t code = 0;
    for (const auto& p : setup_.focus.list()) {
        int value = 0;
        if (CV_ReadSensorReg(setup_.slave, static_cast<int>(p.address), &value, setup_.mode, Board::kIndex) != 0) value = 0;
        code = setup_.focus.afterWrite(code, p.address, static_cast<unsigned>(value)).value_or(code);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_.focus = code;
}

const ListControl& BoardLoop::listOf(Control which) const {
    switch (which) {
        case Control::Exposure: return setup_.exposure;
        case Control::Gain: return setup_.gain;
        case Control::Focus: break;
    }
    return setup_.focus;
}

void BoardLoop::readCurrents(std::function<void(CurrentReply)> done) {
    post([this, done = std::move(done)] {
        CurrentReply reply;
        reply.result = bench_->currents(reply.microamps, reply.millivolts, reply.total);
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::setControl(Control which, std::uint32_t value, std::function<void(ControlReply)> done) {
    post([this, which, value, done = std::move(done)] {
        const ListControl& control = listOf(which);
        ControlReply reply;
        const ListWrite w = bench_->write(control.registers(), value, TooLarge::Clamp);
        reply.value = static_cast<std::uint32_t>(w.value);
        reply.result = w.result;
        reply.failedAddress = w.failedAddress;
        if (reply.result == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            (which == Control::Exposure ? status_.exposure : which == Control::Gain ? status_.gain : status_.focus) =
                reply.value;
        }
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::storeFrame(std::function<void(StoreReply)> done) {
    // This must not run on the owner thread: the store waits for a job served there and would wait
    // for itself.
    postStore([this, done = std::move(done)] { storeSeries(done); });
}

// Each store is a capture of one frame, as `capture -n 1` makes it: the
// frame, its PNG and its manifest, with the capture's private names and
// checks. Only the save step differs: it writes the frame in hand.
void BoardLoop::storeSeries(const std::function<void(StoreReply)>& done) {
    // Runs on the store thread, the only user of nextStore_. With 7 the prefix ends in "0007_"; if
    // a manifest or frame of that name exists, 8 is tried.
    StoreReply reply;
    std::string prefix;
    for (;; ++nextStore_) {  // the first prefix no earlier store used
        char number[16];
        std::snprintf(number, sizeof number, "%04lld_", nextStore_);
        prefix = setup_.storePrefix + number;
        if (files::regularSize(manifestPath(prefix)) < 0 && files::regularSize(frameName(prefix, 0)) < 0) break;
    }
    ++nextStore_;
    CaptureRequest request;
    request.prefix = prefix;
    request.count = 1;
    request.format = setup_.format;
    request.counter = setup_.counter;
    request.derived = {pngPreview()};
    request.workers = 1;
    request.info = {setup_.settings, boardName(), {}};
    request.save = [this, &reply](const std::string& tempPrefix) { return saveFrameInHand(tempPrefix, reply.counter); };
    request.stopRequests = [this] { return stopping() ? 1 : 0; };
    try {
        // No grab counts: the board's grabs go on meanwhile and are no part of this frame.
        CaptureResult r = captureSeries(request, SimHooks{}, nullptr);
        if (r.stored == 1) {
            reply.raw = frameName(prefix, 0);
            if (r.derivedWritten == 1) reply.png = reply.raw.substr(0, reply.raw.size() - 4) + ".png";
            else reply.error = r.derivedError.empty() ? "no PNG written" : r.derivedError;
            reply.manifest = r.manifest;
            if (r.manifest.empty()) reply.error += (reply.error.empty() ? "" : "; ") + r.manifestError;
        } else if (stopping()) {
            reply.error = "the view stopped before the frame was stored";
        } else if (r.ending == Ending::NeverCame) {
            reply.error = "no frame grabbed yet";
        } else {
            reply.error = r.reason;
        }
    } catch (const std::exception& e) {
        reply.error = e.what();
    }
    // A stored frame whose PNG or manifest failed has raw set but ok false, with the reason in
    // error.
    reply.ok = !reply.raw.empty() && reply.error.empty();
    done(reply);
}

// On the store thread: the owner thread writes the frame in hand with the
// library's raw file writer, as SaveImage would have written a grab.
int BoardLoop::saveFrameInHand(const std::string& tempPrefix, std::optional<std::uint64_t>& counter) {
    // Only the job holds the promise: a job dropped unserved breaks it.
    auto result = std::make_shared<std::promise<int>>();
    auto saved = result->get_future();
    // The job writes to counter by reference, which holds because this function waits until the
    // job has run or been dropped. The promise is shared because std::function needs a copyable
    // callable.
    const bool posted = post([this, tempPrefix, result = std::move(result), &counter] {
        if (!current_) return result->set_value(-1);
        counter = current_->counter;
        std::string name = frameName(tempPrefix, 0);
        result->set_value(CV_SaveRawFile(name.c_str(), current_->bytes.data(),
                                         static_cast<unsigned>(setup_.format.width) * 2u,
                                         static_cast<unsigned>(setup_.format.height)));
    });
    if (!posted) return -1;
    try {
        return saved.get();
    } catch (const std::future_error&) {
        return -1;  // the loop stopped before it came to it
    }
}

void BoardLoop::postStore(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        storeQueue_.push_back(std::move(job));
    }
    storeWake_.notify_all();
}

void BoardLoop::runStorer() {
    std::unique_lock<std::mutex> lock(storeMutex_);
    for (;;) {
        // A stop does not discard queued stores: the thread leaves only when the queue is empty.
        // Stores reached after the owner thread has ended finish quickly, as post refuses their
        // job.
        storeWake_.wait(lock, [&] { return storeStopping_ || !storeQueue_.empty(); });
        if (storeQueue_.empty()) return;  // stopping, nothing left to finish
        auto job = std::move(storeQueue_.front());
        storeQueue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace zorvcap::view
