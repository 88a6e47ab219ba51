/*
 * Captures a numbered series of raw frames and keeps a manifest of them. A save step writes each
 * frame under a temporary prefix; grab checks its size and samples, then store lists it and
 * renames it to its final name. Stored frame numbers go to worker threads through a bounded queue,
 * and those that find it full wait in a deferred list until grabbing ends. A stop request or a
 * failed frame ends the loop, after which finishDerived must run before writeManifest. The steps
 * of a run fill one shared CaptureResult.
 */
#include "series/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "os/files.h"
#include "os/threads.h"
#include "derived_work.h"
#include "series/manifest.h"
#include "series/series_output.h"

namespace zorvcap {

namespace {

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

}  // namespace

// The returned step holds its own copy of the device number, so it can outlive this call. grab
// reads its result as 1 for saved, 0 for not stored in full and anything else for no frame.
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
    // Without a worker count, one core is left to the grab: 8 cores give 7, capped to 4 workers
    // and a queue of 8 frames, while a single core still gets 1 worker and a queue of 2.
    SeriesRun(const CaptureRequest& request, SeriesOutput& output, const SimHooks& hooks)
        : request_(request), output_(output), hooks_(hooks),
          save_(request.save ? request.save : librarySave(0)), inHand_(output.frameInHand()),
          frameBytes_(static_cast<long long>(request.format.frameBytes())), cores_(usableCores()),
          workers_(request.workers > 0 ? request.workers : std::clamp(cores_ - 1, 1, kMostWorkers)),
          manifest_(output, request), counter_(request.counter.bits()),
          work_(request, output, static_cast<std::size_t>(2 * workers_)) {
        // A tally of 0 or more means attempts are being counted; grab adds to it only then.
        if (hooks.counts()) result_.failedAttempts = 0;
        if (!request.derived.empty()) work_.grow(workers_);
    }

    CaptureResult run(const FrameObserver& onFrame) {
        for (long long n = 0; request_.untilStopped || n < request_.count; ++n) {
            // Stops are polled between frames, so a grab under way is finished and stored first.
            if (stops() > 0) {
                result_.ending = Ending::Stopped;
                break;
            }
            FrameRecord f;
            if (!grab(n, f) || !store(f)) break;
            if (onFrame) onFrame(f, result_);
        }
        // The workers must be done before the manifest is written, because writeManifest looks on
        // disk for their files and records the totals set here.
        if (!request_.derived.empty()) finishDerived();
        result_.seconds = since(start_);
        if (result_.stored > 0) writeManifest();
        return result_;
    }

private:
    // A count rather than a flag, since finishDerived tells a first stop from a later one.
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
        // The attempts for this frame are the growth of a running count across the save; a
        // negative count means there is none to compare.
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
        // The last attempt delivered the frame, so 3 attempts add 2 failures; in the branch above
        // none did, and all are added.
        if (result_.failedAttempts >= 0 && f.attempts > 0) result_.failedAttempts += f.attempts - 1;

        const long long size = files::regularSize(inHand_);
        // A reported success is not enough: the file must also have exactly the size the format
        // calls for, as later steps read that many bytes.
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
        checkDepth(f);
        return true;
    }

    // Samples wider than the manifest's bits per pixel, counted so that the
    // manifest does not claim a depth the data exceeds.
    void checkDepth(FrameRecord& f) {
        // A 16-bit sample cannot exceed 16 bits, so such formats need no scan.
        if (request_.format.bits >= 16 || !files::readExactly(inHand_, static_cast<std::size_t>(frameBytes_), samples_))
            return;
        // For 12 bits the limit is 4095. Samples are stored low byte first, so the bytes 00 10
        // make 4096 and count as above it.
        const unsigned most = (1u << request_.format.bits) - 1;
        const std::size_t words = samples_.size() / 2;
        // The words holding the frame counter are not image samples and may be of any size. With
        // both bounds at the end, nothing is skipped.
        std::size_t skipFrom = words, skipTo = words;
        if (request_.counter.present) {
            skipFrom = request_.counter.firstWord;
            skipTo = std::min(words, request_.counter.bytesNeeded() / 2);
        }
        long long above = 0;
        unsigned largest = 0;
        for (std::size_t i = 0; i < words; ++i) {
            const unsigned v = samples_[2 * i] | (static_cast<unsigned>(samples_[2 * i + 1]) << 8);
            if (v > most && (i < skipFrom || i >= skipTo)) {
                ++above;
                largest = std::max(largest, v);
            }
        }
        if (above == 0) return;
        f.samplesAboveBits = above;
        f.largestSample = static_cast<int>(largest);
        if (result_.framesAboveBits++ == 0) result_.firstFrameAboveBits = f.number;
        result_.samplesAboveBits += above;
        result_.largestSample = std::max(result_.largestSample, f.largestSample);
    }

    void countFrame(FrameRecord& f) {
        auto head = files::readHead(inHand_, request_.counter.bytesNeeded());
        f.counter = readCounter(head.data(), head.size(), request_.counter);
        if (!f.counter) return;
        // The counter state carries over from frame to frame, so frames must pass through here in
        // the order they were grabbed.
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
            // Failing to mark the old manifest matters only if one exists and cannot be removed
            // either.
            if (!why.empty() && files::regularSize(manifestPath(request_.prefix)) >= 0 &&
                !files::remove(manifestPath(request_.prefix))) {
                notStored(n, "the earlier manifest cannot be replaced: " + why);
                return false;
            }
            earlierReplaced_ = true;
        }
        // Derived files left by an earlier run under this number must go, or writeManifest would
        // find them on disk and take them for this run's.
        for (const auto& d : request_.derived) files::remove(derivedName(request_.prefix, n, d.suffix));
        f.time = utcNow();
        // The entry is added before the rename, so a frame that reaches its final name is already
        // listed; if the rename fails, the entry is taken back.
        std::string why = manifest_.add(f);
        if (!why.empty()) {
            notStored(n, "its manifest entry: " + why);
            return false;
        }
        if (!files::replace(inHand_, f.file)) {
            // Saved at once, because the calls that follow may change errno.
            int e = errno;
            manifest_.dropLast();
            notStored(n, f.file + ": " + files::errnoText(e));
            return false;
        }
        output_.keep();
        // Numbers start at 0 and the series ends at the first frame not stored, so the count is
        // the last number plus one.
        result_.stored = n + 1;
        result_.framesSeconds = since(start_);
        // Offered only after the rename, since a worker reads the frame by its final name. offer
        // never waits, so slow workers defer frames instead of holding up the grab.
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
        // For a series already stopped by 1 request, the baseline is 1 and the second request
        // abandons the queue. For one that ran to its end the baseline is 0: the first request
        // stops the feeding, the second drops the queue.
        const int stopsAtEnd = ran ? 0 : stops();
        const auto stopped = [&] { return stops() > stopsAtEnd; };
        const auto abandon = [&] { return stops() > stopsAtEnd + (ran ? 1 : 0); };
        const auto stopsWaiting = [&] { return ran ? stopped() : abandon(); };
        if (ran || result_.ending == Ending::NeverCame) {
            // grow only adds threads: 3 workers on 4 cores become 4, while a larger number asked
            // for in the request stays.
            work_.grow(std::min(cores_, kMostWorkers));  // the grab's core is free now
            long long left = deferred_.count();
            for (const auto& run : deferred_.runs())
                for (long long n = run.first; n < run.second && left > 0; ++n, --left)
                    if (stopsWaiting() || !work_.put(n, stopsWaiting)) {
                        // left still includes the frame that was refused. With runs [3,5) and
                        // [8,10), a refusal at 4 leaves out 3 frames: 4, 8 and 9. Setting it to 0
                        // ends the later runs too.
                        work_.leaveOut(left);
                        left = 0;
                    }
        } else {
            work_.leaveOut(deferred_.count());
        }
        // Joins the workers, so the totals read below are final.
        work_.finish(abandon);
        if (ran && stopped()) result_.ending = Ending::Stopped;
        result_.derivedWritten = work_.written();
        result_.derivedWrittenOf = work_.writtenOf();
        result_.derivedFailed = work_.failed();
        result_.derivedLeftOut = work_.leftOut();
        result_.derivedError = work_.firstError();
        // By now each deferred frame has been queued or counted as left out.
        result_.derivedQueued = 0;
    }

    void writeManifest() {
        // An empty path tells the manifest that this derived file does not exist, for instance
        // because it failed or was left out.
        std::string why = manifest_.finish(result_, [&](long long n, const DerivedFile& d) {
            std::string path = derivedName(request_.prefix, n, d.suffix);
            return files::regularSize(path) >= 0 ? path : std::string();
        });
        if (why.empty()) result_.manifest = manifestPath(request_.prefix);
        else result_.manifestError = why;
    }

    // The request, output and hooks are borrowed and must outlive the run; the workers use the
    // first two until they are joined.
    const CaptureRequest& request_;
    SeriesOutput& output_;
    const SimHooks& hooks_;
    CaptureResult result_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const SaveStep save_;
    const std::string inHand_;
    const long long frameBytes_;
    // Members are initialized in the order declared: cores_ feeds workers_, which sizes the queue
    // of work_, so these must keep their order.
    const int cores_;
    const int workers_;
    ManifestWriter manifest_;
    FrameCounter counter_;
    DerivedWork work_;
    Deferred deferred_;
    bool earlierReplaced_ = false;
    std::vector<std::uint8_t> samples_;  // the frame in hand, for its depth
};

}  // namespace

CaptureResult captureSeries(const CaptureRequest& request, SeriesOutput& output, const SimHooks& hooks,
                            const FrameObserver& onFrame) {
    // The run is a temporary; destroying it joins any workers still alive, also when run throws.
    return SeriesRun(request, output, hooks).run(onFrame);
}

}  // namespace zorvcap
