// An EMVA 1288 (Release 4.0, Linear) characterization: frames go in as they
// arrive (the pairs of an exposure sweep and two spatial stacks), are reduced
// at once, and compute() gives every figure per colour channel.
//
//   Characterization c(1920, 1080, Cfa::RGGB);
//   for each point: c.addBrightPair(t_ns, photons, a, b); c.addDarkPair(t_ns, d1, d2);
//   for each frame of the stacks: c.addSpatialBright(f) / c.addSpatialDark(f);
//   Result r = c.compute();
//   for (const NamedFigure& n : figureNames()) use(n.name, r.channels[0].figures.*n.member);
//
// The shortest wait after the last frame: the sweep, then the dark stack and
// finishSpatialDark(), then the bright stack, its last frame followed by
// compute() (or finishSpatialBright() then compute()). Only the bright
// stack's part is then left: its sums, the net image and what is made of it
// (PRNU histograms and spectrograms, bright defects and profiles). Stacks
// first, both finished, and the sweep last leave only the temporal fits.
#ifndef ZORV_MEASURE_EMVA_CHARACTERIZATION_H
#define ZORV_MEASURE_EMVA_CHARACTERIZATION_H

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emva/figures.h"
#include "emva/plots.h"
#include "emva/reduce.h"
#include "frame.h"

namespace zorv::measure::emva {

// A pixel of the dark average, or of the bright average less the dark one,
// that lies beyond the chosen multiple of that image's spatial noise.
struct DefectPixel {
    enum Kind { Dark, Bright };
    Kind kind = Dark;
    int x = 0, y = 0;      // full-frame pixel coordinates
    double deviation = 0;  // from the image's mean, DN
};

struct Defects {
    std::size_t dark = 0;    // found in the dark average
    std::size_t bright = 0;  // found in the bright average less the dark one
    std::vector<DefectPixel> listed;  // in scan order, dark first, at most Options::defectListLimit
    // The deviations from the mean beyond which a pixel is a defect, DN.
    double darkLimitDn = NAN, brightLimitDn = NAN;
};

struct Options {
    long saturationIndex = -1;      // a forced i_sat; negative: the global maximum of the net variance
    double darkDefectSigmas = 6;    // a dark defect lies beyond this many dark spatial noises
    double brightDefectSigmas = 6;  // a bright defect, beyond this many of the net image's
    std::size_t defectListLimit = 1000;
    bool plots = true;              // compute the plots' data (spectrograms, histograms, ...)
    int threads = 0;                // for the finalising: 0 one per core, 1 this thread only
};

struct ChannelResult {
    std::string channel;            // R, Gr, Gb, B or mono
    std::vector<PointRow> points;   // sorted as the fits take them
    TemporalFit fit;
    bool spatial = false;           // both stacks were given: the spatial figures are set
    SpatialStats bright, dark;
    Figures figures;
    Defects defects;
    Plots plots;
    // Not a figure of the standard: PRNU of the bright average less the dark
    // one after the 5x5 high-pass (the histograms' image), so without the
    // low-frequency part that uneven light or lens shading puts into
    // PRNU1288, the temporal part removed as the standard does; in %.
    double prnuHighPassPercent = NAN;
};

struct Result {
    int width = 0, height = 0;
    Cfa cfa = Cfa::Mono;
    std::vector<ChannelResult> channels;
};

class Characterization {
public:
    // Throws std::invalid_argument for an empty size, or an odd one with a CFA.
    Characterization(int width, int height, Cfa cfa);
    ~Characterization();
    Characterization(const Characterization& other);
    Characterization& operator=(const Characterization& other);
    Characterization(Characterization&& other) noexcept;
    Characterization& operator=(Characterization&& other) noexcept;

    // The two bright frames of an operating point. Throws std::invalid_argument
    // for a wrong size or an (exposure, photons) pair given before.
    void addBrightPair(double exposureNs, double photons, const FrameView& a, const FrameView& b);
    // The two dark frames of an exposure; one pair per exposure.
    void addDarkPair(double exposureNs, const FrameView& a, const FrameView& b);
    // One frame of the bright (about half saturation) or the dark stack.
    void addSpatialBright(const FrameView& frame);
    void addSpatialDark(const FrameView& frame);

    // Ends a stack and computes at once, on options.threads threads, what
    // needs only it: the dark stack's statistics, defects, DSNU histograms,
    // spectrograms and profiles; the bright stack's sums and statistics; and,
    // once both stacks are finished, everything spatial. compute() with the
    // same defect options, and plots only if the finish made them, then uses
    // it; other options make it compute afresh. A frame added to a finished stack throws
    // std::logic_error; a stack of fewer than 2 frames, std::invalid_argument.
    // Pairs may be added on another thread while a finish runs (they share
    // nothing with the stacks); stack frames may not.
    void finishSpatialDark(const Options& options = Options());
    void finishSpatialBright(const Options& options = Options());

    // Every figure per channel. Throws std::invalid_argument when there are
    // fewer than 2 points, a point without a dark pair at its exposure, or a
    // stack of fewer than 2 frames (both stacks may be left out: the spatial
    // figures are then NaN and no defects are looked for).
    Result compute(const Options& options = Options()) const;

    int width() const { return width_; }
    int height() const { return height_; }
    Cfa cfa() const { return cfa_; }

private:
    struct Pair {
        double exposureNs;
        double photons;
        std::vector<PairStats> stats;  // per channel
    };
    std::vector<PointRow> points(int channel) const;
    struct SpatialWork;
    struct Cache;
    enum Part { DarkPart = 1, BrightPart = 2, BothPart = 4 };
    using Tasks = std::vector<std::function<void()>>;
    void prepare(int parts) const;
    void spatialParts(int parts, const Options& options) const;
    void sumTasks(SpatialWork& w, int channel, int parts, Tasks& sums, Tasks& images) const;
    void darkTasks(SpatialWork& w, int channel, const Options& options, Tasks& tasks, Tasks& transforms) const;
    void bothTasks(SpatialWork& w, int channel, const Options& options, Tasks& tasks, Tasks& transforms) const;
    void spatialResult(ChannelResult& r, const SpatialWork& w, const Options& options) const;
    void finish(int part, const Options& options);

    int width_, height_;
    Cfa cfa_;
    std::vector<Pair> bright_, dark_;
    StackReducer brightStack_, darkStack_;
    // Work images kept between computes (no fresh pages to fault in after
    // the last frame) and the parts the finish calls computed.
    std::unique_ptr<Cache> cache_;
};

// The CFA's name as results carry it ("mono", "RGGB", ...), and back; false
// for an unknown name.
const char* cfaText(Cfa cfa);
bool cfaFromText(const char* text, Cfa& cfa);

// The result as JSON text: per channel its name, every figure under its name
// (NaN as null), the defect list, the point table and, if asked, the plots.
std::string toJson(const Result& result, bool withPlots = false);

}  // namespace zorv::measure::emva

#endif
