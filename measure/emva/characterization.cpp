#include "emva/characterization.h"

#include <cmath>
#include <stdexcept>

#include "emva/tasks.h"

namespace zorv::measure::emva {

namespace {

// Pixels farther than `sigmas` spatial noises from the mean of the image.
std::size_t findDefects(const std::vector<double>& image, int planeWidth, double sigmas, DefectPixel::Kind kind,
                        Cfa cfa, int channel, std::size_t limit, std::vector<DefectPixel>& listed) {
    double mean = 0, spread = 0;
    for (double v : image) mean += v;
    mean /= static_cast<double>(image.size());
    for (double v : image) spread += (v - mean) * (v - mean);
    const double limitDn = sigmas * std::sqrt(spread / static_cast<double>(image.size()));
    int x0 = 0, y0 = 0;
    channelOrigin(cfa, channel, x0, y0);
    const int scale = cfa == Cfa::Mono ? 1 : 2;
    std::size_t found = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (std::fabs(image[i] - mean) <= limitDn) continue;
        ++found;
        if (listed.size() >= limit) continue;
        const int x = static_cast<int>(i % static_cast<std::size_t>(planeWidth));
        const int y = static_cast<int>(i / static_cast<std::size_t>(planeWidth));
        listed.push_back({kind, x0 + scale * x, y0 + scale * y, image[i] - mean});
    }
    return found;
}

// The DSNU histograms: the dark sums, and their distance from the mean.
void dsnuHistograms(const Plane& dark, int lDark, Plots& plots) {
    const std::vector<std::uint32_t>& zDark = dark.values;
    std::uint64_t darkSum = 0;
    for (std::uint32_t v : zDark) darkSum += v;
    const double darkMean = static_cast<double>(darkSum) / static_cast<double>(zDark.size());
    plots.dsnu = histogram(zDark);
    for (double& b : plots.dsnu.bins) b = b / lDark - darkMean / lDark;
    const std::uint32_t darkCentre = static_cast<std::uint32_t>(darkMean);
    std::vector<std::uint32_t> deviation(zDark.size());
    for (std::size_t i = 0; i < zDark.size(); ++i)
        deviation[i] = zDark[i] > darkCentre ? zDark[i] - darkCentre : darkCentre - zDark[i];
    plots.dsnuAccumulated = histogram(deviation);
    for (double& b : plots.dsnuAccumulated.bins) b /= lDark;
    accumulate(plots.dsnuAccumulated, zDark.size());
}

// The PRNU histograms: the high-passed bright sums less the dark ones.
void prnuHistograms(const Plane& bright, int l, const Plane& dark, Plots& plots) {
    const std::vector<std::uint32_t>& zDark = dark.values;
    std::vector<std::int64_t> z = highPass5x5(bright.values, zDark, bright.width, bright.height);
    if (z.empty()) return;
    double zMean = 0;
    for (std::int64_t v : z) zMean += static_cast<double>(v);
    zMean /= static_cast<double>(z.size());
    const double scale = 25.0 * l;
    plots.prnu = histogram(z);
    for (double& b : plots.prnu.bins) b /= scale;
    for (auto& v : z) v = std::llabs(v - static_cast<std::int64_t>(zMean));
    plots.prnuAccumulated = histogram(z);
    for (double& b : plots.prnuAccumulated.bins) b /= scale;
    accumulate(plots.prnuAccumulated, z.size());
}

void snrCurves(const std::vector<PointRow>& points, const Figures& f, Plots& plots) {
    for (const PointRow& p : points) {
        if (p.variance == 0) continue;
        plots.snrMeasured.x.push_back(p.photons);
        plots.snrMeasured.y.push_back((p.mean - p.darkMean) / std::sqrt(p.variance));
    }
    const double floor2 = f.sigma_d_e * f.sigma_d_e + 1.0 / 12.0 / (f.K * f.K);
    const double dsnu = std::isnan(f.dsnu_e) ? 0.0 : f.dsnu_e, prnu = std::isnan(f.prnu_percent) ? 0.0 : f.prnu_percent / 100;
    for (double mp : equalSteps(f.mu_p_min, f.mu_p_sat, 100)) {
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

Characterization::Characterization(int width, int height, Cfa cfa)
    : width_(width), height_(height), cfa_(cfa), brightStack_(width, height, cfa), darkStack_(width, height, cfa) {}

void Characterization::addBrightPair(double exposureNs, double photons, const FrameView& a, const FrameView& b) {
    for (const Pair& p : bright_)
        if (p.exposureNs == exposureNs && p.photons == photons)
            throw std::invalid_argument("a bright pair at this exposure and photon count was given before");
    if (a.width != width_ || a.height != height_) throw std::invalid_argument("the frame differs in size");
    bright_.push_back({exposureNs, photons, reducePair(a, b, cfa_)});
}

void Characterization::addDarkPair(double exposureNs, const FrameView& a, const FrameView& b) {
    for (const Pair& p : dark_)
        if (p.exposureNs == exposureNs) throw std::invalid_argument("a dark pair at this exposure was given before");
    if (a.width != width_ || a.height != height_) throw std::invalid_argument("the frame differs in size");
    dark_.push_back({exposureNs, 0.0, reducePair(a, b, cfa_)});
}

void Characterization::addSpatialBright(const FrameView& frame) { brightStack_.add(frame); }
void Characterization::addSpatialDark(const FrameView& frame) { darkStack_.add(frame); }

std::vector<PointRow> Characterization::points(int channel) const {
    const std::size_t c = static_cast<std::size_t>(channel);
    std::vector<PointRow> rows;
    for (const Pair& b : bright_) {
        const Pair* dark = nullptr;
        for (const Pair& d : dark_)
            if (d.exposureNs == b.exposureNs) dark = &d;
        if (!dark) throw std::invalid_argument("an operating point has no dark pair at its exposure");
        rows.push_back({b.exposureNs, b.photons, b.stats[c].mean(), b.stats[c].variance(), dark->stats[c].mean(),
                        dark->stats[c].variance()});
    }
    sortPoints(rows);
    return rows;
}

// What the spatial pieces of a channel share: the sums and mean images.
struct Characterization::SpatialWork {
    Plane bright, dark;
    int l = 0, lDark = 0;
    std::vector<double> darkImage, netImage;
    // The spectrograms' power sums by part of their lines: DSNU, PRNU, each
    // horizontal then vertical.
    std::vector<std::vector<double>> power[4];
};

namespace {

constexpr std::size_t kLinesPerPart = 256;  // of a spectrogram, one task each

}  // namespace

// The sums first, then their statistics and mean images, each a task.
void Characterization::prepareSpatial(ChannelResult& r, SpatialWork& w, int channel,
                                      std::vector<std::function<void()>>& sums,
                                      std::vector<std::function<void()>>& images) const {
    w.l = brightStack_.frames();
    w.lDark = darkStack_.frames();
    sums.push_back([this, &w, channel] { w.bright = brightStack_.sums(channel); });
    sums.push_back([this, &w, channel] { w.dark = darkStack_.sums(channel); });
    images.push_back([this, &r, &w, channel] { r.bright = brightStack_.stats(w.bright, channel); });
    images.push_back([this, &r, &w, channel] { r.dark = darkStack_.stats(w.dark, channel); });
    images.push_back([&w] { w.darkImage = meanImage(w.dark, w.lDark); });
    images.push_back([&w] { w.netImage = meanImage(w.bright, w.l, &w.dark, w.lDark); });
}

void Characterization::spatialTasks(ChannelResult& r, SpatialWork& w, int channel, const Options& options,
                                    std::vector<std::function<void()>>& tasks) const {
    tasks.push_back([&r, &w, channel, &options, this] {
        r.defects.dark = findDefects(w.darkImage, w.dark.width, options.darkDefectSigmas, DefectPixel::Dark, cfa_,
                                     channel, options.defectListLimit, r.defects.listed);
        r.defects.bright = findDefects(w.netImage, w.dark.width, options.brightDefectSigmas, DefectPixel::Bright,
                                       cfa_, channel, options.defectListLimit, r.defects.listed);
        r.figures.defects = static_cast<double>(r.defects.dark + r.defects.bright);
    });
    if (!options.plots) return;
    tasks.push_back([&r, &w] { dsnuHistograms(w.dark, w.lDark, r.plots); });
    tasks.push_back([&r, &w] { prnuHistograms(w.bright, w.l, w.dark, r.plots); });
    // Spectrograms in parts of their lines; spectrograms() adds the parts.
    const int scale = cfa_ == Cfa::Mono ? 1 : 2;
    const int planeWidth = width_ / scale, planeHeight = height_ / scale;
    for (int s = 0; s < 4; ++s) {
        const bool prnu = s >= 2, vertical = s % 2 == 1;
        const std::size_t lines = static_cast<std::size_t>(vertical ? planeWidth : planeHeight);
        const std::size_t parts = (lines + kLinesPerPart - 1) / kLinesPerPart;
        w.power[s].resize(parts);
        for (std::size_t part = 0; part < parts; ++part)
            tasks.push_back([&r, &w, s, prnu, vertical, part] {
                const std::vector<double>& image = prnu ? w.netImage : w.darkImage;
                const double mean = prnu ? r.bright.mean - r.dark.mean : r.dark.mean;
                w.power[s][part] = spectrogramPower(image, w.dark.width, w.dark.height, vertical, mean,
                                                    part * kLinesPerPart, (part + 1) * kLinesPerPart);
            });
    }
    tasks.push_back([&r, &w] {
        const int width = w.dark.width, height = w.dark.height;
        r.plots.brightHorizontal = horizontalProfile(w.netImage, width, height);
        r.plots.brightVertical = verticalProfile(w.netImage, width, height);
        r.plots.darkHorizontal = horizontalProfile(w.darkImage, width, height);
        r.plots.darkVertical = verticalProfile(w.darkImage, width, height);
    });
}

// The spectrograms from their parts' power sums. The DSNU one is of S_dark
// over L^2 (the bright stack's L): the dark average's power times (L_dark / L)^2.
void Characterization::spectrograms(ChannelResult& r, const SpatialWork& w) const {
    Spectrum* out[4] = {&r.plots.dsnuHorizontal, &r.plots.dsnuVertical, &r.plots.prnuHorizontal,
                        &r.plots.prnuVertical};
    const double ratio = static_cast<double>(w.l) / w.lDark;
    for (int s = 0; s < 4; ++s) {
        std::vector<double> power = w.power[s][0];
        for (std::size_t part = 1; part < w.power[s].size(); ++part)
            for (std::size_t k = 0; k < power.size(); ++k) power[k] += w.power[s][part][k];
        *out[s] = spectrumOf(power, w.dark.width, w.dark.height, s % 2 == 1,
                             s >= 2 ? r.bright.mean - r.dark.mean : ratio * ratio);
    }
}

Result Characterization::compute(const Options& options) const {
    const bool spatial = brightStack_.frames() > 0 || darkStack_.frames() > 0;
    if (spatial && (brightStack_.frames() < 2 || darkStack_.frames() < 2))
        throw std::invalid_argument("each spatial stack needs at least 2 frames");
    Result result;
    result.width = width_;
    result.height = height_;
    result.cfa = cfa_;
    const int channels = channelCount(cfa_);
    result.channels.resize(static_cast<std::size_t>(channels));
    std::vector<SpatialWork> work(static_cast<std::size_t>(channels));
    std::vector<std::function<void()>> sums, images, pieces;
    for (int c = 0; c < channels; ++c) {
        ChannelResult& r = result.channels[static_cast<std::size_t>(c)];
        r.channel = channelName(cfa_, c);
        r.points = points(c);
        r.figures = temporalFigures(r.points, r.fit, options.saturationIndex);
        r.spatial = spatial;
        if (!spatial) continue;
        SpatialWork& w = work[static_cast<std::size_t>(c)];
        prepareSpatial(r, w, c, sums, images);
        spatialTasks(r, w, c, options, pieces);
    }
    runTasks(sums, options.threads);
    runTasks(images, options.threads);
    if (spatial)
        for (ChannelResult& r : result.channels) addSpatialFigures(r.figures, r.bright, r.dark);
    runTasks(pieces, options.threads);
    if (spatial && options.plots)
        for (int c = 0; c < channels; ++c) spectrograms(result.channels[static_cast<std::size_t>(c)], work[static_cast<std::size_t>(c)]);
    if (options.plots)
        for (ChannelResult& r : result.channels) snrCurves(r.points, r.figures, r.plots);
    return result;
}

}  // namespace zorv::measure::emva
