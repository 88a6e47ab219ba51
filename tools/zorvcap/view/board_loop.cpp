#include "board_loop.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "ZorvDLL.h"
#include "board.h"
#include "errors.h"
#include "manifest.h"

namespace zorvcap::view {

namespace {

// After a grab that gave nothing, the next try waits this long (or less,
// when a request comes in), so a board that delivers nothing is not spun on.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

std::string utcStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03dZ", date, ms);
    return text;
}

}  // namespace

BoardLoop::BoardLoop(ViewSetup setup, FrameSlot& frames)
    : setup_(std::move(setup)), frames_(frames), hooks_(findSimHooks()), counter_(setup_.counter.bits()) {}

BoardLoop::~BoardLoop() { stop(); }

void BoardLoop::start() {
    std::promise<void> opened;
    auto ready = opened.get_future();
    thread_ = std::thread([this, &opened] { run(&opened); });
    try {
        ready.get();
    } catch (...) {
        thread_.join();
        throw;
    }
    storer_ = std::thread([this] { runStorer(); });
}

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

void BoardLoop::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void BoardLoop::run(std::promise<void>* opened) {
    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(setup_.settings, setup_.board);
        board->startCamera();
        std::lock_guard<std::mutex> lock(mutex_);
        boardName_ = board->name();
        position_ = board->position();
    } catch (...) {
        opened->set_exception(std::current_exception());
        return;
    }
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
    // Requests still queued get no board: they are dropped with the loop.
    queue_.clear();
    lock.unlock();
    frames_.close();
    board.reset();  // camera closed, board closed
}

void BoardLoop::serveQueue(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty() && !stopping_) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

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
    int got = CV_GrabFrame(spare->bytes.data(), size, Board::kIndex);
    const auto now = std::chrono::steady_clock::now();
    if (got != 1) {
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
            reply.readBackDiffers = reply.result == 0 && reply.value != r.value;
        }
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::readCurrents(std::function<void(CurrentReply)> done) {
    post([this, done = std::move(done)] {
        CurrentReply reply;
        reply.result = CV_GetCurrent(reply.microamps, reply.millivolts, &reply.total, 5, Board::kIndex);
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::setControl(Control which, std::uint32_t value, std::function<void(ControlReply)> done) {
    post([this, which, value, done = std::move(done)] {
        const ListControl& control = which == Control::Exposure ? setup_.exposure : setup_.gain;
        ControlReply reply;
        reply.value = value > control.maximum() ? control.maximum() : value;
        for (const auto& w : control.writes(value)) {
            reply.result = CV_WriteSensorReg(setup_.slave, static_cast<int>(w.address),
                                             static_cast<int>(w.value), setup_.mode, Board::kIndex);
            if (reply.result != 0) {
                reply.failedAddress = w.address;
                break;
            }
        }
        reply.text = textOf(reply.result);
        done(reply);
    });
}

void BoardLoop::storeFrame(std::function<void(StoreReply)> done) {
    post([this, done = std::move(done)] { storeCurrent(done); });
}

void BoardLoop::storeCurrent(const std::function<void(StoreReply)>& done) {
    StoreReply reply;
    if (!current_) {
        reply.error = "no frame grabbed yet";
        done(reply);
        return;
    }
    std::shared_ptr<RawFrame> frame = current_;
    reply.counter = frame->counter;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(setup_.storePrefix).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    // The first name not taken, so an earlier run's frames stay.
    std::string name;
    for (;; ++nextStore_) {
        name = frameName(setup_.storePrefix, nextStore_);
        if (!fs::exists(fs::symlink_status(name, ec))) break;
    }
    const long long number = nextStore_++;
    const auto start = std::chrono::steady_clock::now();
    int saved = CV_SaveRawFile(name.c_str(), frame->bytes.data(),
                               static_cast<unsigned>(setup_.format.width) * 2u,
                               static_cast<unsigned>(setup_.format.height));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (saved != 1) {
        reply.error = "the library could not write " + name;
        done(reply);
        return;
    }
    reply.raw = name;
    FrameRecord record;
    record.number = number;
    record.file = name;
    record.size = frame->bytes.size();
    record.stored = true;
    record.onDisk = true;
    record.attempts = 1;   // the one grab that delivered it
    record.seconds = seconds;
    record.time = utcStamp();
    // The PNG and the manifest take longer than a frame period: not here.
    postStore([this, record, reply, done]() mutable {
        std::string png = record.file.substr(0, record.file.size() - 4) + ".png";
        try {
            previewFile(record.file, setup_.format, png);
            record.preview = png;
            reply.png = png;
        } catch (const Error& e) {
            reply.error = e.what();
        }
        stored_.push_back(record);
        CaptureResult all;
        all.frames = stored_;
        all.failedAttempts = -1;
        for (const auto& f : stored_) all.seconds += f.seconds;
        reply.manifest = manifestPath(setup_.storePrefix);
        try {
            writeManifest(reply.manifest, SeriesInfo{setup_.settings, boardName(), setup_.format}, all);
        } catch (const Error& e) {
            if (!reply.error.empty()) reply.error += "; ";
            reply.error += e.what();
        }
        reply.ok = reply.error.empty();
        done(reply);
    });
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
