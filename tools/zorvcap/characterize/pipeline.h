// Frames reduced as they arrive: the grabbing thread takes a buffer from a
// small ring, fills it and hands it over; a worker thread folds it into the
// characterization (and the stack files, when asked) and gives the buffer
// back. Memory stays at the ring's frames whatever the frame count.
#ifndef ZORVCAP_CHARACTERIZE_PIPELINE_H
#define ZORVCAP_CHARACTERIZE_PIPELINE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "emva/characterization.h"

namespace zorvcap {

class StackWriter;

enum class Series { Bright, Dark, SpatialBright, SpatialDark };

// Threads: every public call comes from the one grabbing thread. The
// worker thread folds frames into the characterization; the finisher
// thread computes a finished stack's figures while the worker folds later
// pairs, and is joined before the next stack's frames (they use the same
// stacks) and by finish(). Failures of either are rethrown on the grabbing
// thread.
class Pipeline {
public:
    // stack may be null: no frame is stored.
    Pipeline(zorv::measure::emva::Characterization& target, StackWriter* stack, int ringFrames = 8);
    ~Pipeline();  // waits for the worker; failures after finish() are dropped
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A free buffer of the frame's size; waits while every one is in use.
    // Rethrows a failure of the worker.
    std::uint16_t* buffer();
    // Hands over one frame (spatial series) or two (a pair: b not null).
    void reduce(Series series, double exposureNs, double photons, std::uint16_t* a, std::uint16_t* b = nullptr);
    // Ends a spatial stack once its frames handed over are reduced: its
    // figures are computed (finishSpatialDark/Bright with `options`) on a
    // thread of their own while later pairs are reduced; the next stack's
    // frames wait for it.
    void finishStack(Series stack, const zorv::measure::emva::Options& options);
    // Waits until every frame handed over is reduced and every stack
    // finished; rethrows a failure.
    void finish();

private:
    struct Job {
        Series series;
        double exposureNs, photons;
        std::uint16_t *a, *b;  // null for a stack's end
    };
    void work();
    void run(const Job& job);
    void rethrow();
    void joinFinisher();  // rethrows the finishing's failure

    zorv::measure::emva::Options finishOptions_;
    std::thread finisher_;
    std::exception_ptr finisherFailure_;

    zorv::measure::emva::Characterization& target_;
    StackWriter* stack_;
    std::vector<std::vector<std::uint16_t>> ring_;
    std::vector<std::uint16_t*> free_;
    std::deque<Job> jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    int busy_ = 0;
    std::exception_ptr failure_;
    std::thread worker_;
};

}  // namespace zorvcap

#endif
