/*
 * Draws one unit's deviations from its module's seed and applies them to the nominal figures.
 * drawUnit only returns the Unit. The Module methods read the module's own unit member, so they
 * give nominal values until a drawn unit has been stored there. No generator state is kept, so the
 * same seed, spreads and defect counts give the same unit whenever it is drawn.
 */
#include "sim/physics/variation.h"

#include <algorithm>
#include <cmath>

#include "sim/physics/random.h"

namespace zorvsim::physics {

namespace {

// Must differ from the other stream numbers used with the module's seed, or the unit would share
// their draws.
constexpr std::uint64_t kVariationStream = 0x3000;

// Each figure has its own draw, so that a spread added to a configuration
// leaves the others' draws alone.
enum Draw {
    // The values are offsets into the stream. The channel blocks take 4 to 7, 8 to 11 and 12 to
    // 15, and the defects 17 to 20, so the next free one is 21. Renumbering would change the unit
    // of every existing seed.
    kColourR = 0,
    kColourB = 1,
    kCenterX = 2,
    kCenterY = 3,
    kChannelX = 4,     // + channel
    kChannelY = 8,     // + channel
    kFalloff = 12,     // + channel
    kFocus = 16,
    kDefects = 17,     // + kind
};

// Uniform in [-1, 1) from draw `d` of the unit's stream.
double spread(std::uint64_t key, int d) {
    return 2 * uniformOf(static_cast<std::uint32_t>(mix64(key + static_cast<std::uint64_t>(d)))) - 1;
}

// Returns the difference from the nominal count, not the count. For 50 defects, 20 percent and u =
// 0.5, 50 * 1.1 = 55 gives 5. A nominal count of 0 stays 0, and a spread of up to 100 percent
// cannot take the sum below zero.
int shiftedCount(int nominal, double percent, double u) {
    return static_cast<int>(std::lround(nominal * (1 + u * percent / 100))) - nominal;
}

}  // namespace

bool Variation::any() const {
    return colour_percent > 0 || center_px > 0 || channel_center_px > 0 || falloff_percent > 0 || focus_codes > 0 ||
           defect_percent > 0;
}

Unit drawUnit(const Module& m) {
    Unit u;
    const Variation& v = m.variation;
    if (!v.any()) return u;
    const std::uint64_t key = streamKey(m.seed, kVariationStream);
    // Only red and blue are drawn. The greens keep their default factor and serve as the
    // reference, so a 5 percent spread and a draw of 0.4 make red 1.02 times nominal.
    u.qe_factor[kR] = 1 + spread(key, kColourR) * v.colour_percent / 100;
    u.qe_factor[kB] = 1 + spread(key, kColourB) * v.colour_percent / 100;
    u.center_dx = spread(key, kCenterX) * v.center_px;
    u.center_dy = spread(key, kCenterY) * v.center_px;
    for (int c = 0; c < 4; ++c) {
        u.channel_dx[c] = spread(key, kChannelX + c) * v.channel_center_px;
        u.channel_dy[c] = spread(key, kChannelY + c) * v.channel_center_px;
        u.falloff_factor[c] = 1 + spread(key, kFalloff + c) * v.falloff_percent / 100;
    }
    u.focus_shift = static_cast<int>(std::lround(spread(key, kFocus) * v.focus_codes));
    const DefectCounts& n = m.defect_counts;
    // The order hot, dead, stuck, cluster ties the fields of DefectCounts to the draw offsets 0 to
    // 3.
    u.defect_shift = {shiftedCount(n.hot, v.defect_percent, spread(key, kDefects)),
                      shiftedCount(n.dead, v.defect_percent, spread(key, kDefects + 1)),
                      shiftedCount(n.stuck, v.defect_percent, spread(key, kDefects + 2)),
                      shiftedCount(n.cluster, v.defect_percent, spread(key, kDefects + 3))};
    return u;
}

// A nominal centre of zero or more is an absolute position that moves with the lens; a negative
// one means the channel follows centerX(). The channel's own offset comes on top: 950 with a lens
// shift of 3 and a channel offset of -1 gives 952.
double Module::channelCenterX(int ch) const {
    double nominal = shading.channel_center_x[ch];
    return (nominal >= 0 ? nominal + unit.center_dx : centerX()) + unit.channel_dx[ch];
}

double Module::channelCenterY(int ch) const {
    double nominal = shading.channel_center_y[ch];
    return (nominal >= 0 ? nominal + unit.center_dy : centerY()) + unit.channel_dy[ch];
}

// Capped at 1 because a larger falloff would make the light at the corner negative: 0.9 * 1.2 =
// 1.08 becomes 1.
double Module::falloff(int ch) const { return std::min(1.0, shading.corner_falloff[ch] * unit.falloff_factor[ch]); }

// Kept within the codes 0 to 1023, so 1020 shifted by 8 gives 1023.
int Module::bestFocus() const { return std::clamp(psf.focus_best_code + unit.focus_shift, 0, 1023); }

DefectCounts Module::defectCounts() const {
    const DefectCounts& n = defect_counts;
    const DefectCounts& s = unit.defect_shift;
    return {n.hot + s.hot, n.dead + s.dead, n.stuck + s.stuck, n.cluster + s.cluster};
}

}  // namespace zorvsim::physics
