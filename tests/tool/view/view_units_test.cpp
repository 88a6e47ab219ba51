// The live view's parts that need no browser: exposure and gain as register
// writes, the request rules, the token, the picture the page gets, and the
// board loop on the simulated board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "series/frame_counter.h"
#include "sim/zorvsim.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "view/board_loop.h"
#include "view/list_control.h"
#include "view/live_picture.h"
#include "view/request_rules.h"
#include "view/token.h"
#include "view/view_command.h"

using namespace zorvcap;
using namespace zorvcap::view;

namespace {

// ---- exposure and gain -----------------------------------------------------

TEST(ListControl, SplitsTheNumberHighPartFirst) {
    // Mode 3 carries 8 data bits a register, so the two registers join to 0x03e8, which is 1000,
    // and the maximum is 16 bits of ones.
    ListControl exposure({{0x3000, 0x03}, {0x3001, 0xe8}}, 3);
    EXPECT_EQ(exposure.initial(), 1000u);
    EXPECT_EQ(exposure.maximum(), 0xffffu);
    // 500 is 0x01f4, split into 0x01 for the first register in the list and 0xf4 for the second.
    auto w = exposure.writes(500);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].address, 0x3000u);
    EXPECT_EQ(w[0].value, 0x01u);
    EXPECT_EQ(w[1].address, 0x3001u);
    EXPECT_EQ(w[1].value, 0xf4u);
    // 70000 is 0x11170; keeping its low 16 bits alone would write 0x1170, a small value, where the
    // largest was asked for.
    w = exposure.writes(70000);  // clamped
    EXPECT_EQ(w[0].value, 0xffu);
    EXPECT_EQ(w[1].value, 0xffu);
}

TEST(ListControl, FollowsAWriteToOneOfItsRegisters) {
    ListControl exposure({{0x3000, 0x03}, {0x3001, 0xe8}}, 3);
    // Only the byte of the written register is replaced: 0x03e8 with a new high byte 0x01 gives
    // 0x01e8, which is 488.
    EXPECT_EQ(exposure.afterWrite(1000, 0x3000, 0x01), 0x01e8u);
    EXPECT_EQ(exposure.afterWrite(1000, 0x3001, 0x2f4), 0x03f4u);  // the register's 8 bits only
    // A register outside the list gives no value at all, so a caller can tell "not touched" from a
    // control that is now 0.
    EXPECT_EQ(exposure.afterWrite(1000, 0x3002, 0x01), std::nullopt);
    ListControl wide({{0x10, 0x0001}, {0x12, 0x8000}}, 2);
    EXPECT_EQ(wide.afterWrite(0x00018000u, 0x10, 0xabcd), 0xabcd8000u);
}

TEST(ListControl, SixteenBitModesTakeSixteenBitsARegister) {
    // Mode 2 carries 16 data bits, so the first register counts in steps of 65536: 0x0001 and
    // 0x8000 join to 0x00018000.
    ListControl c({{0x10, 0x0001}, {0x12, 0x8000}}, 2);
    EXPECT_EQ(c.initial(), 0x00018000u);
    auto w = c.writes(0x00027fffu);
    EXPECT_EQ(w[0].value, 0x0002u);
    EXPECT_EQ(w[1].value, 0x7fffu);
    ListControl one({{0x3002, 0x1ff}}, 3);  // bits beyond the register's width are not part of it
    EXPECT_EQ(one.initial(), 0xffu);
    EXPECT_EQ(one.maximum(), 0xffu);
    // A settings file may lack a list; the control built from no registers says so through
    // empty().
    EXPECT_TRUE(ListControl({}, 3).empty());
}

TEST(ListControl, ListsAreReadAsTheLibraryReadsThem) {
    zorvtest::TempDir dir;
    auto path = dir.write("s.ini",
                          "[Sensor]\nwidth=4\n[ParaList]\n0x2000,0x01\n[Exposure_ParaList]\n0x3000,0x02\n"
                          "0x3001,0x80 // low\n[Gain_ParaList]\n// one register\n0x3002,0x20\n");
    // The [ParaList] entry must not end up in either list, and comments must be dropped both after
    // a value and on a line of their own.
    RunLists lists = readRunLists(path);
    ASSERT_EQ(lists.exposure.size(), 2u);
    EXPECT_EQ(lists.exposure[1].address, 0x3001u);
    EXPECT_EQ(lists.exposure[1].value, 0x80u);
    ASSERT_EQ(lists.gain.size(), 1u);
    // 0x02 and 0x80 join to 0x0280, so the order of the lines in the file is the order from high
    // to low.
    EXPECT_EQ(ListControl(lists.exposure, 3).initial(), 0x280u);
}

// ---- requests --------------------------------------------------------------

TEST(RequestRules, EachRuleRefusesWhatItShould) {
    // The port is part of the rules: it has to match in Host and in Origin, and it is part of the
    // cookie's name, so a cookie for port 84701 does not serve for 8470.
    RequestRules rules(AccessToken("abc123"), "127.0.0.1", 8470);
    // Most refused rows break one rule and keep the others, so the verdict shows which rule spoke.
    // An empty token parameter is a wrong token, not a missing one. A POST needs an Origin that
    // agrees with its own Host: localhost is accepted when both name it, but not when Host gives
    // the numeric address.
    struct Case {
        const char* method;
        const char* target;
        const char* host;
        const char* origin;  // null: no Origin header
        const char* cookie;
        Verdict verdict;
    } cases[] = {
        {"GET", "/?token=abc123", "127.0.0.1:8470", nullptr, "", Verdict::Pass},
        {"GET", "/", "localhost:8470", nullptr, "zorvview_8470=abc123", Verdict::Pass},
        {"GET", "/", "[::1]:8470", nullptr, "a=b; zorvview_8470=abc123", Verdict::Pass},
        {"GET", "/?token=abc123", "evil.example:8470", nullptr, "", Verdict::WrongHost},
        {"GET", "/?token=abc123", "127.0.0.1:8471", nullptr, "", Verdict::WrongHost},
        {"GET", "/?token=abc123", "", nullptr, "", Verdict::WrongHost},
        {"GET", "/", "127.0.0.1:8470", nullptr, "", Verdict::NoToken},
        {"GET", "/?xtoken=abc123", "127.0.0.1:8470", nullptr, "", Verdict::NoToken},
        {"GET", "/", "127.0.0.1:8470", nullptr, "zorvview_84701=abc123", Verdict::NoToken},
        {"GET", "/?token=abc12", "127.0.0.1:8470", nullptr, "", Verdict::WrongToken},
        {"GET", "/?token=", "127.0.0.1:8470", nullptr, "", Verdict::WrongToken},
        {"POST", "/api/store?token=abc123", "127.0.0.1:8470", "http://127.0.0.1:8470", "", Verdict::Pass},
        {"POST", "/api/store", "localhost:8470", "http://localhost:8470", "zorvview_8470=abc123", Verdict::Pass},
        {"POST", "/api/store?token=abc123", "127.0.0.1:8470", nullptr, "", Verdict::WrongOrigin},
        {"POST", "/api/store?token=abc123", "127.0.0.1:8470", "http://evil.example", "", Verdict::WrongOrigin},
        {"POST", "/api/store?token=abc123", "127.0.0.1:8470", "http://localhost:8470", "", Verdict::WrongOrigin},
        {"POST", "/api/store?token=abc123", "127.0.0.1:8470", "null", "", Verdict::WrongOrigin},
        {"PUT", "/api/store?token=abc123", "127.0.0.1:8470", "http://127.0.0.1:8470", "", Verdict::WrongMethod},
    };
    for (const auto& c : cases) {
        // An absent Origin and an empty one are different facts, so the flag after the cookie
        // tells them apart; the null pointer itself must not reach the string.
        RequestFacts f{c.method, c.target, c.host, c.origin ? c.origin : "", c.cookie, c.origin != nullptr, {}, false};
        EXPECT_EQ(rules.judge(f), c.verdict) << c.method << " " << c.target << " Host " << c.host;
    }
}

TEST(RequestRules, BoundAddressCountsAsThisServer) {
    RequestRules rules(AccessToken("t"), "192.0.2.7", 80);
    RequestFacts f{"GET", "/?token=t", "192.0.2.7:80", "", "", false, {}, false};
    EXPECT_EQ(rules.judge(f), Verdict::Pass);
    // One digit off the bound address is refused, although the token is still right.
    f.host = "192.0.2.8:80";
    EXPECT_EQ(rules.judge(f), Verdict::WrongHost);
}

TEST(RequestRules, BrowsersAskingForAnotherPageAndRepeatedHostsAreRefused) {
    RequestRules rules(AccessToken("abc123"), "127.0.0.1", 8470);
    // The token is right in each row, so the verdict hangs on the fetch site and the repeated Host
    // alone. The value is compared without regard to case, and a repeated Host is refused even for
    // a request from the same origin.
    const struct {
        const char* fetchSite;
        bool repeatedHost;
        Verdict verdict;
    } cases[] = {
        {"", false, Verdict::Pass},            // no browser: the token decides
        {"same-origin", false, Verdict::Pass},
        {"none", false, Verdict::Pass},        // typed into the address bar
        {"Same-Origin", false, Verdict::Pass},
        {"same-site", false, Verdict::CrossSite},  // another port of this machine
        {"cross-site", false, Verdict::CrossSite},
        {"same-origin", true, Verdict::RepeatedHost},
    };
    for (const auto& c : cases) {
        RequestFacts f{"GET", "/api/current?token=abc123", "127.0.0.1:8470", "", "", false, c.fetchSite, c.repeatedHost};
        EXPECT_EQ(rules.judge(f), c.verdict) << c.fetchSite << " repeated Host " << c.repeatedHost;
    }
    // A page from elsewhere is forbidden (403); a request with two Hosts is malformed (400).
    EXPECT_EQ(statusOf(Verdict::CrossSite), 403);
    EXPECT_EQ(statusOf(Verdict::RepeatedHost), 400);
}

TEST(BindWarning, OnlyLoopbackAddressesListenWithoutOne) {
    for (const char* quiet : {"127.0.0.1", "127.0.0.2", "::1"}) EXPECT_EQ(bindWarning(quiet), "") << quiet;
    for (const char* loud : {"0.0.0.0", "::", "192.168.1.20", "10.0.0.1", "fe80::1"}) {
        const std::string w = bindWarning(loud);
        // rfind from position 0 can match at the very start alone, so this checks that the warning
        // begins with the text.
        EXPECT_EQ(w.rfind("zorvcap: warning: listening on " + std::string(loud) + ",", 0), 0u) << w;
        EXPECT_NE(w.find("can write sensor registers"), std::string::npos) << w;
    }
}

TEST(AccessToken, IsLongRandomHex) {
    AccessToken a, b;
    // 64 hex digits are 32 bytes, 256 bits, so two tokens that come out equal mean the source is
    // not random.
    EXPECT_EQ(a.text().size(), 64u);
    EXPECT_EQ(a.text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.text(), b.text());
    EXPECT_TRUE(a.matches(a.text()));
    EXPECT_FALSE(a.matches(b.text()));
    // A token short by its last digit, or with one added, must fail: a comparison over the shorter
    // length would accept both.
    EXPECT_FALSE(a.matches(a.text().substr(0, 63)));
    EXPECT_FALSE(a.matches(a.text() + "0"));
    EXPECT_FALSE(a.matches(""));
}

// ---- the picture -----------------------------------------------------------

std::vector<std::uint8_t> frameOf(const std::vector<unsigned>& words) {
    // Lays each sample out as two bytes, low byte first: 0x8064 becomes 0x64, 0x80. The high byte
    // is kept whole, so a test can set bits above the format's depth.
    std::vector<std::uint8_t> raw;
    for (unsigned w : words) {
        raw.push_back(static_cast<std::uint8_t>(w & 0xff));
        raw.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return raw;
}

TEST(LivePicture, OnePixelACellWithRawMeansAndHistograms) {
    // 4 x 2, GRBG: cells (G R / B G) of (100 1020 / 0 300) and (200 4 / 8 400); a stray high bit on one G.
    auto raw = frameOf({100 | 0x8000, 1020, 200, 4, 0, 300, 8, 400});
    RawFormat f{4, 2, 10, Bayer::GRBG};
    LivePicture live = developLive(raw.data(), f);
    ASSERT_EQ(live.picture.width, 2);
    ASSERT_EQ(live.picture.height, 1);
    ASSERT_EQ(live.picture.channels, 3);
    std::vector<int> px(live.picture.pixels.begin(), live.picture.pixels.end());
    // Ten bits become eight by dropping two: 1020 gives 255 and 4 gives 1. The two greens of a
    // cell are shifted first and then averaged with rounding: 100 and 300 give 25 and 75, so 50.
    EXPECT_EQ(px, (std::vector<int>{255, (25 + 75 + 1) / 2, 0, 1, (50 + 100 + 1) / 2, 2}));
    ASSERT_EQ(live.channels.size(), 3u);
    // Channels come in the order red, green, blue. Means are taken over the raw ten-bit samples,
    // not the eight-bit picture, and green counts both of its samples in each cell.
    EXPECT_DOUBLE_EQ(live.channels[0].mean, (1020 + 4) / 2.0);
    EXPECT_DOUBLE_EQ(live.channels[1].mean, (100 + 300 + 200 + 400) / 4.0);
    EXPECT_DOUBLE_EQ(live.channels[2].mean, (0 + 8) / 2.0);
    EXPECT_EQ(live.channels[0].histogram[63], 1u);   // 1020 >> 4
    EXPECT_EQ(live.channels[0].histogram[0], 1u);    // 4
    EXPECT_EQ(live.channels[1].histogram[6], 1u);    // 100, its stray bit masked
    EXPECT_EQ(live.channels[1].histogram[18], 1u);   // 300
}

TEST(LivePicture, GreyAndTinyFramesKeepTheirSize) {
    // One row of three samples holds no complete 2 x 2 cell, so the RGGB frame must come out like
    // the grey one: a single channel at full size rather than a picture of height 0.
    auto raw = frameOf({0, 1023, 512});
    for (Bayer b : {Bayer::Grey, Bayer::RGGB}) {
        LivePicture live = developLive(raw.data(), RawFormat{3, 1, 10, b});
        EXPECT_EQ(live.picture.width, 3);
        EXPECT_EQ(live.picture.channels, 1);
        EXPECT_EQ(live.channels.size(), 1u);
        EXPECT_DOUBLE_EQ(live.channels[0].mean, 1535 / 3.0);
        EXPECT_EQ(live.picture.pixels[1], 255);
    }
}

TEST(LivePicture, JpegDecodesToThePicture) {
    Picture p{16, 8, 3, {}};
    // The colour changes at column 8, on the edge of a JPEG block of 8 x 8, so no block contains
    // the step.
    for (int i = 0; i < 16 * 8; ++i) {
        p.pixels.push_back(static_cast<std::uint8_t>(i % 16 < 8 ? 200 : 20));
        p.pixels.push_back(60);
        p.pixels.push_back(120);
    }
    std::string jpeg = encodeJpeg(p, 90);
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, which the index
    // arithmetic below relies on.
    unsigned char* back = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                                static_cast<int>(jpeg.size()), &w, &h, &n, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    // Row 4, columns 2 and 13: one red sample from each half, well away from the edge. JPEG is
    // lossy, hence the tolerance.
    EXPECT_NEAR(back[3 * (4 * 16 + 2)], 200, 12);
    EXPECT_NEAR(back[3 * (4 * 16 + 13)], 20, 12);
    // The decoder allocated this buffer and the caller has to release it; the EXPECT checks above
    // do not return early, so this line is reached when they fail.
    stbi_image_free(back);
}

// ---- the board loop --------------------------------------------------------

class BoardLoopTest : public zorvtest::SimTest {
protected:
    // The registers match those the tests write by hand: exposure at 0x3000 and 0x3001 starts at
    // 0x03e8, which is 1000, and gain sits at 0x3002.
    ViewSetup setup() {
        ViewSetup s;
        s.settings = ZORV_EXAMPLE_SETTINGS;
        s.board = "0";
        s.format = RawFormat{1920, 1080, 10, Bayer::RGGB};
        s.slave = 106;  // as the example settings give them
        s.mode = 3;
        s.exposure = ListControl({{0x3000, 0x03}, {0x3001, 0xe8}}, 3);
        s.gain = ListControl({{0x3002, 0x10}}, 3);
        s.storePrefix = dir.file("frames/view_");
        return s;
    }

    // Turns a call that answers through a callback into one that blocks and returns the answer.
    // Reply has to be named by the caller, as it cannot be deduced from the lambda.
    template <typename Reply, typename Call>
    Reply await(Call call) {
        std::promise<Reply> p;
        auto f = p.get_future();
        // The callback refers to the promise on this stack frame, so it may not leave before the
        // answer is in. The call must answer exactly once: no answer would block get() for good,
        // and a second set_value would throw.
        call([&p](Reply r) { p.set_value(r); });
        return f.get();
    }

    zorvtest::TempDir dir;
};

TEST_F(BoardLoopTest, GrabsOnWhileNobodyTakesFramesAndServesRequestsBetweenGrabs) {
    // Declared before the loop so that it is destroyed after it, as the loop hands its frames over
    // through the slot.
    FrameSlot slot;
    BoardLoop loop(setup(), slot);
    loop.start();
    // No reader of the slot: the grab loop goes on all the same.
    long long first = 0;
    // Waits for the first frame and takes its number as the base. The frame stays held while the
    // loop grabs on, so a reader that keeps one must not stall the grabbing.
    auto frame = slot.waitNewer(0, &first);
    ASSERT_TRUE(frame);
    while (loop.status().grabbed < first + 20) std::this_thread::yield();

    RegReply id = await<RegReply>([&](auto done) { loop.readRegister({106, 0x1000, 0, 3}, done); });
    EXPECT_EQ(id.result, 0);
    EXPECT_EQ(id.value, 0x5a);
    // The same register that was just read refuses a write, and the board library's code has to
    // reach the caller unchanged, with a text beside it.
    RegReply ro = await<RegReply>([&](auto done) { loop.writeRegister({106, 0x1000, 1, 3}, false, done); });
    EXPECT_EQ(ro.result, ZORVSIM_E_I2C_READ_ONLY);
    EXPECT_FALSE(ro.text.empty());
    ControlReply gain = await<ControlReply>([&](auto done) { loop.setControl(Control::Gain, 0x20, done); });
    EXPECT_EQ(gain.result, 0);
    // Reads the register back through the board, so the gain is known to have been written and not
    // just noted in the status.
    RegReply back = await<RegReply>([&](auto done) { loop.readRegister({106, 0x3002, 0, 3}, done); });
    EXPECT_EQ(back.value, 0x20);
    EXPECT_EQ(loop.status().gain, 0x20u);
    // The register panel's writes move the controls they touch.
    EXPECT_EQ(loop.status().exposure, 1000u);
    // Writes the high byte alone; the control keeps its low byte 0xe8 and moves from 1000 to 488.
    await<RegReply>([&](auto done) { loop.writeRegister({106, 0x3000, 0x01, 3}, false, done); });
    EXPECT_EQ(loop.status().exposure, 0x01e8u);
    // The same tracking has to work with the flag set to true, which the other writes leave false.
    await<RegReply>([&](auto done) { loop.writeRegister({106, 0x3002, 0x30, 3}, true, done); });
    EXPECT_EQ(loop.status().gain, 0x30u);
    CurrentReply cur = await<CurrentReply>([&](auto done) { loop.readCurrents(done); });
    EXPECT_EQ(cur.result, 0);
    EXPECT_EQ(cur.microamps[0], 85000);

    LoopStatus s = loop.status();
    // Frames that nobody took from the slot do not count as missed.
    EXPECT_EQ(s.missed, 0);
    EXPECT_EQ(s.failedGrabs, 0);
    EXPECT_TRUE(s.grabError.empty());
    // The board state is read right after this call, so stop() may return only when the camera is
    // closed.
    loop.stop();
    // Camera closed: rails off.
    ZorvSimBoardState st{};
    ASSERT_EQ(ZorvSim_GetBoardState(0, &st), 0);
    EXPECT_EQ(st.voltages[0], 0);
    EXPECT_EQ(st.video, 0);
}

TEST_F(BoardLoopTest, ABoardThatGivesNoFramesIsReportedAndStillServed) {
    FrameSlot slot;
    BoardLoop loop(setup(), slot);
    loop.start();
    while (loop.status().grabbed < 5) std::this_thread::yield();
    // Standby: the sensor stops streaming, the loop says why and goes on.
    RegReply standby = await<RegReply>([&](auto done) { loop.writeRegister({106, 0x2000, 0, 3}, false, done); });
    ASSERT_EQ(standby.result, 0);
    while (loop.status().grabError.empty()) std::this_thread::yield();
    EXPECT_NE(loop.status().grabError.find("stream"), std::string::npos) << loop.status().grabError;
    // Register requests must still be answered while the grabs fail.
    RegReply id = await<RegReply>([&](auto done) { loop.readRegister({106, 0x1000, 0, 3}, done); });
    EXPECT_EQ(id.value, 0x5a);
    // Streaming again: the counter restarts, and frames come.
    long long before = loop.status().grabbed;
    await<RegReply>([&](auto done) { loop.writeRegister({106, 0x2000, 1, 3}, false, done); });
    while (loop.status().grabbed < before + 3) std::this_thread::yield();
    EXPECT_TRUE(loop.status().grabError.empty());
    // A frame counter that starts over is counted as one restart; it must not be read as a gap and
    // added to the missed frames.
    EXPECT_EQ(loop.status().restarts, 1);
    EXPECT_EQ(loop.status().missed, 0);
}

TEST_F(BoardLoopTest, StoresTheFrameInHandAsRawPngAndManifest) {
    FrameSlot slot;
    BoardLoop loop(setup(), slot);
    loop.start();
    // A store takes the frame in hand, so there has to be one before the first request.
    slot.waitNewer(0);
    // await returns when a store is done, so the two run one after the other and their numbers,
    // 0000 and 0001, are certain.
    StoreReply a = await<StoreReply>([&](auto done) { loop.storeFrame(done); });
    StoreReply b = await<StoreReply>([&](auto done) { loop.storeFrame(done); });
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    // Each store is a capture of one frame under a prefix of its own.
    EXPECT_EQ(a.raw, dir.file("frames/view_0000_000000.raw"));
    EXPECT_EQ(b.raw, dir.file("frames/view_0001_000000.raw"));
    EXPECT_EQ(b.png, dir.file("frames/view_0001_000000.png"));
    EXPECT_EQ(b.manifest, dir.file("frames/view_0001_manifest.json"));
    std::string bytes = zorvtest::readFile(a.raw);
    // Two bytes a sample and no header: 1920 x 1080 x 2 = 4147200 bytes.
    ASSERT_EQ(bytes.size(), 1920u * 1080u * 2u);
    auto counter = readCounter(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), CounterPlace{});
    // The counter is read out of the stored pixels, so agreement shows that the file holds the
    // very frame the reply speaks of.
    EXPECT_EQ(counter, a.counter);
    EXPECT_FALSE(zorvtest::readFile(b.png).empty());
    std::string manifest = zorvtest::readFile(b.manifest);
    // The manifest names its files without their directory; the quotes around the name make sure
    // of that.
    EXPECT_NE(manifest.find("\"view_0001_000000.raw\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"view_0001_000000.png\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"counter\":" + std::to_string(*b.counter)), std::string::npos) << manifest;
}

TEST_F(BoardLoopTest, StoresInFlightWhenStoppingEndWithAnError) {
    FrameSlot slot;
    BoardLoop loop(setup(), slot);
    loop.start();
    slot.waitNewer(0);
    // The callbacks refer to these two objects and may run on another thread, so each of them has
    // to be done before the test leaves; stop() guarantees it by answering what is still open.
    std::mutex m;
    std::vector<StoreReply> replies;
    constexpr int kStores = 6;
    // Queues the stores without waiting for any, so that some are likely still open when stop() is
    // called.
    for (int i = 0; i < kStores; ++i)
        loop.storeFrame([&](StoreReply r) {
            std::lock_guard<std::mutex> lock(m);
            replies.push_back(r);
        });
    loop.stop();  // returns: no store waits for a loop that has ended
    // One reply for each request, none lost and none doubled. The vector is read without the lock,
    // since no callback runs after stop().
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kStores));
    for (const StoreReply& r : replies) {
        // How many stores finish in time depends on the machine, so success is accepted too; those
        // that did not finish must carry this error and name no file.
        if (r.ok) continue;
        EXPECT_EQ(r.error, "the view stopped before the frame was stored");
        EXPECT_TRUE(r.raw.empty());
    }
}

}  // namespace
