#include "moduletest/live_frames.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "formats/png_write.h"
#include "os/staged_file.h"

namespace zorvcap::moduletest {

using zorv::measure::Cfa;

namespace {

// Offsets of R, G and B in a 2x2 cell (the second G beside the first).
struct Cell {
    int r, g1, g2, b;
};

Cell cellOf(Cfa cfa) {
    switch (cfa) {
        case Cfa::GRBG: return {1, 0, 3, 2};
        case Cfa::GBRG: return {2, 0, 3, 1};
        case Cfa::BGGR: return {3, 1, 2, 0};
        default: return {0, 1, 2, 3};
    }
}

}  // namespace

Picture thumbnail(const std::vector<std::uint16_t>& frame, const FrameFormat& f, int width) {
    Picture p;
    const bool mono = f.cfa == Cfa::Mono;
    const int cellW = mono ? f.width : f.width / 2, cellH = mono ? f.height : f.height / 2;
    if (cellW <= 0 || cellH <= 0 || frame.size() < static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height))
        return p;
    const int step = std::max(1, (cellW + width - 1) / width);
    p.width = cellW / step;
    p.height = cellH / step;
    p.channels = mono ? 1 : 3;
    std::vector<unsigned> samples(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) *
                                  static_cast<std::size_t>(p.channels));
    const Cell c = cellOf(f.cfa);
    const auto at = [&](int x, int y, int offset) {
        const std::size_t row = static_cast<std::size_t>(y + offset / 2), col = static_cast<std::size_t>(x + offset % 2);
        return static_cast<unsigned>(frame[row * static_cast<std::size_t>(f.width) + col]);
    };
    unsigned brightest = 1;
    std::size_t k = 0;
    for (int ty = 0; ty < p.height; ++ty)
        for (int tx = 0; tx < p.width; ++tx) {
            if (mono) {
                samples[k] = at(tx * step, ty * step, 0);
                brightest = std::max(brightest, samples[k++]);
                continue;
            }
            const int x = 2 * tx * step, y = 2 * ty * step;
            const unsigned rgb[3] = {at(x, y, c.r), (at(x, y, c.g1) + at(x, y, c.g2)) / 2, at(x, y, c.b)};
            for (unsigned v : rgb) {
                samples[k++] = v;
                brightest = std::max(brightest, v);
            }
        }
    p.pixels.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>(std::min<unsigned>(255, samples[i] * 255 / brightest));
    return p;
}

std::string liveFramePath(const std::string& outDir, int slot) {
    return (std::filesystem::path(outDir) / (".slot" + std::to_string(slot) + "-live.png")).string();
}

LiveFrames::LiveFrames(std::string path, std::chrono::milliseconds interval, std::function<void(long long)> told)
    : path_(std::move(path)), interval_(interval), told_(std::move(told)) {}

bool LiveFrames::due() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !any_ || std::chrono::steady_clock::now() - last_ >= interval_;
}

std::chrono::steady_clock::time_point LiveFrames::lastPublished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return any_ ? last_ : std::chrono::steady_clock::time_point{};
}

int LiveFrames::published() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

void LiveFrames::offer(const std::vector<std::uint16_t>& frame, const FrameFormat& format) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (any_ && now - last_ < interval_) return;
    any_ = true;
    last_ = now;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    try {
        const Picture p = thumbnail(frame, format);
        if (p.pixels.empty()) return;
        const std::vector<std::uint8_t> png = pngBytes(p.pixels.data(), p.width, p.height, p.channels);
        StagedFile file(path_);
        file.write(png.data(), png.size());
        file.commit();
    } catch (const std::exception&) {
        return;  // only a picture: the run goes on
    }
    ++published_;
    if (told_) told_(ms);
}

namespace {

class PublishingBench : public Bench {
    using Clock = std::chrono::steady_clock;

    // The board is the run's: the picture's grabs wait for its calls, and
    // a call that comes during one waits for that grab alone.
    template <typename F>
    auto call(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        struct Mark {
            Clock::time_point& at;
            ~Mark() { at = Clock::now(); }
        } mark{lastCall_};
        return f();
    }

public:
    PublishingBench(std::unique_ptr<Bench> inner, std::shared_ptr<LiveFrames> live, std::chrono::milliseconds quiet,
                    std::chrono::milliseconds spacing)
        : inner_(std::move(inner)), live_(std::move(live)), quiet_(quiet), spacing_(std::max(spacing, live_->interval())) {
        if (quiet_.count() > 0) idle_ = std::thread([this] { grabWhileIdle(); });
    }
    ~PublishingBench() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (idle_.joinable()) idle_.join();
    }
    void powerOn() override {
        call([&] { inner_->powerOn(); });
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = true;
    }
    void powerOff() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
        inner_->powerOff();
    }
    std::array<int, 5> railCurrentsUa() override { return call([&] { return inner_->railCurrentsUa(); }); }
    unsigned readRegister(unsigned address) override { return call([&] { return inner_->readRegister(address); }); }
    void writeRegister(unsigned address, unsigned value) override {
        call([&] { inner_->writeRegister(address, value); });
    }
    void writeExposure(unsigned lines) override { call([&] { inner_->writeExposure(lines); }); }
    void writeGain(unsigned code) override { call([&] { inner_->writeGain(code); }); }
    void writeFocus(const std::vector<unsigned>& registers, unsigned code) override {
        call([&] { inner_->writeFocus(registers, code); });
    }
    void setLight(const Light& light) override { call([&] { inner_->setLight(light); }); }
    std::optional<double> exposureSeconds() override { return call([&] { return inner_->exposureSeconds(); }); }
    FrameFormat format() const override { return inner_->format(); }
    std::vector<std::uint16_t> grab() override {
        std::vector<std::uint16_t> frame = call([&] { return inner_->grab(); });
        live_->offer(frame, inner_->format());
        return frame;
    }
    std::string name() const override { return inner_->name(); }
    std::vector<std::uint8_t> readOtp() override { return call([&] { return inner_->readOtp(); }); }
    void programOtpPage(int page, const std::uint8_t* data) override {
        call([&] { inner_->programOtpPage(page, data); });
    }

private:
    // Wakes when the board will have been left alone for `quiet_` and the
    // last picture is `spacing_` old, whichever is later: a picture grabbed
    // as soon as it may be, with no polling delay on top.
    void grabWhileIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            const auto now = Clock::now();
            const auto wanted = std::max(lastCall_ + quiet_, live_->lastPublished() + spacing_);
            // A call or a picture since may move it later: look again by then.
            wake_.wait_until(lock, std::min(std::max(wanted, now + std::chrono::milliseconds(1)), now + quiet_));
            if (ending_ || !streaming_ || failed_ || Clock::now() - lastCall_ < quiet_ ||
                Clock::now() - live_->lastPublished() < spacing_)
                continue;
            std::vector<std::uint16_t> frame;
            try {
                frame = inner_->grab();
            } catch (const std::exception&) {
                failed_ = true;
                continue;
            }
            const FrameFormat format = inner_->format();
            lock.unlock();
            live_->offer(frame, format);
            lock.lock();
        }
    }

    std::unique_ptr<Bench> inner_;
    std::shared_ptr<LiveFrames> live_;
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds spacing_;  // between a picture and a grab for the next
    std::mutex mutex_;  // every call of inner_, and what follows
    std::condition_variable wake_;
    Clock::time_point lastCall_ = Clock::now();
    bool streaming_ = false;  // powered on and not since off
    bool failed_ = false;
    bool ending_ = false;
    std::thread idle_;
};

}  // namespace

std::unique_ptr<Bench> publishingFrames(std::unique_ptr<Bench> inner, std::shared_ptr<LiveFrames> live,
                                        std::chrono::milliseconds quiet, std::chrono::milliseconds spacing) {
    return std::make_unique<PublishingBench>(std::move(inner), std::move(live), quiet, spacing);
}

}  // namespace zorvcap::moduletest
