// The capture's progress bar fits the terminal it is drawn on.
#include <gtest/gtest.h>

#include <string>

#include "cli/progress.h"

using namespace zorvcap;

TEST(ProgressBar, FitsEveryWidthAndKeepsWhatMattersMost) {
    BarState s;
    s.done = 1234;
    s.total = 10000;
    s.fps = 59.94;
    s.mbps = 248.6;
    s.counted = true;
    s.missed = 3;
    s.secondsLeft = 3725;
    for (int columns : {1, 10, 20, 30, 40, 50, 60, 80, 132, 300}) {
        SCOPED_TRACE(columns);
        std::string line = formatBar(s, columns);
        EXPECT_LT(static_cast<int>(line.size()), std::max(columns, 1)) << line;
        EXPECT_EQ(columns < 20 || line.find("1234/10000") != std::string::npos, true) << line;
        EXPECT_EQ(columns < 30 || line.find("3 missed") != std::string::npos, true) << line;
        EXPECT_EQ(columns < 50 || line.find("1:02:05 left") != std::string::npos, true) << line;
    }
    EXPECT_EQ(formatBar(s, 132).rfind("[###......", 0), 0u) << formatBar(s, 132);

    BarState open;  // until stopped: no bar, no time left
    open.done = 42;
    open.fps = 120;
    std::string line = formatBar(open, 80);
    EXPECT_EQ(line.rfind("42 frames", 0), 0u) << line;
    EXPECT_EQ(line.find('['), std::string::npos) << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
    EXPECT_EQ(line.find("missed"), std::string::npos) << "no counter, no claim: " << line;
}
