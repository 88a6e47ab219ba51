/*
 * Measures edge sharpness in regions of the newest raw frame and hands the results out as JSON or
 * as a JPEG crop. The meter's thread takes a frame from the slot, places the planned regions if
 * asked to, measures each one and publishes the readings under the mutex. Requests to place again
 * or to drop peaks are atomic flags that the next measurement consumes. Readings, placed regions
 * and planned regions share one order, so an index means the same region in all three.
 */
#include "view/focus_aid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "image/chart.h"
#include "image/sharpness.h"
#include "view/live_picture.h"

namespace zorvcap::view {

namespace m = zorv::measure;
namespace img = zorv::measure::image;

namespace {

// Grey leaves the switch and takes the Mono return, as would a value outside the enum.
m::Cfa cfaOf(Bayer bayer) {
    switch (bayer) {
        case Bayer::RGGB: return m::Cfa::RGGB;
        case Bayer::GRBG: return m::Cfa::GRBG;
        case Bayer::GBRG: return m::Cfa::GBRG;
        case Bayer::BGGR: return m::Cfa::BGGR;
        case Bayer::Grey: break;
    }
    return m::Cfa::Mono;
}

m::FrameView viewOf(const std::uint16_t* samples, const RawFormat& f) { return {samples, f.width, f.height}; }

// Reads one little-endian 16-bit word and keeps its low `bits` bits: at 12 bits the mask is 0xfff,
// so bytes 0x34 0xf2 give 0x234. The position is not checked; callers keep x and y inside the
// frame.
std::uint16_t sampleAt(const std::uint8_t* raw, const RawFormat& f, int x, int y) {
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x);
    const unsigned mask = f.bits >= 16 ? 0xffffu : (1u << f.bits) - 1;
    return static_cast<std::uint16_t>((raw[2 * i] | raw[2 * i + 1] << 8) & mask);
}

// Rounds to five decimals, 0.123456 to 0.12346; an absent value becomes JSON null rather than 0,
// which would read as a measurement.
nlohmann::json optional(const std::optional<double>& v) {
    return v ? nlohmann::json(std::round(*v * 1e5) / 1e5) : nlohmann::json(nullptr);
}

}  // namespace

std::vector<FocusRegion> fieldRegions() {
    // 0.8 of the half-diagonal towards a corner is 0.4 of the frame each way from the centre.
    const struct {
        const char* name;
        double x, y;
    } at[] = {{"centre", 0.5, 0.5}, {"top_left", 0.1, 0.1}, {"top_right", 0.9, 0.1},
              {"bottom_left", 0.1, 0.9}, {"bottom_right", 0.9, 0.9}};
    std::vector<FocusRegion> out;
    for (const auto& a : at) {
        FocusRegion r;
        r.name = a.name;
        // Size, orientation and reach stay at the struct's defaults, so each position looks for a
        // vertical edge within 0.2 of the half-diagonal.
        r.onChart = true;
        r.x = a.x;
        r.y = a.y;
        out.push_back(r);
    }
    return out;
}

// Unpacks the whole frame with the same mask as sampleAt. `raw` must hold at least two bytes for
// each of width times height samples.
std::vector<std::uint16_t> rawSamples(const std::uint8_t* raw, const RawFormat& f) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    const unsigned mask = f.bits >= 16 ? 0xffffu : (1u << f.bits) - 1;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint16_t>((raw[2 * i] | raw[2 * i + 1] << 8) & mask);
    return out;
}

std::vector<PlacedRegion> placeRegions(const std::vector<FocusRegion>& regions, const std::uint16_t* samples,
                                       const RawFormat& format, std::string& chartError) {
    chartError.clear();
    std::vector<img::ChartEdge> edges;
    // The chart search runs over the whole frame, so it is done at most once for all regions and
    // not at all for a plan of squares.
    const bool anyOnChart = std::any_of(regions.begin(), regions.end(), [](const FocusRegion& r) { return r.onChart; });
    if (anyOnChart) {
        edges = img::findChartEdges(viewOf(samples, format), img::ChartParams{});
        if (edges.empty()) chartError = "the chart was not found: no whole square of a slanted-edge chart in the frame";
    }
    std::vector<PlacedRegion> out;
    for (const FocusRegion& r : regions) {
        // One entry goes out for each planned region, found or not, because peaks are later
        // matched by index. The initialiser is positional and follows the field order of
        // PlacedRegion.
        PlacedRegion p{r.name, 0, 0, 0, 0, r.onChart, "", r.low};
        if (!r.onChart) {
            // As the module test places it.
            int side = std::max(1, static_cast<int>(std::lround(r.size * format.height)));
            // A side no longer than either dimension keeps the upper bounds of the clamps below
            // from going negative. On a 1920 by 1080 frame, size 0.1 at the centre gives side 108
            // and x = 960 - 54 = 906; near a border the square is shifted inwards, not cut.
            side = std::min({side, format.width, format.height});
            p.x = std::clamp(static_cast<int>(std::lround(r.x * format.width)) - side / 2, 0, format.width - side);
            p.y = std::clamp(static_cast<int>(std::lround(r.y * format.height)) - side / 2, 0, format.height - side);
            p.width = p.height = side;
        } else {
            std::vector<img::ChartEdge> near =
                edges.empty() ? std::vector<img::ChartEdge>{}
                              : img::edgesNear(edges, {{r.x, r.y}}, r.vertical, format.width, format.height);
            const double x = r.x * (format.width - 1), y = r.y * (format.height - 1);
            // The reach in pixels: 0.2 on a 1920 by 1080 frame is 0.2 * 2202.9 / 2, about 220.
            const double most = r.within * std::hypot(format.width, format.height) / 2;
            // The empty test must come first, since near[0] exists only when an edge was returned.
            if (near.empty() || std::hypot(near[0].x - x, near[0].y - y) > most) {
                char why[160];
                std::snprintf(why, sizeof why, "no %s edge of the chart within %.0f px of (%.0f, %.0f)",
                              r.vertical ? "vertical" : "horizontal", most, x, y);
                // A chart that was not found explains every missing region, so that message wins
                // over the one about distance. A non-empty `missing` is what measureRegions and
                // cropJpeg test before using the rectangle.
                p.missing = chartError.empty() ? why : chartError;
                p.width = p.height = 0;
            } else {
                const img::EdgeRegion& e = near[0].region;
                p.x = e.x;
                p.y = e.y;
                p.width = e.width;
                p.height = e.height;
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Copies each placed region out of the raw bytes and measures it alone, so the cost follows the
// regions' area and not the frame's. A failed region carries its error and no MTF50, and still
// takes its place in the result.
std::vector<RegionReading> measureRegions(const std::vector<PlacedRegion>& regions, const std::uint8_t* raw,
                                          const RawFormat& format) {
    std::vector<RegionReading> out;
    std::vector<std::uint16_t> part;
    for (const PlacedRegion& r : regions) {
        RegionReading reading;
        if (!r.missing.empty()) {
            reading.error = r.missing;
        } else {
            // The region alone, from an even corner so the colour filter keeps its phase.
            const int x0 = r.x & ~1, y0 = r.y & ~1, w = r.x + r.width - x0, h = r.y + r.height - y0;
            part.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) part[static_cast<std::size_t>(y) * w + x] = sampleAt(raw, format, x0 + x, y0 + y);
            img::EdgeMtf e = img::slantedEdgeMtf({part.data(), w, h}, cfaOf(format.bayer), {r.x - x0, r.y - y0, r.width, r.height});
            if (e.error.empty()) reading.mtf50 = e.mtf50;
            else reading.error = e.error;
        }
        out.push_back(std::move(reading));
    }
    return out;
}

Picture regionCrop(const PlacedRegion& region, const std::uint8_t* raw, const RawFormat& f, int side) {
    Picture p;
    p.channels = 1;
    // Rounded down to even and at least 2, so that each of the four cell positions has a sample:
    // 101 becomes 100.
    side = std::max(2, std::min({side, f.width, f.height}) & ~1);
    const int cx = region.x + region.width / 2, cy = region.y + region.height / 2;
    // Clamped so that a region near the border still gets a full crop, then made even. Frame width
    // minus side bounds x0, and clearing the low bit can only lower it.
    const int x0 = std::clamp(cx - side / 2, 0, f.width - side) & ~1;
    const int y0 = std::clamp(cy - side / 2, 0, f.height - side) & ~1;
    p.width = p.height = side;
    // Each of the four cell positions from its own dark and light levels
    // (a tenth of its samples in from either end) to the crop's common ones,
    // as the slanted-edge measurement scales them: a grey edge reads grey.
    const bool grey = f.bayer == Bayer::Grey;
    double lo[4], hi[4];
    for (int c = 0; c < 4; ++c) {
        std::vector<std::uint16_t> v;
        for (int y = c / 2; y < side; y += 2)
            for (int x = c % 2; x < side; x += 2) v.push_back(sampleAt(raw, f, x0 + x, y0 + y));
        std::sort(v.begin(), v.end());
        // For side 100 each position has 2500 samples, so the levels are the sorted values at 250
        // and 2249. Stray dark or bright pixels beyond them do not set the scale.
        lo[c] = v[v.size() / 10];
        hi[c] = v[v.size() - 1 - v.size() / 10];
    }
    const double commonLo = (lo[0] + lo[1] + lo[2] + lo[3]) / 4, commonHi = (hi[0] + hi[1] + hi[2] + hi[3]) / 4;
    // Maps the full range of the bit depth to 0 to 255; at 12 bits 4095 becomes 255.
    const double scale = 255.0 / static_cast<double>(f.bits >= 16 ? 0xffff : (1 << f.bits) - 1);
    p.pixels.resize(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int c = (y & 1) * 2 + (x & 1);
            double v = sampleAt(raw, f, x0 + x, y0 + y);
            // With levels 100 to 900 and common levels 200 to 1000, a sample of 500 becomes 600. A
            // flat position, hi equal to lo, is left as it is, which avoids dividing by zero.
            if (!grey && hi[c] > lo[c]) v = commonLo + (v - lo[c]) * (commonHi - commonLo) / (hi[c] - lo[c]);
            // Samples outside the tenth-in levels are extrapolated and can leave the byte range,
            // hence the clamp.
            p.pixels[static_cast<std::size_t>(y) * side + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v * scale), 0L, 255L));
        }
    return p;
}

// `maxRate` must be above zero, as the period is its inverse: 20 a second gives 50 ms.
FocusMeter::FocusMeter(FrameSlot& frames, RawFormat format, std::vector<FocusRegion> regions, double maxRate)
    : frames_(frames),
      format_(format),
      planned_(std::move(regions)),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / maxRate))) {}

FocusMeter::~FocusMeter() { join(); }

// Call it again only after join: assigning to a std::thread that is still joinable ends the
// program.
void FocusMeter::start() {
    thread_ = std::thread([this] { run(); });
}

// Returns once run has seen the slot closed. The joinable test makes it harmless before start and
// on a second call, such as the destructor's.
void FocusMeter::join() {
    if (thread_.joinable()) thread_.join();
}

void FocusMeter::run() {
    // Frames are numbered from 1, so 0 accepts whichever frame is there first. waitNewer then
    // stores the number it returned, and frames replaced in the meantime are skipped.
    long long last = 0;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        auto frame = frames_.waitNewer(last, &last);
        if (!frame) return;
        measure(std::move(frame));
        // The rate's bound: the picture thread and the grab loop keep the rest.
        next = std::max(next + period_, std::chrono::steady_clock::now() - period_);
        std::this_thread::sleep_until(next);
    }
}

void FocusMeter::measure(std::shared_ptr<const RawFrame> frame) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<PlacedRegion> placed;
    std::string chartError;
    // Reads and clears the request in one step, so a findAgain that arrives during this
    // measurement is kept for the next frame.
    const bool place = place_.exchange(false);
    if (place) {
        // The temporary sample vector lives until the end of this full expression, long enough for
        // placeRegions to read it. No lock is needed for planned_, which does not change after
        // construction.
        placed = placeRegions(planned_, rawSamples(frame->bytes.data(), format_).data(), format_, chartError);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        placed = placed_;
    }
    // Measured on local copies with the mutex free, so readout and cropJpeg need not wait for it.
    std::vector<RegionReading> readings = measureRegions(placed, frame->bytes.data(), format_);

    std::lock_guard<std::mutex> lock(mutex_);
    // The exchange stands first so that it runs even when `place` is true; otherwise a pending
    // reset would survive and drop the peaks one frame later. New placement resets too, since old
    // peaks belong to other rectangles.
    const bool reset = reset_.exchange(false) || place;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::optional<double> held = reset || i >= readings_.size() ? std::nullopt : readings_[i].peak;
        // A frame without a measurement keeps the held peak. Readings of 0.21, 0.25, none and 0.23
        // leave it at 0.25.
        if (readings[i].mtf50 && (!held || *readings[i].mtf50 > *held)) held = readings[i].mtf50;
        readings[i].peak = held;
    }
    readings_ = std::move(readings);
    if (place) {
        placed_ = std::move(placed);
        chartError_ = chartError;
    }
    lastNumber_ = frame->number;
    // Moves the frame out, so its number has to be read before this. It changes under the same
    // lock as placed_, so a crop pairs a rectangle with the frame it was measured on.
    last_ = std::move(frame);
    ++readouts_;
    const auto now = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double, std::milli>(now - began).count();
    // Zero means no readout yet, so the first time is taken whole; after that each new one weighs
    // a tenth: 10 ms followed by 20 ms gives 11.
    busyMs_ = busyMs_ == 0 ? took : 0.9 * busyMs_ + 0.1 * took;
    if (markReadouts_ == 0 && mark_ == std::chrono::steady_clock::time_point{}) mark_ = now;
    const double seconds = std::chrono::duration<double>(now - mark_).count();
    // The rate is renewed only after at least a second: 26 readouts over 1.3 s give 20.
    if (seconds >= 1.0) {
        rate_ = static_cast<double>(readouts_ - markReadouts_) / seconds;
        mark_ = now;
        markReadouts_ = readouts_;
    }
}

// Takes effect when the next measurement is published; until then readout still shows the old
// peaks.
void FocusMeter::resetPeaks() { reset_ = true; }

void FocusMeter::findAgain() { place_ = true; }

// Before the first measurement the number is 0 and the region list is empty.
std::string FocusMeter::readout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json regions = nlohmann::json::array();
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const PlacedRegion& p = placed_[i];
        const RegionReading r = i < readings_.size() ? readings_[i] : RegionReading{};
        regions.push_back({{"name", p.name},
                           {"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height},
                           {"onChart", p.onChart},
                           {"low", optional(p.low)},
                           {"mtf50", optional(r.mtf50)},
                           {"peak", optional(r.peak)},
                           {"error", r.error}});
    }
    nlohmann::json out = {{"number", lastNumber_}, {"readouts", readouts_.load()}, {"rate", std::round(rate_ * 10) / 10},
                          {"busyMs", std::round(busyMs_ * 100) / 100},
                          {"width", format_.width}, {"height", format_.height}, {"chartError", chartError_},
                          {"regions", regions}};
    // Names and errors may hold invalid UTF-8; the replace handler substitutes such bytes where
    // the default one would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first region with the name and a placed rectangle is used; one whose edge is missing gives
// an empty string, like an unknown name. The lock is held throughout, so the frame and rectangle
// cannot be exchanged meanwhile.
std::string FocusMeter::cropJpeg(const std::string& region, int side) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_) return "";
    for (const PlacedRegion& p : placed_)
        if (p.name == region && p.missing.empty()) return encodeJpeg(regionCrop(p, last_->bytes.data(), format_, side), 90);
    return "";
}

}  // namespace zorvcap::view
