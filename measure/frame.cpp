#include "frame.h"

namespace zorv::measure {

namespace {

// Channel in report order (R 0, Gr 1, Gb 2, B 3) at each tile position
// (top left, top right, bottom left, bottom right).
const int kTile[4][4] = {
    {0, 1, 2, 3},  // RGGB
    {1, 0, 3, 2},  // GRBG
    {2, 3, 0, 1},  // GBRG
    {3, 2, 1, 0},  // BGGR
};

}  // namespace

int channelCount(Cfa cfa) { return cfa == Cfa::Mono ? 1 : 4; }

const char* channelName(Cfa cfa, int channel) {
    static const char* const bayer[] = {"R", "Gr", "Gb", "B"};
    if (cfa == Cfa::Mono) return "mono";
    return channel >= 0 && channel < 4 ? bayer[channel] : "";
}

int channelAt(Cfa cfa, int x, int y) {
    if (cfa == Cfa::Mono) return 0;
    return kTile[static_cast<int>(cfa) - 1][(y & 1) * 2 + (x & 1)];
}

void channelOrigin(Cfa cfa, int channel, int& x0, int& y0) {
    x0 = y0 = 0;
    if (cfa == Cfa::Mono) return;
    for (int position = 0; position < 4; ++position) {
        if (kTile[static_cast<int>(cfa) - 1][position] == channel) {
            x0 = position & 1;
            y0 = position >> 1;
            return;
        }
    }
}

}  // namespace zorv::measure
