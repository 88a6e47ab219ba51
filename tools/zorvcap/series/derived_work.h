// The derived files of a series in the making: worker threads fed through
// a bounded queue of frame numbers, and the frames left for after the last
// grab. Private to the series module.
#ifndef ZORVCAP_SERIES_DERIVED_WORK_H
#define ZORVCAP_SERIES_DERIVED_WORK_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "os/files.h"
#include "os/threads.h"
#include "series/capture.h"
#include "series/output_names.h"
#include "series/series_output.h"

namespace zorvcap {

// Worker threads that make the derived files of stored frames, fed through
// a bounded queue of frame numbers.
// Threads: every public call comes from the thread that runs the series
// (the grab loop); the workers only run run() and make(). They share the
// queue, busy_, writtenOf_ and firstError_ under mutex_ and the counts as
// atomics; the request and the output are only read while they run.
// finish() and the destructor join them.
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
            const std::string final = derivedName(request_.prefix, n, d.suffix);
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

    // A writer's message names the file it wrote, the private one: the user
    // knows the file by the name it was to get.
    static std::string namingFinal(std::string why, const std::string& temp, const std::string& final) {
        for (const std::string& name : {temp, printable(temp, 300)})
            for (auto at = why.find(name); !name.empty() && at != std::string::npos;
                 at = why.find(name, at + final.size()))
                why.replace(at, name.size(), final);
        return why;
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

}  // namespace zorvcap

#endif
