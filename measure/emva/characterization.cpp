/*
 * Reduces camera frames to noise, linearity and non-uniformity results per colour channel. Bright
 * and dark pairs are reduced on arrival and give the operating points; two further stacks of
 * frames are summed for the spatial results. These are computed in three parts, dark, bright and
 * both, as rounds of tasks that write into a mutex-guarded cache. The finish calls can compute
 * parts early, after which that stack takes no more frames; compute() fills in whatever is missing
 * or was made with other options and assembles the result. Copies get a cache of their own.
 */
#include "emva/characterization.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "emva/fft.h"
#include "emva/tasks.h"

namespace zorv::measure::emva {

namespace {

// Pixels farther than `sigmas` spatial noises from the mean of the image.
std::size_t findDefects(const std::vector<double>& image, int planeWidth, double sigmas, DefectPixel::Kind kind,
                        Cfa cfa, int channel, std::size_t limit, std::vector<DefectPixel>& listed, double& limitOut) {
    // The mean and spread are taken over the whole image, defects included, and the squares are
    // divided by the pixel count, not by one less.
    double mean = 0, spread = 0;
    for (double v : image) mean += v;
    mean /= static_cast<double>(image.size());
    for (double v : image) spread += (v - mean) * (v - mean);
    const double limitDn = sigmas * std::sqrt(spread / static_cast<double>(image.size()));
    limitOut = limitDn;
    int x0 = 0, y0 = 0;
    channelOrigin(cfa, channel, x0, y0);
    // A Bayer channel holds every second pixel of every second row, so plane positions are doubled
    // and shifted by the channel's origin. Index 6 in a plane 4 wide is x 2, y 1; with origin (1,
    // 0) that is sensor pixel (5, 2).
    const int scale = cfa == Cfa::Mono ? 1 : 2;
    std::size_t found = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        // A pixel exactly at the limit is no defect.
        if (std::fabs(image[i] - mean) <= limitDn) continue;
        ++found;
        // Counting goes on when the list is full, so the returned count can exceed the listed
        // pixels.
        if (listed.size() >= limit) continue;
        const int x = static_cast<int>(i % static_cast<std::size_t>(planeWidth));
        const int y = static_cast<int>(i / static_cast<std::size_t>(planeWidth));
        listed.push_back({kind, x0 + scale * x, y0 + scale * y, image[i] - mean});
    }
    return found;
}

// The sum of z as doubles added in order: the exact integer sum when no
// partial sum can round (every one is then below 2^53), else that loop.
double orderedSum(const std::vector<std::int64_t>& z) {
    // Adding as unsigned makes an overflow wrap, which is defined, where a signed sum would be
    // undefined behaviour.
    std::uint64_t sum = 0, largest = 0;  // the sum wraps; it is used only when it cannot have
    for (std::int64_t v : z) {
        sum += static_cast<std::uint64_t>(v);
        const std::uint64_t size = static_cast<std::uint64_t>(v < 0 ? -v : v);
        largest = size > largest ? size : largest;
    }
    constexpr std::uint64_t kExact = std::uint64_t(1) << 53;
    // If n values are each at most 2^53 / n in size, no partial sum passes 2^53 and each is exact
    // as a double. A million values qualify up to 9,007,199,254 each. The max keeps an empty input
    // from dividing by zero; it yields 0.
    if (largest <= kExact / std::max<std::size_t>(1, z.size()))
        return static_cast<double>(static_cast<std::int64_t>(sum));
    double ordered = 0;
    for (std::int64_t v : z) ordered += static_cast<double>(v);
    return ordered;
}

// The DSNU histograms: the dark sums, and their distance from the mean.
void dsnuHistograms(const Plane& dark, int lDark, std::vector<std::uint32_t>& deviation, Plots& plots) {
    const std::vector<std::uint32_t>& zDark = dark.values;
    std::uint64_t darkSum = 0;
    for (std::uint32_t v : zDark) darkSum += v;
    const double darkMean = static_cast<double>(darkSum) / static_cast<double>(zDark.size());
    plots.dsnu = histogram(zDark);
    // The bins are made on the integer sums and only then moved to grey values of one frame,
    // relative to the mean.
    for (double& b : plots.dsnu.bins) b = b / lDark - darkMean / lDark;
    // The centre is cut to an integer so that the deviations stay integers for the histogram. With
    // a mean of 100.7 the centre is 100, and sums of 98 and 103 deviate by 2 and 3. The larger
    // value always comes first in the subtraction, as an unsigned difference below zero would
    // wrap.
    const std::uint32_t darkCentre = static_cast<std::uint32_t>(darkMean);
    deviation.resize(zDark.size());
    for (std::size_t i = 0; i < zDark.size(); ++i)
        deviation[i] = zDark[i] > darkCentre ? zDark[i] - darkCentre : darkCentre - zDark[i];
    plots.dsnuAccumulated = histogram(deviation);
    for (double& b : plots.dsnuAccumulated.bins) b /= lDark;
    accumulate(plots.dsnuAccumulated, zDark.size());
}

// The PRNU histograms: the high-passed bright sums less the dark ones.
void prnuHistograms(const Plane& bright, int l, const Plane& dark, std::vector<std::int64_t>& z, Plots& plots) {
    highPass5x5(bright.values, dark.values, bright.width, bright.height, z);
    // Without high-passed values there is no mean to divide for, and the PRNU histograms and
    // variance in `plots` are left as they are.
    if (z.empty()) return;
    const double zMean = orderedSum(z) / static_cast<double>(z.size());
    // The values in z are 25 * l times those of one frame: l frames are summed, and the 5x5 mean
    // is kept as an integer by multiplying by 25. With 16 frames the scale is 400, so a z of 800
    // stands for 2 grey values. The variance needs the scale squared.
    const double scale = 25.0 * l;
    double spread = 0;
    for (std::int64_t v : z) spread += (static_cast<double>(v) - zMean) * (static_cast<double>(v) - zMean);
    // x less its 5x5 mean keeps 24/25 of white noise's variance.
    plots.highPassVariance = spread / static_cast<double>(z.size()) / (scale * scale) / 0.96;
    plots.prnu = histogram(z);
    for (double& b : plots.prnu.bins) b /= scale;
    // Replaces z by its distances from the mean, so the variance and the plain histogram must have
    // been taken before this. The mean loses its fraction: for -3.7 it is -3, and a z of -10
    // becomes 7.
    for (auto& v : z) v = std::llabs(v - static_cast<std::int64_t>(zMean));
    plots.prnuAccumulated = histogram(z);
    for (double& b : plots.prnuAccumulated.bins) b /= scale;
    accumulate(plots.prnuAccumulated, z.size());
}

void snrCurves(const std::vector<PointRow>& points, const Figures& f, Plots& plots) {
    for (const PointRow& p : points) {
        // A point without temporal noise has no finite ratio and is left out of the measured
        // curve.
        if (p.variance == 0) continue;
        plots.snrMeasured.x.push_back(p.photons);
        plots.snrMeasured.y.push_back((p.mean - p.darkMean) / std::sqrt(p.variance));
    }
    // Noise that does not depend on light, in electrons squared: the dark noise plus the
    // quantisation noise of 1/12 grey value squared, converted by K. For K = 0.5 the latter is
    // 0.33.
    const double floor2 = f.sigma_d_e * f.sigma_d_e + 1.0 / 12.0 / (f.K * f.K);
    // Figures that are NaN count as zero, so the total curve then equals the model instead of
    // turning into NaN throughout.
    const double dsnu = std::isnan(f.dsnu_e) ? 0.0 : f.dsnu_e, prnu = std::isnan(f.prnu_percent) ? 0.0 : f.prnu_percent / 100;
    for (double mp : equalSteps(f.mu_p_min, f.mu_p_sat, 100)) {
        // The photon noise has a variance of e itself, while PRNU grows with the signal: at 1 %
        // and 10,000 electrons its term is 100 squared, as large as the photon noise.
        const double e = f.eta * mp;
        plots.snrModel.x.push_back(mp);
        plots.snrModel.y.push_back(e / std::sqrt(floor2 + e));
        plots.snrTotal.x.push_back(mp);
        plots.snrTotal.y.push_back(e / std::sqrt(floor2 + e + dsnu * dsnu + prnu * e * prnu * e));
        plots.snrIdeal.x.push_back(mp);
        plots.snrIdeal.y.push_back(std::sqrt(mp));
    }
}

}  // namespace

// What the spatial pieces of a channel share: the sums, mean images and
// other work images, and each part's results.
struct Characterization::SpatialWork {
    // The sums stay here after a finish call, because the part that needs both stacks may be
    // computed later from them.
    Plane bright, dark;
    int l = 0, lDark = 0;
    std::vector<double> darkImage, netImage;
    std::vector<std::uint32_t> deviation;  // of the dark sums from their mean
    std::vector<std::int64_t> highPassed;  // of the bright sums less the dark ones
    // The spectrograms' power sums by part of their lines: DSNU, PRNU, each
    // horizontal then vertical.
    std::vector<std::vector<double>> power[4];
    SpatialStats brightStats, darkStats;
    Defects darkDefects, brightDefects;  // each listed up to the limit
    Plots plots;                         // histograms and profiles
};

// Work kept between calls. The const methods write to it too, so its fields are to be used with
// `lock` held.
struct Characterization::Cache {
    std::mutex lock;
    std::vector<SpatialWork> channels;
    std::shared_ptr<const Fft> rowFft, columnFft;  // of the plane's line lengths
    int prepared = 0;  // Parts whose work images are in memory
    // A bit mask like `prepared`. compute() does not add to it: what it computes for unfinished
    // parts is made again by the next call, since frames may still arrive.
    int finished = 0;  // Parts a finish call computed, with `options`
    // Its `plots` is true only if every finished part has its plots.
    Options options;
};

Characterization::Characterization(int width, int height, Cfa cfa)
    : width_(width), height_(height), cfa_(cfa), brightStack_(width, height, cfa), darkStack_(width, height, cfa),
      cache_(std::make_unique<Cache>()) {
    cache_->channels.resize(static_cast<std::size_t>(channelCount(cfa)));
}

// These are defined here because Cache is only declared in the class and must be complete where it
// is destroyed. A moved-from object has no cache and can only be destroyed or assigned to.
Characterization::~Characterization() = default;
Characterization::Characterization(Characterization&& other) noexcept = default;
Characterization& Characterization::operator=(Characterization&& other) noexcept = default;

Characterization::Characterization(const Characterization& other)
    : width_(other.width_), height_(other.height_), cfa_(other.cfa_), bright_(other.bright_), dark_(other.dark_),
      brightStack_(other.brightStack_), darkStack_(other.darkStack_), cache_(std::make_unique<Cache>()) {
    // A compute() on `other` may be writing to its cache, so the copy waits for it. The pairs and
    // stacks were copied before the lock was taken: nobody may add frames to `other` meanwhile.
    std::lock_guard<std::mutex> hold(other.cache_->lock);
    cache_->channels = other.cache_->channels;
    // The transforms are const and serve both objects.
    cache_->rowFft = other.cache_->rowFft;
    cache_->columnFft = other.cache_->columnFft;
    cache_->prepared = other.cache_->prepared;
    cache_->finished = other.cache_->finished;
    cache_->options = other.cache_->options;
}

Characterization& Characterization::operator=(const Characterization& other) {
    // Copies first and then moves, so a copy that throws leaves this object as it was.
    if (this != &other) *this = Characterization(other);
    return *this;
}

void Characterization::addBrightPair(double exposureNs, double photons, const FrameView& a, const FrameView& b) {
    // Exposure and photon count together identify an operating point; the same exposure with
    // another photon count is accepted. The checks come before the reduction, so a refused pair
    // changes nothing.
    for (const Pair& p : bright_)
        if (p.exposureNs == exposureNs && p.photons == photons)
            throw std::invalid_argument("a bright pair at this exposure and photon count was given before");
    if (a.width != width_ || a.height != height_) throw std::invalid_argument("the frame differs in size");
    bright_.push_back({exposureNs, photons, reducePair(a, b, cfa_)});
}

void Characterization::addDarkPair(double exposureNs, const FrameView& a, const FrameView& b) {
    // One dark pair per exposure, so that points() has a single match for each bright pair. It can
    // serve several bright pairs.
    for (const Pair& p : dark_)
        if (p.exposureNs == exposureNs) throw std::invalid_argument("a dark pair at this exposure was given before");
    if (a.width != width_ || a.height != height_) throw std::invalid_argument("the frame differs in size");
    dark_.push_back({exposureNs, 0.0, reducePair(a, b, cfa_)});
}

void Characterization::addSpatialBright(const FrameView& frame) {
    // The cached sums of a finished stack would no longer match it if another frame were added.
    if (cache_->finished & BrightPart) throw std::logic_error("the bright stack is finished");
    brightStack_.add(frame);
    std::lock_guard<std::mutex> hold(cache_->lock);
    // The images that need both stacks are prepared along with the bright ones.
    prepare(BrightPart | BothPart);
}

void Characterization::addSpatialDark(const FrameView& frame) {
    if (cache_->finished & DarkPart) throw std::logic_error("the dark stack is finished");
    darkStack_.add(frame);
    std::lock_guard<std::mutex> hold(cache_->lock);
    prepare(DarkPart);
}

// Puts the work images of the parts in memory while frames arrive, so that
// the finalising touches no fresh pages. The caller holds the cache's lock.
void Characterization::prepare(int parts) const {
    Cache& cache = *cache_;
    parts &= ~cache.prepared;
    if (!parts) return;
    const int scale = cfa_ == Cfa::Mono ? 1 : 2;
    const int w = width_ / scale, h = height_ / scale;
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The high pass keeps only pixels with a full 5x5 neighbourhood, two fewer on each side: a
    // plane of 8 by 6 leaves 4 by 2. Smaller planes give 0, where w - 4 could turn negative and
    // become a huge size.
    const std::size_t highPassed =
        w >= 5 && h >= 5 ? static_cast<std::size_t>(w - 4) * static_cast<std::size_t>(h - 4) : 0;
    // Rows have w samples and columns h, hence two transforms, built once and shared by all
    // channels.
    if (!cache.rowFft) {
        cache.rowFft = std::make_shared<const Fft>(static_cast<std::size_t>(w));
        cache.columnFft = std::make_shared<const Fft>(static_cast<std::size_t>(h));
    }
    for (SpatialWork& work : cache.channels) {
        work.dark.width = work.bright.width = w;  // the task lists are made before the sums
        work.dark.height = work.bright.height = h;
        if (parts & DarkPart) {
            work.dark.values.resize(size);
            work.darkImage.resize(size);
            work.deviation.resize(size);
        }
        if (parts & BrightPart) work.bright.values.resize(size);
        if (parts & BothPart) {
            work.netImage.resize(size);
            work.highPassed.resize(highPassed);
        }
    }
    // Set last: if an allocation throws, the parts stay unprepared and the next call tries again.
    cache.prepared |= parts;
}

std::vector<PointRow> Characterization::points(int channel) const {
    const std::size_t c = static_cast<std::size_t>(channel);
    std::vector<PointRow> rows;
    for (const Pair& b : bright_) {
        const Pair* dark = nullptr;
        for (const Pair& d : dark_)
            if (d.exposureNs == b.exposureNs) dark = &d;
        // Exposures are compared exactly, so the bright and dark pairs must be given the very same
        // value.
        if (!dark) throw std::invalid_argument("an operating point has no dark pair at its exposure");
        rows.push_back({b.exposureNs, b.photons, b.stats[c].mean(), b.stats[c].variance(), dark->stats[c].mean(),
                        dark->stats[c].variance()});
    }
    sortPoints(rows);
    return rows;
}

namespace {

constexpr std::size_t kLinesPerPart = 256;  // of a spectrogram, one task each

// The first defects of `more` after those of `listed`, up to `limit` in all.
void appendListed(std::vector<DefectPixel>& listed, const std::vector<DefectPixel>& more, std::size_t limit) {
    for (const DefectPixel& p : more) {
        if (listed.size() >= limit) return;
        listed.push_back(p);
    }
}

}  // namespace

// The sums of the stacks in `parts` first, then their statistics and mean images.
void Characterization::sumTasks(SpatialWork& w, int channel, int parts, Tasks& sums, Tasks& images) const {
    // Refreshed on each call, even for parts already finished: when the dark stack is finished
    // first, the bright count may still have been 0.
    w.l = brightStack_.frames();
    w.lDark = darkStack_.frames();
    if (parts & DarkPart) {
        // The tasks keep a reference to w, so the cache's channel vector must not be resized until
        // they have run.
        sums.push_back([this, &w, channel] { darkStack_.sums(channel, w.dark); });
        images.push_back([this, &w, channel] { w.darkStats = darkStack_.stats(w.dark, channel); });
        images.push_back([&w] { meanImage(w.dark, w.lDark, nullptr, 1, w.darkImage); });
    }
    if (parts & BrightPart) {
        sums.push_back([this, &w, channel] { brightStack_.sums(channel, w.bright); });
        images.push_back([this, &w, channel] { w.brightStats = brightStack_.stats(w.bright, channel); });
    }
    // Subtracts the dark sums, which come from this call's first round or, if the dark stack was
    // finished earlier, from the cache.
    if (parts & BothPart) images.push_back([&w] { meanImage(w.bright, w.l, &w.dark, w.lDark, w.netImage); });
}

namespace {

// The spectrogram of `image`, s: 0 to 3 as SpatialWork::power, in parts of its lines.
template <typename Image, typename Mean>
void spectrogramTasks(std::vector<std::vector<double>>& power, const Fft& fft, const Image& image, bool vertical,
                      Mean mean, std::vector<std::function<void()>>& tasks) {
    const Plane* plane = image.plane;
    const std::size_t lines = static_cast<std::size_t>(vertical ? plane->width : plane->height);
    // Rounded up, so 600 lines make 3 parts, the last one short. The division does not depend on
    // the number of threads.
    const std::size_t parts = (lines + kLinesPerPart - 1) / kLinesPerPart;
    // Sized before any task exists: each task then writes only its own element, and the vector
    // does not move under them.
    power.resize(parts);
    for (std::size_t part = 0; part < parts; ++part)
        tasks.push_back([&power, &fft, image, vertical, mean, part] {
            power[part] = spectrogramPower(fft, *image.values, image.plane->width, image.plane->height, vertical,
                                           mean(), part * kLinesPerPart, (part + 1) * kLinesPerPart);
        });
}

// Owns nothing. The tasks hold copies of it, while the image and plane it points to live in the
// channel's SpatialWork.
struct ImageOf {
    const std::vector<double>* values;
    const Plane* plane;  // its size
};

}  // namespace

// What needs only the dark stack: defects, DSNU histograms and spectrograms, profiles.
void Characterization::darkTasks(SpatialWork& w, int channel, const Options& options, Tasks& tasks,
                                 Tasks& transforms) const {
    tasks.push_back([&w, channel, &options, this] {
        // Emptied first, since findDefects appends to the list and a repeated computation would
        // list the defects twice.
        w.darkDefects = Defects();
        w.darkDefects.dark = findDefects(w.darkImage, w.dark.width, options.darkDefectSigmas, DefectPixel::Dark,
                                         cfa_, channel, options.defectListLimit, w.darkDefects.listed,
                                         w.darkDefects.darkLimitDn);
    });
    if (!options.plots) return;
    tasks.push_back([&w] {
        dsnuHistograms(w.dark, w.lDark, w.deviation, w.plots);
        w.plots.darkHorizontal = horizontalProfile(w.darkImage, w.dark.width, w.dark.height);
        w.plots.darkVertical = verticalProfile(w.darkImage, w.dark.width, w.dark.height);
    });
    const ImageOf image{&w.darkImage, &w.dark};
    // A function and not a value: the tasks are listed before the statistics exist, so the mean is
    // read only when the task runs.
    auto mean = [&w] { return w.darkStats.mean; };
    spectrogramTasks(w.power[0], *cache_->rowFft, image, false, mean, transforms);
    spectrogramTasks(w.power[1], *cache_->columnFft, image, true, mean, transforms);
}

// What needs both stacks: bright defects, PRNU histograms and spectrograms, profiles.
void Characterization::bothTasks(SpatialWork& w, int channel, const Options& options, Tasks& tasks,
                                 Tasks& transforms) const {
    tasks.push_back([&w, channel, &options, this] {
        w.brightDefects = Defects();
        w.brightDefects.bright = findDefects(w.netImage, w.dark.width, options.brightDefectSigmas,
                                             DefectPixel::Bright, cfa_, channel, options.defectListLimit,
                                             w.brightDefects.listed, w.brightDefects.brightLimitDn);
    });
    if (!options.plots) return;
    tasks.push_back([&w] { prnuHistograms(w.bright, w.l, w.dark, w.highPassed, w.plots); });
    tasks.push_back([&w] {
        w.plots.brightHorizontal = horizontalProfile(w.netImage, w.dark.width, w.dark.height);
        w.plots.brightVertical = verticalProfile(w.netImage, w.dark.width, w.dark.height);
    });
    // The net image has the size of the dark plane, which prepare() sets for every channel.
    const ImageOf image{&w.netImage, &w.dark};
    auto mean = [&w] { return w.brightStats.mean - w.darkStats.mean; };
    spectrogramTasks(w.power[2], *cache_->rowFft, image, false, mean, transforms);
    spectrogramTasks(w.power[3], *cache_->columnFft, image, true, mean, transforms);
}

// Computes the spatial `parts` of every channel into the cache, in three
// rounds of tasks: sums, statistics and images, what is made of them.
void Characterization::spatialParts(int parts, const Options& options) const {
    // The transforms, the longest pieces, go first so that the threads end together.
    std::vector<std::function<void()>> sums, images, pieces, others;
    prepare(parts);  // nothing to do once frames came
    for (std::size_t c = 0; c < cache_->channels.size(); ++c) {
        SpatialWork& w = cache_->channels[c];
        const int channel = static_cast<int>(c);
        sumTasks(w, channel, parts, sums, images);
        if (parts & DarkPart) darkTasks(w, channel, options, others, pieces);
        if (parts & BothPart) bothTasks(w, channel, options, others, pieces);
    }
    // Each round reads what the one before wrote, so it must have ended before the next starts:
    // the mean images need the sums, and defects and spectrograms need the images and means.
    runTasks(sums, options.threads);
    runTasks(images, options.threads);
    for (auto& task : others) pieces.push_back(std::move(task));
    runTasks(pieces, options.threads);
}

// A channel's spatial results from its parts: the spectrograms from their
// parts' power sums. The DSNU one is of S_dark over L^2 (the bright stack's
// L): the dark average's power times (L_dark / L)^2.
void Characterization::spatialResult(ChannelResult& r, const SpatialWork& w, const Options& options) const {
    r.bright = w.brightStats;
    r.dark = w.darkStats;
    r.defects.dark = w.darkDefects.dark;
    r.defects.bright = w.brightDefects.bright;
    r.defects.listed = w.darkDefects.listed;
    // Dark defects take precedence. With a limit of 100, 80 dark and 50 bright ones list all 80
    // and the first 20 bright, while the counts still add up to 130.
    appendListed(r.defects.listed, w.brightDefects.listed, options.defectListLimit);
    r.defects.darkLimitDn = w.darkDefects.darkLimitDn;
    r.defects.brightLimitDn = w.brightDefects.brightLimitDn;
    r.figures.defects = static_cast<double>(r.defects.dark + r.defects.bright);
    if (!options.plots) return;
    Plots& p = r.plots;
    p.dsnu = w.plots.dsnu;
    p.dsnuAccumulated = w.plots.dsnuAccumulated;
    p.prnu = w.plots.prnu;
    p.prnuAccumulated = w.plots.prnuAccumulated;
    p.brightHorizontal = w.plots.brightHorizontal;
    p.brightVertical = w.plots.brightVertical;
    p.darkHorizontal = w.plots.darkHorizontal;
    p.darkVertical = w.plots.darkVertical;
    p.highPassVariance = w.plots.highPassVariance;
    // Temporal noise that averaging left in the net image. Variances of 0.32 over 16 frames in
    // each stack leave 0.04; a high-pass variance of 1.04 then gives a spatial noise of 1, which
    // is 0.5 % of a net mean of 200. If the temporal part is the larger, the result is NaN.
    const double temporal = r.bright.temporalVariance / r.bright.frames + r.dark.temporalVariance / r.dark.frames;
    r.prnuHighPassPercent = 100 * std::sqrt(p.highPassVariance - temporal) / (r.bright.mean - r.dark.mean);
    // In the order of SpatialWork::power: odd entries are vertical, the last two PRNU.
    Spectrum* out[4] = {&p.dsnuHorizontal, &p.dsnuVertical, &p.prnuHorizontal, &p.prnuVertical};
    // With 32 bright and 16 dark frames the ratio is 2, and the DSNU spectra are passed 4.
    const double ratio = static_cast<double>(w.l) / w.lDark;
    for (int s = 0; s < 4; ++s) {
        // Added up in a copy, as the cache must stay intact for later calls. The fixed order of
        // the parts makes the rounding the same however the threads ran.
        std::vector<double> power = w.power[s][0];
        for (std::size_t part = 1; part < w.power[s].size(); ++part)
            for (std::size_t k = 0; k < power.size(); ++k) power[k] += w.power[s][part][k];
        *out[s] = spectrumOf(power, w.dark.width, w.dark.height, s % 2 == 1,
                             s >= 2 ? r.bright.mean - r.dark.mean : ratio * ratio);
    }
}

namespace {

// Parts computed with `done` serve `wanted`: the same defect search, and
// plots if wanted.
bool serves(const Options& done, const Options& wanted) {
    // The thread count and saturation index are left out, as neither changes the spatial parts.
    return done.darkDefectSigmas == wanted.darkDefectSigmas && done.brightDefectSigmas == wanted.brightDefectSigmas &&
           done.defectListLimit == wanted.defectListLimit && (done.plots || !wanted.plots);
}

}  // namespace

void Characterization::finish(int part, const Options& options) {
    // `part` is DarkPart or BrightPart, not a combination.
    const StackReducer& stack = part == DarkPart ? darkStack_ : brightStack_;
    if (stack.frames() < 2) throw std::invalid_argument("each spatial stack needs at least 2 frames");
    std::lock_guard<std::mutex> hold(cache_->lock);
    Cache& cache = *cache_;
    // Whichever stack is finished second also brings the part that needs both.
    const int stacks = (cache.finished & (DarkPart | BrightPart)) | part;
    int parts = stacks == (DarkPart | BrightPart) ? stacks | BothPart : stacks;
    // Without finished parts the cached options describe nothing, hence the first test. With
    // matching options only the new parts are computed; otherwise the finished ones are made again
    // too, so that all share one set of options.
    if (cache.finished && serves(cache.options, options)) {
        parts &= ~cache.finished;
        // If the new part is made without plots, a later request for plots must not be served from
        // the cache.
        cache.options.plots = cache.options.plots && options.plots;
    } else {
        cache.options = options;
    }
    spatialParts(parts, options);
    cache.finished |= parts;
}

void Characterization::finishSpatialDark(const Options& options) { finish(DarkPart, options); }
void Characterization::finishSpatialBright(const Options& options) { finish(BrightPart, options); }

Result Characterization::compute(const Options& options) const {
    const bool spatial = brightStack_.frames() > 0 || darkStack_.frames() > 0;
    // Either no spatial frames at all or at least two in both stacks; one stack alone is refused.
    if (spatial && (brightStack_.frames() < 2 || darkStack_.frames() < 2))
        throw std::invalid_argument("each spatial stack needs at least 2 frames");
    Result result;
    result.width = width_;
    result.height = height_;
    result.cfa = cfa_;
    const int channels = channelCount(cfa_);
    result.channels.resize(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        ChannelResult& r = result.channels[static_cast<std::size_t>(c)];
        r.channel = channelName(cfa_, c);
        r.points = points(c);
        r.figures = temporalFigures(r.points, r.fit, options.saturationIndex);
        r.spatial = spatial;
    }
    if (spatial) {
        // Held until the results are copied out, since another compute() on this object could
        // overwrite the cache with other options.
        std::lock_guard<std::mutex> hold(cache_->lock);
        Cache& cache = *cache_;
        int parts = DarkPart | BrightPart | BothPart;
        if (serves(cache.options, options)) {
            parts &= ~cache.finished;
        } else {
            cache.options = options;  // the finished parts are computed again with these
        }
        spatialParts(parts, options);
        for (int c = 0; c < channels; ++c) {
            ChannelResult& r = result.channels[static_cast<std::size_t>(c)];
            spatialResult(r, cache.channels[static_cast<std::size_t>(c)], options);
            addSpatialFigures(r.figures, r.bright, r.dark);
        }
    }
    // Comes after the spatial figures, because the total curve uses DSNU and PRNU.
    if (options.plots)
        for (ChannelResult& r : result.channels) snrCurves(r.points, r.figures, r.plots);
    return result;
}

}  // namespace zorv::measure::emva
