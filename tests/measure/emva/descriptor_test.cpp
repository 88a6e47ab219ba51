// The descriptor text: its rules, its errors with their lines, and a round trip.
#include <gtest/gtest.h>

#include <string>

#include "emva/descriptor.h"

namespace zorv::measure::emva {
namespace {

// Tests the descriptor parser on three paths: a complete text whose sorted series are compared
// field by field, the same series written by formatDescriptor and parsed again, and a table of
// broken texts that must throw DescriptorError. The expected line numbers are counted from 1 at
// the start of the text, with comment and blank lines included, so a line inserted into kValid or
// kHead shifts the numbers the tests compare.
const char* const kValid =
    "  # an exposure sweep of two points\n"
    "v 4.0\n"
    "n 12 640 480\n"
    "b 2000000 150,5\n"
    "i b2a.png\n"
    "i b2b.png\n"
    "\n"
    "d 2000000\n"
    "i d2\\a.png\n"
    "i d2\\b.png\n"
    "d 1000000\n"
    "\ti d1a.png  \n"
    "i d1b.png\n"
    "b 1000000 75.25\n"
    "i b1a.png\n"
    "i b1b.png\n"
    "x something else\n"
    "b 3000000 500\n"
    "i s1.png\n"
    "i s2.png\n"
    "i s3.png\n"
    "d 3000000\n"
    "i t1.png\n"
    "i t2.png\n"
    "i t3.png\n"
    "i t4.png\n";

TEST(EmvaDescriptor, ParsesSeriesSortedAndSplitByImageCount) {
    const Descriptor d = parseDescriptor(kValid);
    EXPECT_EQ(d.version, "4.0");
    EXPECT_EQ(d.bits, 12);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    // The text opens with the 2 ms bright series, but the result is ordered by exposure and, at
    // equal exposure, dark before bright: 1 ms dark, 1 ms bright, 2 ms dark, 2 ms bright.
    ASSERT_EQ(d.temporal.size(), 4u);
    EXPECT_TRUE(d.temporal[0].dark);  // 1 ms: dark first, then bright
    EXPECT_EQ(d.temporal[0].exposureNs, 1e6);
    EXPECT_EQ(d.temporal[0].images, (std::vector<std::string>{"d1a.png", "d1b.png"}));
    EXPECT_FALSE(d.temporal[1].dark);
    EXPECT_EQ(d.temporal[1].photons, 75.25);
    EXPECT_EQ(d.temporal[1].line, 14);
    EXPECT_EQ(d.temporal[3].photons, 150.5);  // decimal comma
    EXPECT_EQ(d.temporal[2].images[0], "d2/a.png");
    // The 3 ms series count as spatial because they hold more than two images. Three bright
    // against four dark shows that the two sides may differ in length.
    ASSERT_EQ(d.spatial.size(), 2u);
    EXPECT_EQ(d.spatial[0].images.size(), 4u);
    EXPECT_TRUE(d.spatial[0].dark);
    EXPECT_EQ(d.spatial[1].images.size(), 3u);
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_EQ(d.warnings[0], "line 17: unknown command 'x' skipped");
}

TEST(EmvaDescriptor, FormatParsesBackToTheSameValues) {
    Descriptor d = parseDescriptor(kValid);
    // The sum is 0.30000000000000004; written with fewer digits it would come back as 0.3 and fail
    // the exact comparison below.
    d.temporal[1].photons = 0.1 + 0.2;  // needs all 17 digits
    const Descriptor again = parseDescriptor(formatDescriptor(d));
    EXPECT_EQ(again.version, d.version);
    EXPECT_EQ(again.width, d.width);
    ASSERT_EQ(again.temporal.size(), d.temporal.size());
    for (std::size_t i = 0; i < d.temporal.size(); ++i) {
        EXPECT_EQ(again.temporal[i].dark, d.temporal[i].dark);
        EXPECT_EQ(again.temporal[i].exposureNs, d.temporal[i].exposureNs);
        EXPECT_EQ(again.temporal[i].photons, d.temporal[i].photons);
        EXPECT_EQ(again.temporal[i].images, d.temporal[i].images);
    }
    ASSERT_EQ(again.spatial.size(), 2u);
    EXPECT_EQ(again.spatial[1].images, d.spatial[1].images);
    // The unknown x line is not written out again, so the second parse has nothing to warn about.
    EXPECT_TRUE(again.warnings.empty());
}

const char* const kHead = "n 12 8 8\nd 5\ni s1\ni s2\ni s3\nb 5 9\ni t1\ni t2\ni t3\n";  // lines 1-9: spatial

TEST(EmvaDescriptor, ErrorsNameTheirLine) {
    // A malformed line is reported where it stands, a series short of images or of its partner at
    // the line that opens it: "b 1 2" with one image gives 10, although the next series starts at
    // 12. What the whole text lacks, an n line or a spatial series, is reported at its last line,
    // 14 and 7 here.
    struct Case { std::string text; int line; const char* says; };
    const Case cases[] = {
        {std::string(kHead) + "b 1 2\ni a\ni b\nd\n", 13, "at least 2 fields"},
        {std::string(kHead) + "b 1 2 3\n", 10, "expected 'b EXPOSURE_NS PHOTONS'"},
        {std::string(kHead) + "b 1 x\n", 10, "photon count 'x'"},
        {std::string(kHead) + "b -1 2\n", 10, "exposure '-1'"},
        {std::string(kHead) + "d 1\ni a\ni b\nb 1 2\ni my file.png\n", 14, "expected 'i PATH'"},
        {"i a.png\n" + std::string(kHead), 1, "before any b or d"},
        {std::string(kHead) + "b 1 2\ni a\nd 1\ni c\ni d\n", 10, "at least 2 images"},
        {std::string(kHead) + "n 12 8 8\n", 10, "a second n line"},
        {"d 5\ni s1\ni s2\ni s3\nb 5 9\ni t1\ni t2\ni t3\nd 1\ni a\ni b\nb 1 2\ni c\ni d\n", 14, "no 'n BITS"},
        {std::string(kHead) + "b 1 2\ni a\ni b\n", 10, "no temporal dark series at exposure 1 ns"},
        {std::string(kHead) + "d 1\ni a\ni b\n", 10, "no temporal bright series at exposure 1 ns"},
        {std::string(kHead) + "b 1 2\ni a\ni b\nd 1\ni c\ni d\nb 1 2\ni e\ni f\n", 16, "a second temporal bright"},
        {std::string(kHead) + "b 1 2\ni a\ni b\nd 1\ni c\ni d\nd 1\ni e\ni f\n", 16, "a second temporal dark"},
        {std::string(kHead) + "b 1 2\ni a\ni b\nd 1\ni c\ni d\nb 5 10\ni e\ni f\ni g\n", 16,
         "exactly one bright and one dark"},
        {"n 12 8 8\nb 1 2\ni a\ni b\nd 1\ni c\ni d\n", 7, "no spatial series"},
        {"n 12 0 8\n", 1, "width '0'"},
        {"n 64 8 8\n", 1, "bit depth 64 is more than the 16"},
        {"n 17 8 8\n", 1, "bit depth 17"},
    };
    for (const Case& c : cases) {
        try {
            parseDescriptor(c.text);
            // The checks stand in the catch block, so without this a text that parses would pass
            // unnoticed.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const DescriptorError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace zorv::measure::emva
