/*
 * Takes a bench through the whole measurement. measure() searches for the exposure where the
 * signal stops growing, plans the sweep from it, and takes the bright stack and pairs, then the
 * dark ones at the same exposures once the lens is capped. After the search, frames pass through
 * Run, which borrows pipeline buffers, reports progress and heeds a stop. FrameTally sets the
 * sensor's frame counter against the grabs to find frames that were missed. Bright frames must all
 * come before darken(), as nothing here uncaps the lens.
 */
#include "procedure.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/errors.h"

namespace zorvcap {

namespace {

double frameMean(Bench& bench, std::vector<std::uint16_t>& frame) {
    bench.grab(frame.data());
    // Summed in 64 bits: more than 65537 samples at full scale would overflow 32.
    const std::uint64_t sum = std::accumulate(frame.begin(), frame.end(), std::uint64_t{0});
    return static_cast<double>(sum) / static_cast<double>(frame.size());
}

// The mean of one frame at the given exposure. The stop is asked after every frame, so a long
// search can be ended between steps.
double meanAt(Bench& bench, long lines, std::vector<std::uint16_t>& frame, const std::function<bool()>& stop) {
    bench.setExposure(lines);
    const double mean = frameMean(bench, frame);
    if (stop && stop()) throw Error(kStopped, "stopped");
    return mean;
}

}  // namespace

// Spreads the points evenly from 1 line to about 10 % beyond saturation, at least 2 lines beyond,
// but within the longest exposure. For saturation at 5 lines and 4 points the last is 7, giving 1,
// 3, 5, 7. Rounding can repeat a value when points are many; repeats are dropped, so the result
// may be shorter than asked.
std::vector<long> planSweep(long saturated, long longest, int points) {
    const long last = std::min(longest, std::max(saturated + 2, static_cast<long>(std::ceil(1.1 * static_cast<double>(saturated)))));
    std::vector<long> lines;
    for (int k = 0; k < points; ++k) {
        const long l = 1 + std::lround(static_cast<double>(k) * static_cast<double>(last - 1) / (points - 1));
        if (lines.empty() || l != lines.back()) lines.push_back(l);
    }
    return lines;
}

// Returns the shortest exposure whose rise above the 1-line signal reaches 99 % of the plateau. It
// doubles the exposure to find the plateau, then bisects.
long findSaturation(Bench& bench, const std::function<bool()>& stop) {
    std::vector<std::uint16_t> frame(bench.frameSamples());
    const double base = meanAt(bench, 1, frame, stop);
    const double top = static_cast<double>((1L << bench.bits()) - 1);
    // At 10 bits the top is 1023, so a mean above 1012.77 is refused. Passing this also keeps top
    // - base positive for the growth test below.
    if (base > top - 0.01 * top)
        throw Error(kUsage, "the signal is saturated at the shortest exposure: less light is needed");
    // Double the exposure until the signal stops growing.
    long lines = 1;
    double net = 0;
    for (;;) {
        const long next = std::min(bench.longestExposure(), lines * 2);
        // The doubling is clipped to the longest exposure, so an unchanged value means there is
        // nothing longer to try.
        if (next == lines)
            throw Error(kUsage, "the signal does not saturate within the longest exposure (" + std::to_string(lines) +
                                    " lines): more light is needed");
        const double grown = meanAt(bench, next, frame, stop) - base;
        // Growth below 1 % ends the search, as with a rise of 900 at 16 lines and 905 at 32. The
        // first condition keeps a signal still near its base, where noise hides the growth, from
        // passing for a plateau.
        if (grown > 0.01 * (top - base) && grown < net * 1.01) break;
        lines = next;
        net = grown;
    }
    // The plateau is reached by `lines`; the first exposure within 1 % of it.
    const double plateau = net;
    long lo = 1, hi = lines;
    // Throughout, lo is below the 99 % mark and hi has reached it, so hi is the answer once they
    // are neighbours. With a plateau of 900 the mark is 891.
    while (hi - lo > 1) {
        const long mid = lo + (hi - lo) / 2;
        if (meanAt(bench, mid, frame, stop) - base >= 0.99 * plateau) hi = mid;
        else lo = mid;
    }
    return hi;
}

// Opens a span: later counts are taken relative to these. A negative count means the sensor has no
// usable counter, which makes the span's result unknown.
void FrameTally::start(long count, long long grabs) {
    last_ = count;
    known_ = count >= 0;
    delivered_ = 0;
    grabs_ = grabs;
}

void FrameTally::sample(long count) {
    if (!known_) return;
    if (count < 0) {
        known_ = false;
        return;
    }
    // The counter goes round at 65536: from 65530 to 4 is 10 frames. This holds only if fewer than
    // 65536 frames pass between two samples.
    delivered_ += (count - last_ + 65536) % 65536;
    last_ = count;
}

long long FrameTally::missed(long count, long long grabs) {
    sample(count);
    const long long grabbed = grabs - grabs_;
    // Fewer frames delivered than grabbed means the counter cannot be relied on, so this too gives
    // -1 for unknown.
    if (!known_ || delivered_ < grabbed) return -1;
    return delivered_ - grabbed;
}

namespace {

// Grabs between two looks at the sensor's frame counter: far fewer than
// the 65536 frames it takes to go round.
constexpr long long kTallyEvery = 256;

// Grabs for one measurement and keeps its progress count. It holds references to the progress and
// stop functions, so the caller's must outlive it.
class Run {
public:
    Run(Bench& bench, Pipeline& pipeline, const ProgressFn& progress, const std::function<bool()>& stop, long long total)
        : bench_(bench), pipeline_(pipeline), progress_(progress), stop_(stop), total_(total) {}

    // Waits for a free buffer, fills it and leaves it to the caller to hand on. A stop throws with
    // the buffer still taken out of the ring, which ends the run.
    std::uint16_t* grab(const char* part) {
        std::uint16_t* frame = pipeline_.buffer();
        bench_.grab(frame);
        ++done_;
        if (done_ % kTallyEvery == 0) tally_.sample(bench_.frameCount());
        if (progress_) progress_(part, done_, total_);
        if (stop_ && stop_()) throw Error(kStopped, "stopped");
        return frame;
    }
    void pair(Series series, double exposureNs, double photons, const char* part) {
        std::uint16_t* a = grab(part);
        std::uint16_t* b = grab(part);
        pipeline_.reduce(series, exposureNs, photons, a, b);
    }
    void stack(Series series, int frames, double exposureNs, double photons, const char* part) {
        for (int i = 0; i < frames; ++i) pipeline_.reduce(series, exposureNs, photons, grab(part));
    }
    long long done() const { return done_; }

    // Counts frames from here on: the sensor's counter and the grabs.
    void startSpan() { tally_.start(bench_.frameCount(), bench_.grabs()); }
    // Frames the sensor delivered in the span that were not grabbed.
    long long missedInSpan() { return tally_.missed(bench_.frameCount(), bench_.grabs()); }

private:
    FrameTally tally_;
    Bench& bench_;
    Pipeline& pipeline_;
    const ProgressFn& progress_;
    const std::function<bool()>& stop_;
    long long total_, done_ = 0;
};

}  // namespace

// Fills the record along the way. Any failure or stop leaves by exception, so a returned record is
// complete.
SweepRecord measure(Bench& bench, Pipeline& pipeline, int points, int spatial, const ProgressFn& progress,
                    const std::function<bool()>& stop) {
    SweepRecord rec;
    if (progress) progress("finding saturation", 0, 0);
    const long saturated = findSaturation(bench, stop);
    rec.lines = planSweep(saturated, bench.longestExposure(), points);
    // Half of full saturation: the found exposure gives 99 % of the plateau, so dividing by 0.99
    // extends it to the whole. 99 lines give 50.
    rec.spatialLines = std::max(1L, std::lround(0.5 * static_cast<double>(saturated) / 0.99));
    // Each point takes a bright and a dark pair, 4 frames, and there are two stacks: 50 points and
    // 100 stack frames make 400.
    Run run(bench, pipeline, progress, stop, 4LL * static_cast<long long>(rec.lines.size()) + 2LL * spatial);
    // Each stack first and finished while the pairs come: after the last
    // frame only the temporal fits are left.
    const zorv::measure::emva::Options options;  // those of the final compute()
    bench.setExposure(rec.spatialLines);
    run.startSpan();
    rec.spatialExposureNs = bench.exposureSeconds() * 1e9;
    rec.spatialPhotons = bench.photons(rec.spatialExposureNs * 1e-9);
    run.stack(Series::SpatialBright, spatial, rec.spatialExposureNs, rec.spatialPhotons, "bright stack");
    pipeline.finishStack(Series::SpatialBright, options);
    for (long lines : rec.lines) {
        bench.setExposure(lines);
        const double seconds = bench.exposureSeconds();
        rec.exposureNs.push_back(seconds * 1e9);
        rec.photons.push_back(bench.photons(seconds));
        run.pair(Series::Bright, rec.exposureNs.back(), rec.photons.back(), "bright sweep");
    }
    // Read before the capping, and the next span opens after it, so frames passing meanwhile do
    // not count as missed.
    rec.missedBright = run.missedInSpan();

    if (progress) progress("capping the lens", run.done(), 0);
    bench.darken();
    // The same exposure as the bright stack, so its recorded time is used again, with no photons.
    bench.setExposure(rec.spatialLines);
    run.startSpan();
    run.stack(Series::SpatialDark, spatial, rec.spatialExposureNs, 0, "dark stack");
    pipeline.finishStack(Series::SpatialDark, options);
    for (std::size_t i = 0; i < rec.lines.size(); ++i) {
        bench.setExposure(rec.lines[i]);
        run.pair(Series::Dark, rec.exposureNs[i], 0, "dark sweep");
    }
    rec.missedDark = run.missedInSpan();
    // Needed before the caller uses the target: it waits for the queued frames and the dark
    // stack's finishing, and throws their failures.
    pipeline.finish();
    rec.frames = run.done();
    rec.grabs = bench.grabs();
    return rec;
}

}  // namespace zorvcap
