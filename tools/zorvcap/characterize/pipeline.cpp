/*
 * Moves frames from the grabbing thread to a worker through a queue of jobs and a ring of reusable
 * buffers. The caller takes a buffer with buffer(), fills it and passes it to reduce(); the worker
 * folds it into the target, stores it if asked and frees it. finishStack() queues a marker behind
 * the stack's frames, and the worker then starts a finisher thread. One mutex guards queue, free
 * list and failure, and one condition variable signals their changes. The caller must use finish()
 * before reading results.
 */
#include "pipeline.h"

#include <utility>

#include "stack_files.h"

namespace zorvcap {

using zorv::measure::FrameView;

Pipeline::Pipeline(zorv::measure::emva::Characterization& target, StackWriter* stack, int ringFrames)
    : target_(target), stack_(stack) {
    const std::size_t samples = static_cast<std::size_t>(target.width()) * static_cast<std::size_t>(target.height());
    // A pair holds two buffers at once, so with fewer than two the grabbing thread would wait for
    // ever.
    ring_.resize(static_cast<std::size_t>(ringFrames < 2 ? 2 : ringFrames));
    for (auto& frame : ring_) {
        frame.resize(samples);
        free_.push_back(frame.data());
    }
    // Started last, when the buffers and the free list it uses are ready.
    worker_ = std::thread([this] { work(); });
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // The worker empties the queue before it returns. It is joined first because it is the thread
    // that starts finishers.
    worker_.join();
    if (finisher_.joinable()) finisher_.join();
}

void Pipeline::joinFinisher() {
    if (!finisher_.joinable()) return;
    finisher_.join();
    // Read without the mutex, which is sound because the finisher that writes it has ended. The
    // exchange clears it, so it is thrown once.
    if (finisherFailure_) std::rethrow_exception(std::exchange(finisherFailure_, nullptr));
}

void Pipeline::finishStack(Series stack, const zorv::measure::emva::Options& options) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rethrow();
        finishOptions_ = options;
        // Null buffers mark the end of a stack. The queue is first in, first out, so the stack's
        // frames are reduced before it.
        jobs_.push_back({stack, 0, 0, nullptr, nullptr});
    }
    changed_.notify_all();
}

void Pipeline::rethrow() {
    if (failure_) std::rethrow_exception(failure_);
}

std::uint16_t* Pipeline::buffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure ends the wait too. It stays set, so each later call that checks it throws again.
    changed_.wait(lock, [this] { return !free_.empty() || failure_; });
    rethrow();
    std::uint16_t* b = free_.back();
    free_.pop_back();
    return b;
}

void Pipeline::reduce(Series series, double exposureNs, double photons, std::uint16_t* a, std::uint16_t* b) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rethrow();
        jobs_.push_back({series, exposureNs, photons, a, b});
    }
    changed_.notify_all();
}

void Pipeline::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A job leaves the queue before it is run, so an empty queue alone does not mean the work is
    // done.
    changed_.wait(lock, [this] { return (jobs_.empty() && busy_ == 0) || failure_; });
    rethrow();
    joinFinisher();  // the worker is idle: no other thread joins it now
}

void Pipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || closing_; });
        if (jobs_.empty()) return;
        const Job job = jobs_.front();
        jobs_.pop_front();
        ++busy_;
        // Unlocked while reducing, so the grabbing thread can go on taking buffers and queueing
        // jobs.
        lock.unlock();
        std::exception_ptr failed;
        try {
            run(job);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        --busy_;
        // The first failure is kept. The buffers go back even then, so the ring does not shrink.
        if (failed && !failure_) failure_ = failed;
        if (job.a) free_.push_back(job.a);
        if (job.b) free_.push_back(job.b);
        changed_.notify_all();
    }
}

void Pipeline::run(const Job& job) {
    const bool spatial = job.series == Series::SpatialBright || job.series == Series::SpatialDark;
    // A stack's frames and a finishing both use the stacks: one at a time.
    if (spatial) joinFinisher();
    if (!job.a) {
        const bool dark = job.series == Series::SpatialDark;
        const zorv::measure::emva::Options options = finishOptions_;
        // The worker goes on with pairs meanwhile, so the target must allow pairs to be added
        // while a stack is finished. An exception must not leave this thread, or the program would
        // terminate; it is kept for joinFinisher().
        finisher_ = std::thread([this, dark, options] {
            try {
                if (dark) target_.finishSpatialDark(options);
                else target_.finishSpatialBright(options);
            } catch (...) {
                finisherFailure_ = std::current_exception();
            }
        });
        return;
    }
    const FrameView a{job.a, target_.width(), target_.height()};
    const FrameView b{job.b, target_.width(), target_.height()};
    switch (job.series) {
    case Series::Bright: target_.addBrightPair(job.exposureNs, job.photons, a, b); break;
    case Series::Dark: target_.addDarkPair(job.exposureNs, a, b); break;
    case Series::SpatialBright: target_.addSpatialBright(a); break;
    case Series::SpatialDark: target_.addSpatialDark(a); break;
    }
    if (!stack_) return;
    stack_->add(job.series, job.exposureNs, job.photons, a);
    if (job.b) stack_->add(job.series, job.exposureNs, job.photons, b);
}

}  // namespace zorvcap
