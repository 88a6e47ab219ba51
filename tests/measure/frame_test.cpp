/*
 * Checks that the lookup from pixel to channel, the channel names and the channel origins agree
 * with each other for the four Bayer orders and for mono.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <string>

using zorv::measure::Cfa;

// Every Bayer order puts each channel once in the tile, at the place its name says.
TEST(Channels, EachBayerOrderPlacesItsChannels) {
    struct Case { Cfa cfa; const char* tile; };  // names at (0,0) (1,0) (0,1) (1,1)
    const Case cases[] = {
        {Cfa::RGGB, "R Gr Gb B"}, {Cfa::GRBG, "Gr R B Gb"},
        {Cfa::GBRG, "Gb B R Gr"}, {Cfa::BGGR, "B Gb Gr R"},
    };
    for (const Case& c : cases) {
        std::string names;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // The even shifts of 2 and 4 keep the place in the tile, so this also checks that
                // the pattern repeats.
                const int channel = zorv::measure::channelAt(c.cfa, x + 2, y + 4);
                names += std::string(names.empty() ? "" : " ") + zorv::measure::channelName(c.cfa, channel);
                // Starting at -1, outside the tile, makes an origin left unset fail.
                int x0 = -1, y0 = -1;
                zorv::measure::channelOrigin(c.cfa, channel, x0, y0);
                EXPECT_EQ(x0, x);
                EXPECT_EQ(y0, y);
            }
        EXPECT_EQ(names, c.tile);
    }
}

TEST(Channels, MonoIsOneChannel) {
    EXPECT_EQ(zorv::measure::channelCount(Cfa::Mono), 1);
    EXPECT_EQ(zorv::measure::channelAt(Cfa::Mono, 3, 5), 0);
    EXPECT_STREQ(zorv::measure::channelName(Cfa::Mono, 0), "mono");
}
