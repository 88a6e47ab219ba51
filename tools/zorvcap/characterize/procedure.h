// The measurement on a live board: the exposure where the signal saturates,
// the sweep planned from it, and every frame of the sweep and the two
// spatial stacks grabbed and handed to the pipeline.
#ifndef ZORVCAP_CHARACTERIZE_PROCEDURE_H
#define ZORVCAP_CHARACTERIZE_PROCEDURE_H

#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "pipeline.h"

namespace zorvcap {

// The exposures of a sweep in lines: `points` equal steps from 1 line to
// 1.1 times the exposure where the signal reached its plateau, each once
// (fewer points when the lines run out), at most `longest`.
std::vector<long> planSweep(long saturated, long longest, int points);

// The shortest exposure in lines whose mean signal is within 1 % of the
// plateau the signal reaches when the exposure grows. Throws Error(kUsage)
// when the signal does not saturate within the longest exposure, and
// Error(kStopped) when `stop` says so between two frames.
long findSaturation(Bench& bench, const std::function<bool()>& stop);

// Frames the sensor delivered and the tool did not grab, over a span of
// the run. The sensor's counter keeps 16 bits, so it is sampled as the span
// goes (sample() at least every few thousand frames) and each step taken
// modulo 65536: a span may hold any number of frames.
class FrameTally {
public:
    // `count`: the sensor's counter now, -1 when it cannot say; `grabs`: the
    // tool's frames grabbed so far.
    void start(long count, long long grabs);
    void sample(long count);
    // Delivered less grabbed since start(); -1 when the counter could not
    // always say, or says fewer frames came than were grabbed (then it
    // counts something else and its figure would mislead).
    long long missed(long count, long long grabs);

private:
    long last_ = -1;
    bool known_ = false;
    long long delivered_ = 0, grabs_ = 0;
};

struct SweepRecord {
    std::vector<long> lines;
    std::vector<double> exposureNs, photons;  // per point
    long spatialLines = 0;
    double spatialExposureNs = 0, spatialPhotons = 0;
    long long frames = 0;  // grabbed into the figures
    long long grabs = 0;   // all grabbed: the saturation search and the dropped ones too
    // Frames the sensor delivered that were not grabbed, while the light was
    // on and while it was capped; -1 where the sensor cannot say.
    long long missedBright = -1, missedDark = -1;
};

// Progress: the part of the run and the frames done of the total.
using ProgressFn = std::function<void(const char* part, long long done, long long total)>;

// Everything: the bright sweep, the bright stack, the lens capped, the dark
// stack and the dark sweep. `stop` is asked after every frame; when it says
// yes, Error(kStopped) is thrown.
SweepRecord measure(Bench& bench, Pipeline& pipeline, int points, int spatial, const ProgressFn& progress,
                    const std::function<bool()>& stop);

}  // namespace zorvcap

#endif
