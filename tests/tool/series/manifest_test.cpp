// The manifest a series leaves, and the earlier one it replaces.
#include <gtest/gtest.h>

#include "tool/series/capture_fixture.h"

using namespace capturetest;

TEST(CaptureManifest, EarlierManifestKeptWhenNothingIsStoredAndReplacedBeforeFramesAreOverwritten) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("m_");
    FakeCamera first(counters({0, 1, 2}));
    captureSeries(first.request(prefix, 3), SimHooks{}, {});
    const std::string earlier = zorvtest::readFile(manifestPath(prefix));
    ASSERT_EQ(manifestOf(prefix)["frames"].size(), 3u);

    // The only grab fails with -1, so this run ends with nothing stored and must leave the earlier
    // manifest byte for byte as it was.
    FakeCamera nothing({{0, -1}});
    CaptureResult r = captureSeries(nothing.request(prefix, 3), SimHooks{}, {});
    EXPECT_EQ(r.stored, 0);
    EXPECT_EQ(r.manifest, "");
    EXPECT_EQ(zorvtest::readFile(manifestPath(prefix)), earlier);

    // While frame 0 of a new run is in place the old manifest claims nothing.
    FakeCamera one(counters({7, 8}));
    CaptureRequest req = one.request(prefix, 2);
    nlohmann::json during;
    // The callback runs in the middle of the series, once frame 0 is stored, so this reads the
    // manifest as it stands on disk at that moment.
    captureSeries(req, SimHooks{}, [&](const FrameRecord& f, const CaptureResult&) {
        if (f.number == 0) during = manifestOf(prefix);
    });
    // Frame 0 is already in place but not yet listed. A run cut off here leaves a manifest that
    // claims too little, never one that describes the overwritten frames of the earlier run.
    EXPECT_EQ(during["frames"].size(), 0u);
    EXPECT_EQ(during["complete"], false);
    EXPECT_EQ(during["ending"], "in progress");
    EXPECT_EQ(manifestOf(prefix)["frames"].size(), 2u);
}

TEST(CaptureManifest, PathBytesThatAreNotUtf8) {
    std::string hex;
    struct Text {
        std::string bytes, text, hex;
    } cases[] = {
        {"plain_", "plain_", ""},
        {"caf\xc3\xa9_\xf0\x9f\x93\xb7", "caf\xc3\xa9_\xf0\x9f\x93\xb7", ""},
        {"a\xff", "a\xef\xbf\xbd", "61ff"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "c0af"},          // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "eda080"},  // surrogate
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd", "e282"},          // cut short
    };
    // Valid UTF-8 passes through with an empty hex. Otherwise each offending byte here becomes its
    // own U+FFFD (ef bf bd), so the two bytes e2 82 give two of them, and hex keeps the original
    // bytes so that the name can be recovered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(textOfBytes(c.bytes, hex), c.text);
        EXPECT_EQ(hex, c.hex);
    }
#if !defined(_WIN32)
    zorvtest::TempDir dir;
    FakeCamera cam(counters({0}));
    // The quote also checks that the name is escaped in the JSON; Windows allows neither it nor
    // raw bytes like this in a file name.
    CaptureRequest req = cam.request(dir.file("bad\xff\"_"), 1);
    CaptureResult r = captureSeries(req, SimHooks{}, {});
    ASSERT_EQ(r.stored, 1);
    auto m = manifestOf(req.prefix);
    EXPECT_EQ(m["frames"][0]["file"], "bad\xef\xbf\xbd\"_000000.raw");
    // The hex covers the whole file name, not just the bad byte: 62 61 64 is "bad", then ff, 22
    // for the quote and 5f for the underscore.
    EXPECT_EQ(m["frames"][0]["file_hex"], "626164ff225f3030303030302e726177");
#endif
}
