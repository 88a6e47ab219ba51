// The live frame a worker shows its station: the picture's colours come
// from the right cells, it is written whole and at a bounded rate, a
// picture that cannot be written does not stop the run, and the frames
// grabbed for the picture alone come only while the board streams and the
// run leaves it alone, never during one of the run's calls.
#include "moduletest/live_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_bench.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorv::measure::Cfa;

namespace {

// An 8 x 4 frame whose cells hold r, g (both greens), b by the layout.
std::vector<std::uint16_t> cells(Cfa cfa, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    int offset[4] = {0, 1, 2, 3};  // r, g1, g2, b
    if (cfa == Cfa::BGGR) offset[0] = 3, offset[3] = 0;
    if (cfa == Cfa::GRBG) offset[0] = 1, offset[1] = 0, offset[2] = 3, offset[3] = 2;
    std::vector<std::uint16_t> frame(8 * 4);
    for (int y = 0; y < 4; y += 2)
        for (int x = 0; x < 8; x += 2) {
            const std::uint16_t v[4] = {r, g, g, b};
            for (int k = 0; k < 4; ++k) frame[static_cast<std::size_t>((y + offset[k] / 2) * 8 + x + offset[k] % 2)] = v[k];
        }
    return frame;
}

TEST(LiveFrames, ThumbnailTakesEachColourFromItsCell) {
    for (Cfa cfa : {Cfa::RGGB, Cfa::BGGR, Cfa::GRBG}) {
        SCOPED_TRACE(static_cast<int>(cfa));
        const zorvcap::Picture p = mt::thumbnail(cells(cfa, 1000, 500, 250), {8, 4, cfa}, 2);
        ASSERT_EQ(p.width, 2);  // 4 x 2 cells, every second one
        ASSERT_EQ(p.height, 1);
        ASSERT_EQ(p.channels, 3);
        EXPECT_EQ(p.pixels[0], 255);  // stretched to the brightest
        EXPECT_EQ(p.pixels[1], 127);
        EXPECT_EQ(p.pixels[2], 63);
    }
    const zorvcap::Picture grey = mt::thumbnail(std::vector<std::uint16_t>(8 * 4, 7), {8, 4, Cfa::Mono}, 160);
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.width, 8);
    EXPECT_TRUE(mt::thumbnail(std::vector<std::uint16_t>(3), {8, 4, Cfa::RGGB}).pixels.empty()) << "short frame";
}

TEST(LiveFrames, WrittenWholeAtMostOncePerInterval) {
    zorvtest::TempDir dir;
    const std::string path = mt::liveFramePath(dir.path().string(), 2);
    std::vector<long long> told;
    mt::LiveFrames slow(path, std::chrono::hours(1), [&](long long ms) { told.push_back(ms); });
    const auto frame = cells(Cfa::RGGB, 10, 20, 30);
    for (int i = 0; i < 5; ++i) slow.offer(frame, {8, 4, Cfa::RGGB});
    EXPECT_EQ(slow.published(), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_GT(told[0], 0);
    {
        std::ifstream in(path, std::ios::binary);  // closed again: Windows renames over no open file
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no staged file left";

    mt::LiveFrames fast(path, std::chrono::milliseconds(0), nullptr);
    for (int i = 0; i < 3; ++i) fast.offer(frame, {8, 4, Cfa::RGGB});
    EXPECT_EQ(fast.published(), 3);
}

TEST(LiveFrames, APictureThatCannotBeWrittenIsSkipped) {
    zorvtest::TempDir dir;
    int told = 0;
    mt::LiveFrames live((dir.path() / "gone" / "live.png").string(), std::chrono::milliseconds(0),
                        [&](long long) { ++told; });
    EXPECT_NO_THROW(live.offer(cells(Cfa::RGGB, 1, 2, 3), {8, 4, Cfa::RGGB}));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(live.published(), 0);
}

// A board that counts grabs and sees a call begun while another is in hand.
class CountingBench : public mt::Bench {
public:
    void powerOn() override { enter(); }
    void powerOff() noexcept override { powered = false; }
    std::array<int, 5> railCurrentsUa() override { return enter(), std::array<int, 5>{}; }
    unsigned readRegister(unsigned) override { return enter(), 0u; }
    void writeRegister(unsigned, unsigned) override { enter(); }
    void writeExposure(unsigned) override { enter(); }
    void writeGain(unsigned) override { enter(); }
    void writeFocus(const std::vector<unsigned>&, unsigned) override { enter(); }
    void setLight(const mt::Light&) override { enter(); }
    std::optional<double> exposureSeconds() override { return enter(), std::nullopt; }
    mt::FrameFormat format() const override { return {8, 4, Cfa::RGGB}; }
    std::vector<std::uint16_t> grab() override {
        enter(2);
        ++grabs;
        if (failing) throw mt::BoardError(-3, "no frame");
        return cells(Cfa::RGGB, 10, 20, 30);
    }
    std::string name() const override { return "counting"; }

    std::atomic<int> grabs{0};
    std::atomic<bool> overlapped{false}, failing{false}, powered{true};

private:
    void enter(int ms = 1) {
        if (inside_.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        inside_.fetch_sub(1);
    }
    std::atomic<int> inside_{0};
};

struct Published {
    zorvtest::TempDir dir;
    std::shared_ptr<mt::LiveFrames> live =
        std::make_shared<mt::LiveFrames>(mt::liveFramePath(dir.path().string(), 0), std::chrono::milliseconds(10), nullptr);
    CountingBench* board = nullptr;
    std::unique_ptr<mt::Bench> bench;
    explicit Published(std::chrono::milliseconds quiet) {
        auto b = std::make_unique<CountingBench>();
        board = b.get();
        bench = mt::publishingFrames(std::move(b), live, quiet);
    }
};

void idleFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(LiveFrames, GrabsForThePictureOnlyWhileTheBoardStreamsAndIsLeftAlone) {
    Published p(std::chrono::milliseconds(5));
    idleFor(100);
    EXPECT_EQ(p.board->grabs, 0) << "before power-on";
    p.bench->powerOn();
    idleFor(200);
    const int idle = p.board->grabs;
    EXPECT_GE(idle, 3) << "a run that measures still shows a live picture";
    EXPECT_EQ(p.live->published(), idle);

    // A run busy with the board: its calls come closer than the quiet time.
    const int before = p.board->grabs;
    for (int i = 0; i < 100; ++i) {
        p.bench->readRegister(0x10);
        p.bench->writeRegister(0x10, 1);
    }
    EXPECT_LE(p.board->grabs - before, 2) << "only while the run leaves the board alone";
    p.bench->grab();
    EXPECT_FALSE(p.board->overlapped) << "a grab for the picture during one of the run's calls";

    p.bench->powerOff();
    const int off = p.board->grabs;
    idleFor(100);
    EXPECT_EQ(p.board->grabs, off) << "after power-off";
}

// A frame the run grabbed costs only its picture; one grabbed for the
// picture costs the board a frame: the second kind may come less often.
TEST(LiveFrames, GrabsForThePictureKeepTheirSpacingWhileTheRunsFramesComeAtTheInterval) {
    zorvtest::TempDir dir;
    auto live = std::make_shared<mt::LiveFrames>(mt::liveFramePath(dir.path().string(), 0),
                                                 std::chrono::milliseconds(10), nullptr);
    auto b = std::make_unique<CountingBench>();
    CountingBench* board = b.get();
    auto bench = mt::publishingFrames(std::move(b), live, std::chrono::milliseconds(5), std::chrono::milliseconds(60));
    bench->powerOn();
    idleFor(300);
    const int idle = board->grabs;
    EXPECT_GE(idle, 2) << "the picture stays live while the run measures";
    EXPECT_LE(idle, 6) << "grabs for the picture alone closer than their spacing";

    // The run grabs every 15 ms: each of its frames is past the interval.
    const int before = live->published();
    for (int i = 0; i < 10; ++i) {
        bench->grab();
        idleFor(3);  // less than the quiet time: no grab of the picture's own between
        bench->readRegister(0x10);
        idleFor(10);
    }
    EXPECT_GE(live->published() - before, 8) << "the run's frames held to the picture grabs' spacing";
    bench->powerOff();
}

TEST(LiveFrames, AFailedPictureGrabLeavesTheBoardToTheRun) {
    Published p(std::chrono::milliseconds(5));
    p.board->failing = true;
    p.bench->powerOn();
    idleFor(100);
    EXPECT_EQ(p.board->grabs, 1);
    EXPECT_EQ(p.live->published(), 0);
    p.board->failing = false;
    EXPECT_NO_THROW(p.bench->grab());  // the run's own grabs go on
    EXPECT_EQ(p.live->published(), 1);
    idleFor(60);
    EXPECT_EQ(p.board->grabs, 2);
}

TEST(LiveFrames, NoPictureGrabsWithoutAQuietTime) {
    Published p(std::chrono::milliseconds(0));
    p.bench->powerOn();
    idleFor(80);
    EXPECT_EQ(p.board->grabs, 0);
}

// A worker's bench reaches the module's memory as the bench it wraps: a
// program or verify phase in a side-by-side slot needs it.
TEST(LiveFrames, ThePublishingBenchPassesTheMemoryOn) {
    zorvtest::TempDir dir;
    auto inner = std::make_unique<fakes::FakeBench>("good");
    fakes::FakeBench* fake = inner.get();
    auto live = std::make_shared<mt::LiveFrames>((dir.path() / "live.png").string(), std::chrono::milliseconds(0),
                                                 [](long long) {});
    std::unique_ptr<mt::Bench> bench = mt::publishingFrames(std::move(inner), live);
    std::vector<std::uint8_t> page(64, 0x5A);
    bench->programOtpPage(2, page.data());
    EXPECT_EQ(fake->calls.otpPrograms, 1);
    const std::vector<std::uint8_t> bank = bench->readOtp();
    ASSERT_EQ(bank.size(), 2048u);
    EXPECT_EQ(bank[2 * 64], 0x5A);
    EXPECT_EQ(fake->calls.otpReads, 1);
}

}  // namespace
