// The view's focus aid without a browser: regions placed as the module test
// places them or found on the chart, MTF50 per region with its peak held,
// the readout the page draws its overlay from, the 1:1 crop, the display's
// white balance, and the focus control on the simulated board.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "view/board_loop.h"
#include "view/focus_aid.h"
#include "view/live_picture.h"
#include "view/picture_feed.h"

using namespace zorvcap;
using namespace zorvcap::view;

namespace {

constexpr double kPi = 3.14159265358979323846;  // M_PI is not standard: MinGW leaves it out

constexpr double kDark = 0.2, kLight = 0.8;
// Per-channel gains of the frames (R, Gr, Gb, B of RGGB): a grey scene the
// sensor sees green.
constexpr double kChannelGain[4] = {0.6, 1.0, 1.0, 0.5};

double phi(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

// A 10-bit RGGB frame of `level(x, y)` (0 to 1) times the channel gains.
template <typename Level>
RawFrame frameOf(const RawFormat& f, Level level, long long number = 1) {
    RawFrame raw;
    raw.number = number;
    raw.bytes.resize(f.frameBytes());
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            double v = level(x + 0.5, y + 0.5) * kChannelGain[(y & 1) * 2 + (x & 1)] * 1023;
            auto w = static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1023.0)));
            std::size_t i = static_cast<std::size_t>(y) * f.width + x;
            raw.bytes[2 * i] = static_cast<std::uint8_t>(w);
            raw.bytes[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
        }
    return raw;
}

// One near-vertical edge through (cx, cy), turned 5 degrees, blurred by a Gaussian of `sigma`.
RawFrame edgeFrame(const RawFormat& f, double sigma, double cx, double cy, long long number = 1) {
    const double a = 5 * kPi / 180, c = std::cos(a), s = std::sin(a);
    return frameOf(f, [&](double x, double y) {
        double d = (x - cx) * c + (y - cy) * s;
        return kDark + (kLight - kDark) * phi(d / sigma);
    }, number);
}

// Dark squares of `side` turned 5 degrees, `pitch` apart, on a light ground.
RawFrame chartFrame(const RawFormat& f, int side, int pitch) {
    const double a = 5 * kPi / 180, c = std::cos(a), s = std::sin(a);
    return frameOf(f, [&](double x, double y) {
        double u = (x - f.width / 2.0) * c + (y - f.height / 2.0) * s;
        double v = -(x - f.width / 2.0) * s + (y - f.height / 2.0) * c;
        double lu = u - pitch * std::round(u / pitch), lv = v - pitch * std::round(v / pitch);
        double inside = phi((side / 2.0 - std::fabs(lu)) / 1.0) * phi((side / 2.0 - std::fabs(lv)) / 1.0);
        return kLight - (kLight - kDark) * inside;
    });
}

FocusRegion square(const char* name, double x, double y, double size) {
    FocusRegion r;
    r.name = name;
    r.x = x;
    r.y = y;
    r.size = size;
    return r;
}

std::vector<PlacedRegion> placed(const std::vector<FocusRegion>& regions, const std::vector<std::uint16_t>& samples,
                                 const RawFormat& f) {
    std::string chartError;
    auto out = placeRegions(regions, samples.data(), f, chartError);
    EXPECT_EQ(chartError, "");
    return out;
}

TEST(FocusAid, SquaresArePlacedAsTheModuleTestPlacesThem) {
    RawFormat f{1920, 1080, 10, Bayer::RGGB};
    std::vector<std::uint16_t> samples(1920 * 1080, 100);
    // side = round(size * height); centred, then kept inside the frame.
    struct Case {
        double x, y, size;
        int px, py, side;
    } cases[] = {{0.5, 0.5, 0.1, 906, 486, 108}, {0.99, 0.01, 0.1, 1812, 0, 108}, {0.4978, 0.5443, 0.06, 924, 556, 65},
                 {0.5, 0.5, 2.0, 420, 0, 1080}};
    for (const Case& c : cases) {
        auto p = placed({square("r", c.x, c.y, c.size)}, samples, f);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].x, c.px) << c.x;
        EXPECT_EQ(p[0].y, c.py) << c.y;
        EXPECT_EQ(p[0].width, c.side);
        EXPECT_EQ(p[0].height, c.side);
    }
}

TEST(FocusAid, MeasuresEachRegionsEdgeAndSaysWhyNot) {
    RawFormat f{400, 240, 10, Bayer::RGGB};
    for (double sigma : {1.0, 2.0}) {
        RawFrame raw = edgeFrame(f, sigma, 200, 120);
        auto samples = rawSamples(raw.bytes.data(), f);
        // One across the edge, one on its flat light side.
        auto regions = placed({square("edge", 0.5, 0.5, 0.4), square("flat", 0.85, 0.5, 0.2)}, samples, f);
        auto r = measureRegions(regions, raw.bytes.data(), f);
        ASSERT_EQ(r.size(), 2u);
        ASSERT_TRUE(r[0].mtf50) << r[0].error;
        // A Gaussian's MTF falls to a half at 0.18739 / sigma.
        EXPECT_NEAR(*r[0].mtf50, 0.18739 / sigma, 0.04 * 0.18739 / sigma) << sigma;
        EXPECT_FALSE(r[1].mtf50);
        EXPECT_NE(r[1].error, "");
    }
}

TEST(FocusAid, FindsRegionsOnTheChartOrSaysItIsNotThere) {
    RawFormat f{640, 480, 10, Bayer::RGGB};
    RawFrame chart = chartFrame(f, 48, 96);
    auto samples = rawSamples(chart.bytes.data(), f);
    std::vector<FocusRegion> wanted = fieldRegions();
    ASSERT_EQ(wanted.size(), 5u);
    std::string chartError;
    auto regions = placeRegions(wanted, samples.data(), f, chartError);
    EXPECT_EQ(chartError, "");
    ASSERT_EQ(regions.size(), 5u);
    auto r = measureRegions(regions, chart.bytes.data(), f);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].missing, "") << regions[i].name;
        EXPECT_GT(regions[i].width, 0);
        EXPECT_TRUE(r[i].mtf50) << regions[i].name << ": " << r[i].error;
        // Near where it was asked for.
        double cx = regions[i].x + regions[i].width / 2.0, cy = regions[i].y + regions[i].height / 2.0;
        EXPECT_LT(std::hypot(cx - wanted[i].x * f.width, cy - wanted[i].y * f.height), 0.2 * 400) << regions[i].name;
    }

    RawFrame flat = frameOf(f, [](double, double) { return 0.5; });
    auto flatSamples = rawSamples(flat.bytes.data(), f);
    regions = placeRegions(wanted, flatSamples.data(), f, chartError);
    EXPECT_NE(chartError.find("chart was not found"), std::string::npos);
    r = measureRegions(regions, flat.bytes.data(), f);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].width, 0);
        EXPECT_EQ(r[i].error, chartError);
    }
}

TEST(FocusAid, CropIsOneToOneAndAGreyEdgeReadsGrey) {
    RawFormat f{400, 240, 10, Bayer::RGGB};
    RawFrame raw = edgeFrame(f, 1.0, 201, 121);
    PlacedRegion r{"edge", 180, 100, 40, 40, false, "", {}};
    Picture p = regionCrop(r, raw.bytes.data(), f, 64);
    ASSERT_EQ(p.width, 64);
    ASSERT_EQ(p.height, 64);
    ASSERT_EQ(p.channels, 1);
    // Rows of the crop start at x 168 (even, centred on 200): light right
    // of the edge, dark left, each alike in all four cell positions.
    for (int y = 30; y < 34; ++y) {
        EXPECT_NEAR(p.pixels[y * 64 + 2], p.pixels[y * 64 + 3], 2) << y;
        EXPECT_NEAR(p.pixels[y * 64 + 60], p.pixels[y * 64 + 61], 2) << y;
        EXPECT_GT(p.pixels[y * 64 + 60], p.pixels[y * 64 + 2] + 60);
    }
    // Every pixel its own: the edge moves one pixel a row in about 11 rows.
    int lastCross = -1;
    for (int y = 0; y < 64; y += 16) {
        int cross = 0;
        while (cross < 63 && p.pixels[y * 64 + cross] < 128) ++cross;
        if (lastCross >= 0) {
            EXPECT_LT(cross, lastCross);  // leans left going down
        }
        lastCross = cross;
    }
}

TEST(FocusAid, GreyWorldMakesAFlatFieldGreyForDisplayOnly) {
    RawFormat f{64, 32, 10, Bayer::RGGB};
    RawFrame flat = frameOf(f, [](double, double) { return 0.7; });
    LivePicture plain = developLive(flat.bytes.data(), f);
    Balance b = greyWorld(plain.channels);
    EXPECT_NEAR(b[0], 1.0 / 0.6, 0.01);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
    EXPECT_NEAR(b[2], 2.0, 0.01);
    LivePicture balanced = developLive(flat.bytes.data(), f, b);
    const auto& px = balanced.picture.pixels;
    EXPECT_NEAR(px[0], px[1], 1);
    EXPECT_NEAR(px[2], px[1], 1);
    EXPECT_GT(std::abs(plain.picture.pixels[0] - plain.picture.pixels[1]), 40);
    // The raw figures are the raw samples' whatever the display does.
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(balanced.channels[c].mean, plain.channels[c].mean);
        EXPECT_EQ(balanced.channels[c].histogram, plain.channels[c].histogram);
    }
    std::vector<ChannelStats> dark(3);
    EXPECT_EQ(greyWorld(dark), kNoBalance);
}

TEST(FocusAid, ThePlansWhiteBalanceIsTheInverseOfItsGoldenRatios) {
    struct Case {
        double rOverGr, bOverGr;
        std::optional<Balance> gains;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {0.6, 0.5, Balance{1.0 / 0.6, 1.0, 2.0}},
        {1.25, 0.8, Balance{0.8, 1.0, 1.25}},
        {0.05, 20.0, Balance{8.0, 1.0, 0.125}},  // held as grey world's
        {0.0, 0.5, std::nullopt},
        {0.6, -1.0, std::nullopt},
        {nan, 0.5, std::nullopt},
        {0.6, INFINITY, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rOverGr << ", " << c.bOverGr);
        const std::optional<Balance> b = balanceOfRatios(c.rOverGr, c.bOverGr);
        ASSERT_EQ(b.has_value(), c.gains.has_value());
        for (int i = 0; b && i < 3; ++i) EXPECT_NEAR((*b)[i], (*c.gains)[i], 1e-12);
    }
    // A flat field of a module with the golden modules' ratios shows grey.
    RawFormat f{64, 32, 10, Bayer::RGGB};
    RawFrame flat = frameOf(f, [](double, double) { return 0.7; });
    const auto& px = developLive(flat.bytes.data(), f, *balanceOfRatios(kChannelGain[0], kChannelGain[3])).picture.pixels;
    EXPECT_NEAR(px[0], px[1], 1);
    EXPECT_NEAR(px[2], px[1], 1);
}

// The feed shows the plan's gains once offered, grey world when switched to
// it, none when off; and refuses the plan's without gains.
TEST(PictureFeed, ShowsThePlansBalanceOrGreyWorldAsChosen) {
    RawFormat f{64, 32, 10, Bayer::RGGB};
    FrameSlot slot;
    std::mutex m;
    std::condition_variable published;
    std::vector<nlohmann::json> stats;
    PictureFeed feed(slot, f, [&](std::shared_ptr<const EncodedFrame> e) {
        std::lock_guard<std::mutex> lock(m);
        stats.push_back(nlohmann::json::parse(e->stats));
        published.notify_all();
    });
    EXPECT_FALSE(feed.setPlanSource(true));
    EXPECT_FALSE(feed.planSource());
    const Balance plan{1.25, 1.0, 0.8};
    feed.offerPlanBalance({plan, ""});
    EXPECT_TRUE(feed.planSource());
    feed.start();
    long long number = 0;
    auto shown = [&] {
        ++number;
        slot.put(std::make_shared<RawFrame>(frameOf(f, [](double, double) { return 0.7; }, number)), number);
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(published.wait_for(lock, std::chrono::seconds(20), [&] {
            return !stats.empty() && stats.back()["number"] == number;
        }));
        return stats.back()["balance"].get<std::vector<double>>();
    };
    EXPECT_EQ(shown(), (std::vector<double>{1.25, 1.0, 0.8}));
    ASSERT_TRUE(feed.setPlanSource(false));
    const std::vector<double> grey = shown();  // grey world's gains of the frame before
    EXPECT_NEAR(grey[0], 1.0 / 0.6, 0.01);
    EXPECT_NEAR(grey[2], 2.0, 0.01);
    feed.setWhiteBalance(false);
    EXPECT_EQ(shown(), (std::vector<double>{1.0, 1.0, 1.0}));
    slot.close();
    feed.join();
}

// Waits until the meter has made `count` readouts in all.
void awaitReadouts(const FocusMeter& meter, long long count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (meter.readouts() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(meter.readouts(), count);
}

TEST(FocusMeter, HoldsEachPeakUntilResetAndReportsTheOverlay) {
    RawFormat f{400, 240, 10, Bayer::RGGB};
    FrameSlot slot;
    FocusRegion edge = square("edge", 0.5, 0.5, 0.4);
    edge.low = 0.1;
    FocusMeter meter(slot, f, {edge, square("flat", 0.85, 0.5, 0.2)}, 200);
    meter.start();
    auto readout = [&] { return nlohmann::json::parse(meter.readout()); };

    slot.put(std::make_shared<RawFrame>(edgeFrame(f, 1.0, 200, 120, 1)), 1);
    awaitReadouts(meter, 1);
    auto sharp = readout();
    ASSERT_EQ(sharp["regions"].size(), 2u);
    const auto& e = sharp["regions"][0];
    EXPECT_EQ(e["name"], "edge");
    EXPECT_EQ(e["x"], 152);  // side 96 centred on (200, 120)
    EXPECT_EQ(e["y"], 72);
    EXPECT_EQ(e["width"], 96);
    EXPECT_EQ(e["height"], 96);
    EXPECT_DOUBLE_EQ(e["low"].get<double>(), 0.1);
    EXPECT_EQ(sharp["regions"][1]["mtf50"], nullptr);
    EXPECT_NE(sharp["regions"][1]["error"], "");
    EXPECT_EQ(sharp["number"], 1);
    const double best = e["mtf50"].get<double>();

    slot.put(std::make_shared<RawFrame>(edgeFrame(f, 2.0, 200, 120, 2)), 2);
    awaitReadouts(meter, 2);
    auto blurred = readout()["regions"][0];
    EXPECT_LT(blurred["mtf50"].get<double>(), best * 0.7);
    EXPECT_DOUBLE_EQ(blurred["peak"].get<double>(), best);

    meter.resetPeaks();
    slot.put(std::make_shared<RawFrame>(edgeFrame(f, 2.0, 200, 120, 3)), 3);
    awaitReadouts(meter, 3);
    auto after = readout()["regions"][0];
    EXPECT_DOUBLE_EQ(after["peak"].get<double>(), after["mtf50"].get<double>());

    EXPECT_FALSE(meter.cropJpeg("edge", 64).empty());
    EXPECT_TRUE(meter.cropJpeg("flat2", 64).empty());
    slot.close();
    meter.join();
}

// ---- the focus control on the simulated board ------------------------------

class FocusControlTest : public zorvtest::SimTest {
protected:
    zorvtest::TempDir dir;
};

TEST_F(FocusControlTest, StartsAtTheSensorsCodeAndWritesItHighPartFirst) {
    ViewSetup s;
    s.settings = ZORV_EXAMPLE_SETTINGS;
    s.board = "0";
    s.format = RawFormat{1920, 1080, 10, Bayer::RGGB};
    s.slave = 106;
    s.mode = 3;
    s.focus = ListControl({{0x3020, 0}, {0x3021, 0}}, 3);
    s.storePrefix = dir.file("frames/view_");
    FrameSlot frames;
    BoardLoop loop(s, frames);
    loop.start();
    const std::uint32_t atStart = loop.status().focus;
    auto control = [&](std::uint32_t value) {
        std::promise<ControlReply> p;
        auto got = p.get_future();
        loop.setControl(Control::Focus, value, [&p](ControlReply r) { p.set_value(r); });
        return got.get();
    };
    auto read = [&](int address) {
        std::promise<RegReply> p;
        auto got = p.get_future();
        loop.readRegister({106, address, 0, 3}, [&p](RegReply r) { p.set_value(r); });
        return got.get().value;
    };
    EXPECT_EQ(atStart, static_cast<std::uint32_t>(read(0x3020) << 8 | read(0x3021)));
    ControlReply r = control(0x2a5);
    EXPECT_EQ(r.result, 0) << r.text;
    EXPECT_EQ(read(0x3020), 0x02);
    EXPECT_EQ(read(0x3021), 0xa5);
    EXPECT_EQ(loop.status().focus, 0x2a5u);
    loop.stop();
}

}  // namespace
