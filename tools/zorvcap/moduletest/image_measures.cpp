/*
 * Supplies the image measurement functions a test run looks up by group name, turning stacks of
 * frames into named values. imageMeasures builds the table; most groups average their stack, hand
 * it to the measure library and translate its report, while the level and noise groups work on two
 * single frames. Dark frames give the black level for blemishes and shading and the hot-pixel view
 * for defects. measureDefects serves both the defects group and the blemish search, which fills
 * defect pixels first. An error text from the library becomes a MeasureError, or an unmeasured
 * entry where one region fails.
 */
#include "moduletest/image_measures.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "emva/reduce.h"
#include "image/sharpness.h"
#include "moduletest/catalogue.h"

namespace zorvcap::moduletest {
namespace {

namespace m = zorv::measure;
namespace img = zorv::measure::image;

// A stack averaged, with the view the functions take.
struct Averaged {
    explicit Averaged(const FrameStack& stack) : pixels(averageOf(stack)), format(stack.format) {}
    // The view points into `pixels`, so it is good just as long as this object lives.
    m::FrameView view() const { return {pixels.data(), format.width, format.height}; }
    std::vector<std::uint16_t> pixels;
    FrameFormat format;
};

// A measure function's error: what the frames do not allow, not a board fault.
void check(const std::string& error, const char* what) {
    if (!error.empty()) throw MeasureError(std::string(what) + ": " + error);
}

// Mean level and temporal noise per channel from the first two frames.
MeasureResult pairLevels(const FrameStack& f, const char* meanName, const char* noiseName) {
    // The noise comes from the difference of two frames, in which the fixed pattern cancels; an
    // average would hide it. Frames after the second are not used.
    if (f.frames.size() < 2) throw MeasureError(std::string(noiseName) + " needs two frames (frames = 2)");
    MeasureResult r;
    std::vector<m::emva::PairStats> stats = m::emva::reducePair(f.view(0), f.view(1), f.format.cfa);
    for (std::size_t c = 0; c < stats.size(); ++c) {
        const char* ch = m::channelName(f.format.cfa, static_cast<int>(c));
        r.values[resultName(meanName, ch)] = stats[c].mean();
        r.values[resultName(noiseName, ch)] = stats[c].noise();
    }
    return r;
}

// The dark level as the functions subtract it: the mean of the dark frames.
double darkLevel(const MeasureInput& in) {
    // Without dark frames nothing is subtracted: the black level is 0.
    if (!in.dark) return 0;
    Averaged d(*in.dark);
    double sum = 0;
    for (std::uint16_t v : d.pixels) sum += v;
    return d.pixels.empty() ? 0 : sum / static_cast<double>(d.pixels.size());
}

// A binary PGM: a text header, then one raw byte per pixel. `map` must hold width x height bytes,
// which is not checked here.
std::string pgm(int width, int height, const std::vector<std::uint8_t>& map) {
    std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(map.begin(), map.end());
    return out;
}

MeasureResult defects(const MeasureInput& in) {
    img::DefectReport r = measureDefects(in);
    MeasureResult out;
    out.values = {{"defects_hot", r.hot},
                  {"defects_dead", r.dead},
                  {"defects_stuck", r.stuck},
                  {"defect_clusters_adjacent", static_cast<double>(r.adjacentClusters.size())},
                  {"defect_clusters_same_channel", static_cast<double>(r.sameChannelClusters.size())}};
    // Clusters are reported as counts alone; the single pixels go out with position and kind, in
    // the order of the report.
    for (const img::Defect& d : r.defects) out.defects.push_back({d.x, d.y, img::defectKindName(d.kind)});
    const FrameFormat& f = in.frames.format;
    out.attachments.push_back({"defect_map.pgm", pgm(f.width, f.height, img::defectMap(f.width, f.height, r.defects))});
    return out;
}

// Blemishes are the optics' alone: defect pixels are filled from their
// channel's good neighbours first, so that neither a block of dead pixels
// nor hot pixels, which follow the temperature, read as one.
MeasureResult blemishes(const MeasureInput& in, img::BlemishParams p) {
    // `p` is this call's own copy, so setting the pattern and black level per stack leaves the
    // table's parameters as they were.
    p.cfa = in.frames.format.cfa;
    p.blackDn = darkLevel(in);
    Averaged flat(in.frames);
    std::vector<img::Defect> found;
    try {
        found = measureDefects(in).defects;
    } catch (const std::exception&) {
        // Thresholds that cannot be had here (no gain or exposure time): the plain DN ones.
        MeasureInput plain = in;
        // The copy refers to the same frames; just the thresholds change. If the second search
        // throws too, the exception goes on to the caller.
        plain.defects = DefectThresholds{};
        found = measureDefects(plain).defects;
    }
    // Filled in place, so the view handed to findBlemishes must be taken after this.
    img::fillDefects(flat.pixels, flat.format.width, flat.format.height, p.cfa, found);
    img::BlemishReport r = img::findBlemishes(flat.view(), p);
    check(r.error, "blemishes");
    MeasureResult out;
    out.values["blemish_count"] = static_cast<double>(r.blemishes.size());
    // Relies on findBlemishes putting the largest first. The depth below is that same blemish's,
    // which need not be the deepest one.
    out.values["blemish_largest_diameter"] = r.blemishes.empty() ? 0 : r.blemishes[0].diameterPx;
    out.values["blemish_largest_depth"] = r.blemishes.empty() ? 0 : r.blemishes[0].depth;
    return out;
}

MeasureResult shading(const MeasureInput& in, img::ShadingParams p) {
    p.cfa = in.frames.format.cfa;
    p.blackDn = darkLevel(in);
    // The temporary average lives until the end of this statement, long enough for the call; a
    // view kept in a variable would point at freed pixels.
    img::ShadingReport r = img::measureShading(Averaged(in.frames).view(), p);
    check(r.error, "shading");
    MeasureResult out;
    for (std::size_t c = 0; c < r.channels.size(); ++c)
        out.values[resultName("shading_corner_ratio", m::channelName(p.cfa, static_cast<int>(c)))] =
            r.channels[c].cornerRatio;
    // The straight distance from both offsets: 3 and -4 give 5.
    if (r.centreFound) out.values["optical_centre_offset"] = std::hypot(r.offsetX, r.offsetY);
    else out.unmeasured["optical_centre_offset"] = "no optical centre: the field shows no fall-off";
    return out;
}

// The stack is averaged once and that frame serves all regions. No black level is taken off here,
// and an empty region list gives an empty result.
MeasureResult sharpness(const MeasureInput& in) {
    Averaged frame(in.frames);
    MeasureResult out;
    for (const PixelRegion& g : in.regions) {
        img::EdgeMtf e = img::slantedEdgeMtf(frame.view(), in.frames.format.cfa, {g.x, g.y, g.width, g.height});
        // One region without an edge leaves the others measured.
        if (e.error.empty()) out.values[resultName("mtf50", g.name)] = e.mtf50;
        else out.unmeasured[resultName("mtf50", g.name)] = "region " + g.name + ": " + e.error;
    }
    return out;
}

}  // namespace

// Brings a hot threshold to DN. With a gain of 2 DN per electron, 5 electrons become 10 DN; 10
// e-/s over 0.5 s are also 5 electrons and 10 DN. Gain and exposure are the dark stack's, as hot
// pixels are judged in the dark frames. A threshold in DN returns before `dark` is looked at, so
// that may be null.
double hotAboveDn(const DefectThresholds& t, const FrameStack* dark) {
    using U = DefectThresholds::HotUnit;
    if (t.hotUnit == U::Dn) return t.hotAbove;
    if (!dark || !dark->dnPerElectron)
        throw MeasureError("defects: a hot threshold in electrons needs the module's gain (dn_per_electron)");
    if (t.hotUnit == U::Electrons) return t.hotAbove * *dark->dnPerElectron;
    if (!dark->exposureSeconds)
        throw MeasureError("defects: a hot threshold in e-/s needs the dark frames' exposure time, "
                                 "which the board does not report");
    // Reached for e-/s by elimination; a new unit needs its own case above or it would be scaled
    // by the exposure time.
    return t.hotAbove * *dark->exposureSeconds * *dark->dnPerElectron;
}

zorv::measure::image::DefectReport measureDefects(const MeasureInput& in) {
    img::DefectParams p;
    p.cfa = in.frames.format.cfa;
    p.hotAboveDn = hotAboveDn(in.defects, in.dark);
    p.deadBelowFraction = in.defects.deadBelowFraction;
    p.stuckWithinDn = in.defects.stuckWithinDn;
    p.stuckAwayDn = in.defects.stuckAwayDn;
    p.medianWindow = in.defects.window;
    // The current frames are the bright ones, unless they are the dark ones.
    const bool bright = !in.capped;
    Averaged dark(in.dark ? *in.dark : FrameStack{in.frames.format, {}, {}, {}});
    Averaged light(bright ? in.frames : FrameStack{in.frames.format, {}, {}, {}});
    // averageOf gives no pixels for an empty stack, yet the format still has a width and height. A
    // default view is passed instead, so that the search is not given a size with no samples
    // behind it. `dark` and `light` own the pixels and must outlive the search.
    m::FrameView darkView = in.dark ? dark.view() : m::FrameView{};
    m::FrameView lightView = bright ? light.view() : m::FrameView{};
    img::DefectReport r = img::findDefects(darkView, lightView, p);
    check(r.error, "defects");
    return r;
}

// Frames must be at least as long as the first, whose size sets the loop. No frames give an empty
// result, and a single one comes back unchanged.
std::vector<std::uint16_t> averageOf(const FrameStack& stack) {
    if (stack.frames.empty()) return {};
    if (stack.frames.size() == 1) return stack.frames[0];
    // 32 bits hold the sum of 65536 frames of full 16-bit samples, with the rounding term added.
    std::vector<std::uint32_t> sum(stack.frames[0].size());
    for (const std::vector<std::uint16_t>& f : stack.frames)
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += f[i];
    const std::uint32_t n = static_cast<std::uint32_t>(stack.frames.size());
    std::vector<std::uint16_t> mean(sum.size());
    // Adding n / 2 rounds to the nearest level: 10 and 11 give (21 + 1) / 2 = 11, and 10, 10, 11
    // give (31 + 1) / 3 = 10.
    for (std::size_t i = 0; i < sum.size(); ++i) mean[i] = static_cast<std::uint16_t>((sum[i] + n / 2) / n);
    return mean;
}

// The keys must match the catalogue's group names. Parameters are copied into the functions, so
// the table may outlive `params`.
MeasureTable imageMeasures(const ImageMeasureParams& params) {
    MeasureTable t;
    t["levels"] = [](const MeasureInput& in) { return pairLevels(in.frames, "mean_level", "temporal_noise"); };
    // Same work as "levels" under other result names; the phase is what makes the frames dark, and
    // nothing here checks that the lens was capped.
    t["dark"] = [](const MeasureInput& in) { return pairLevels(in.frames, "dark_level", "dark_noise"); };
    t["defects"] = [](const MeasureInput& in) { return defects(in); };
    t["blemishes"] = [p = params.blemishes](const MeasureInput& in) { return blemishes(in, p); };
    t["shading"] = [p = params.shading](const MeasureInput& in) { return shading(in, p); };
    t["sharpness"] = [](const MeasureInput& in) { return sharpness(in); };
    return t;
}

}  // namespace zorvcap::moduletest
