#include "series/capture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "base/text.h"
#include "capture/frame_name.h"
#include "formats/png_write.h"
#include "os/files.h"
#include "os/threads.h"
#include "series/manifest.h"
#include "series/series_output.h"

namespace zorvcap {

namespace {

// A writer's message names the file it wrote, the private one: the user
// knows the file by the name it was to get.
std::string namingFinal(std::string why, const std::string& temp, const std::string& final) {
    for (const std::string& name : {temp, printable(temp, 300)})
        for (auto at = why.find(name); !name.empty() && at != std::string::npos; at = why.find(name, at + final.size()))
            why.replace(at, name.size(), final);
    return why;
}

constexpr int kMostWorkers = 4;  // each holds a frame and its picture

std::string utcNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
              1000;
    return files::utcText(t, static_cast<int>(ms));
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string derivedPath(const std::string& prefix, long long n, const DerivedFile& d) {
    std::string raw = frameName(prefix, n);
    return raw.substr(0, raw.size() - 4) + d.suffix;
}

// Worker threads that make the derived files of stored frames, fed through
// a bounded queue of frame numbers.
class DerivedWork {
public:
    DerivedWork(const CaptureRequest& request, SeriesOutput& output, std::size_t capacity)
        : request_(request), output_(output), capacity_(capacity), writtenOf_(request.derived.size(), 0) {}
    ~DerivedWork() { stop(); }

    void grow(int workers) {
        while (static_cast<int>(threads_.size()) < workers) threads_.emplace_back([this] { run(); });
    }

    bool offer(long long n) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.size() >= capacity_) return false;
        jobs_.push_back(n);
        wake_.notify_one();
        return true;
    }

    // Waits for room; false when `abandon` said so first.
    bool put(long long n, const std::function<bool()>& abandon) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (jobs_.size() >= capacity_) {
            if (abandon()) return false;
            room_.wait_for(lock, std::chrono::milliseconds(20));
        }
        jobs_.push_back(n);
        wake_.notify_one();
        return true;
    }

    // Finishes the queue unless `abandon` says so; then jobs not started are
    // left out. Joins the workers.
    void finish(const std::function<bool()>& abandon) {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        wake_.notify_all();
        while (!jobs_.empty() || busy_ > 0) {
            if (abandon()) {
                leftOut_ += static_cast<long long>(jobs_.size());
                jobs_.clear();
            }
            room_.wait_for(lock, std::chrono::milliseconds(20));
        }
        lock.unlock();
        stop();
    }

    void leaveOut(long long frames) { leftOut_ += frames; }

    long long written() const { return written_; }
    std::vector<long long> writtenOf() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writtenOf_;
    }
    long long failed() const { return failed_; }
    long long leftOut() const { return leftOut_ * static_cast<long long>(request_.derived.size()); }
    std::string firstError() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstError_;
    }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            jobs_.clear();
            wake_.notify_all();
        }
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    void run() {
        yieldToTheGrab();
        std::vector<std::uint8_t> samples;
        for (;;) {
            long long n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                n = jobs_.front();
                jobs_.pop_front();
                ++busy_;
                room_.notify_all();
            }
            make(n, samples);
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            room_.notify_all();
        }
    }

    void make(long long n, std::vector<std::uint8_t>& samples) {
        const std::string raw = frameName(request_.prefix, n);
        if (!files::readExactly(raw, request_.format.frameBytes(), samples)) {
            fail(request_.derived.size(), raw + " could not be read back");
            return;
        }
        for (std::size_t i = 0; i < request_.derived.size(); ++i) {
            const DerivedFile& d = request_.derived[i];
            const std::string temp = output_.privatePath("d" + std::to_string(n) + d.suffix);
            const std::string final = derivedPath(request_.prefix, n, d);
            try {
                d.write(samples.data(), request_.format, raw, temp);
                if (!files::replace(temp, final)) throw Error(kFile, final + ": " + files::errnoText(errno));
                written_ += 1;
                std::lock_guard<std::mutex> lock(mutex_);
                ++writtenOf_[i];
            } catch (const std::exception& e) {
                files::remove(temp);
                fail(1, namingFinal(e.what(), temp, final));
            }
        }
    }

    void fail(std::size_t files, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ += static_cast<long long>(files);
        if (firstError_.empty()) firstError_ = why;
    }

    const CaptureRequest& request_;
    SeriesOutput& output_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<long long> jobs_;
    std::vector<std::thread> threads_;
    int busy_ = 0;
    bool closed_ = false;
    std::atomic<long long> written_{0}, failed_{0}, leftOut_{0};
    std::string firstError_;
    std::vector<long long> writtenOf_;  // under mutex_
};

// Frames whose derived files wait for the end of the series, as runs.
class Deferred {
public:
    void add(long long n) {
        if (!runs_.empty() && runs_.back().second == n) ++runs_.back().second;
        else runs_.emplace_back(n, n + 1);
        ++count_;
    }
    long long count() const { return count_; }
    const std::vector<std::pair<long long, long long>>& runs() const { return runs_; }

private:
    std::vector<std::pair<long long, long long>> runs_;  // [first, last + 1)
    long long count_ = 0;
};

}  // namespace

// The library's own format, so a renamed frame has the name the series gives it.
std::string frameName(const std::string& prefix, long long n) {
    int length = zorv::capture::formatFrameName(nullptr, 0, prefix.c_str(), n);
    std::vector<char> name(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    zorv::capture::formatFrameName(name.data(), name.size(), prefix.c_str(), n);
    return std::string(name.data(), name.size() - 1);
}

SaveStep librarySave(int device) {
    return [device](const std::string& tempPrefix) {
        std::string prefix = tempPrefix;  // the library takes a char*
        return CV_SaveImage(prefix.data(), 1, device);
    };
}

CaptureResult captureSeries(const CaptureRequest& request, const SimHooks& hooks, const FrameObserver& onFrame) {
    SeriesOutput output(request.prefix, request.format.frameBytes());
    return captureSeries(request, output, hooks, onFrame);
}

namespace {

// One series from the first grab to the manifest: frames stored in order,
// their derived files handed to the workers, the manifest kept up to date.
class SeriesRun {
public:
    SeriesRun(const CaptureRequest& request, SeriesOutput& output, const SimHooks& hooks)
        : request_(request), output_(output), hooks_(hooks),
          save_(request.save ? request.save : librarySave(0)), inHand_(output.frameInHand()),
          frameBytes_(static_cast<long long>(request.format.frameBytes())), cores_(usableCores()),
          workers_(request.workers > 0 ? request.workers : std::clamp(cores_ - 1, 1, kMostWorkers)),
          manifest_(output, request), counter_(request.counter.bits()),
          work_(request, output, static_cast<std::size_t>(2 * workers_)) {
        if (hooks.counts()) result_.failedAttempts = 0;
        if (!request.derived.empty()) work_.grow(workers_);
    }

    CaptureResult run(const FrameObserver& onFrame) {
        for (long long n = 0; request_.untilStopped || n < request_.count; ++n) {
            if (stops() > 0) {
                result_.ending = Ending::Stopped;
                break;
            }
            FrameRecord f;
            if (!grab(n, f) || !store(f)) break;
            if (onFrame) onFrame(f, result_);
        }
        if (!request_.derived.empty()) finishDerived();
        result_.seconds = since(start_);
        if (result_.stored > 0) writeManifest();
        return result_;
    }

private:
    int stops() const { return request_.stopRequests ? request_.stopRequests() : 0; }

    void notStored(long long n, const std::string& why) {
        files::remove(inHand_);
        result_.ending = Ending::NotStored;
        result_.reason = "frame " + std::to_string(n) + " could not be stored in full: " + why;
    }

    // Frame `n` saved in full as the frame in hand; false ends the series.
    bool grab(long long n, FrameRecord& f) {
        f.number = n;
        f.file = frameName(request_.prefix, n);
        const long before = hooks_.grabAttempts();
        const auto start = std::chrono::steady_clock::now();
        const int saved = save_(output_.tempPrefix());
        f.seconds = since(start);
        if (before >= 0) f.attempts = hooks_.grabAttempts() - before;

        if (saved != 1 && saved != 0) {
            // No frame within the retry budget: the library wrote nothing.
            files::remove(inHand_);
            result_.ending = Ending::NeverCame;
            result_.neverCameAttempts = f.attempts;
            if (result_.failedAttempts >= 0) result_.failedAttempts += f.attempts;
            return false;
        }
        if (result_.failedAttempts >= 0 && f.attempts > 0) result_.failedAttempts += f.attempts - 1;

        const long long size = files::regularSize(inHand_);
        if (saved != 1 || size != frameBytes_) {
            files::remove(inHand_);  // room for the probe
            std::string why = output_.whyNoRoom(static_cast<std::uint64_t>(frameBytes_));
            notStored(n, why.empty() ? "the library wrote " + std::to_string(std::max(0LL, size)) + " of " +
                                           std::to_string(frameBytes_) + " bytes"
                                     : why);
            return false;
        }
        f.size = static_cast<std::uint64_t>(size);
        if (request_.counter.present) countFrame(f);
        return true;
    }

    void countFrame(FrameRecord& f) {
        auto head = files::readHead(inHand_, request_.counter.bytesNeeded());
        f.counter = readCounter(head.data(), head.size(), request_.counter);
        if (!f.counter) return;
        CounterStep step = counter_.next(*f.counter);
        f.missedBefore = step.missedBefore;
        f.repeated = step.repeated;
        result_.counted = true;
        result_.missed = counter_.missed();
        result_.repeated = counter_.repeated();
        result_.restarts = counter_.restarts();
    }

    // The frame in hand under its final name, listed; false ends the series.
    bool store(FrameRecord& f) {
        const long long n = f.number;
        if (!earlierReplaced_) {
            // This frame overwrites an earlier run's: its manifest must stop
            // claiming that run's frames first.
            std::string why = manifest_.markReplaced();
            if (!why.empty() && files::regularSize(manifestPath(request_.prefix)) >= 0 &&
                !files::remove(manifestPath(request_.prefix))) {
                notStored(n, "the earlier manifest cannot be replaced: " + why);
                return false;
            }
            earlierReplaced_ = true;
        }
        for (const auto& d : request_.derived) files::remove(derivedPath(request_.prefix, n, d));
        f.time = utcNow();
        std::string why = manifest_.add(f);
        if (!why.empty()) {
            notStored(n, "its manifest entry: " + why);
            return false;
        }
        if (!files::replace(inHand_, f.file)) {
            int e = errno;
            manifest_.dropLast();
            notStored(n, f.file + ": " + files::errnoText(e));
            return false;
        }
        output_.keep();
        result_.stored = n + 1;
        result_.framesSeconds = since(start_);
        if (!request_.derived.empty() && !work_.offer(n)) deferred_.add(n);
        result_.derivedQueued = deferred_.count();
        result_.seconds = since(start_);
        return true;
    }

    void finishDerived() {
        // A stop ends the waiting derived files too; one more drops the queue.
        // After the last frame of a series that was not stopped, any stop
        // request is the first: it stops the series as one before would have.
        const bool ran = result_.ending == Ending::Done;
        const int stopsAtEnd = ran ? 0 : stops();
        const auto stopped = [&] { return stops() > stopsAtEnd; };
        const auto abandon = [&] { return stops() > stopsAtEnd + (ran ? 1 : 0); };
        const auto stopsWaiting = [&] { return ran ? stopped() : abandon(); };
        if (ran || result_.ending == Ending::NeverCame) {
            work_.grow(std::min(cores_, kMostWorkers));  // the grab's core is free now
            long long left = deferred_.count();
            for (const auto& run : deferred_.runs())
                for (long long n = run.first; n < run.second && left > 0; ++n, --left)
                    if (stopsWaiting() || !work_.put(n, stopsWaiting)) {
                        work_.leaveOut(left);
                        left = 0;
                    }
        } else {
            work_.leaveOut(deferred_.count());
        }
        work_.finish(abandon);
        if (ran && stopped()) result_.ending = Ending::Stopped;
        result_.derivedWritten = work_.written();
        result_.derivedWrittenOf = work_.writtenOf();
        result_.derivedFailed = work_.failed();
        result_.derivedLeftOut = work_.leftOut();
        result_.derivedError = work_.firstError();
        result_.derivedQueued = 0;
    }

    void writeManifest() {
        std::string why = manifest_.finish(result_, [&](long long n, const DerivedFile& d) {
            std::string path = derivedPath(request_.prefix, n, d);
            return files::regularSize(path) >= 0 ? path : std::string();
        });
        if (why.empty()) result_.manifest = manifestPath(request_.prefix);
        else result_.manifestError = why;
    }

    const CaptureRequest& request_;
    SeriesOutput& output_;
    const SimHooks& hooks_;
    CaptureResult result_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const SaveStep save_;
    const std::string inHand_;
    const long long frameBytes_;
    const int cores_;
    const int workers_;
    ManifestWriter manifest_;
    FrameCounter counter_;
    DerivedWork work_;
    Deferred deferred_;
    bool earlierReplaced_ = false;
};

}  // namespace

CaptureResult captureSeries(const CaptureRequest& request, SeriesOutput& output, const SimHooks& hooks,
                            const FrameObserver& onFrame) {
    return SeriesRun(request, output, hooks).run(onFrame);
}

}  // namespace zorvcap
