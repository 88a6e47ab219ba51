/*
 * Answers the runner's bench calls from memory, with the board's name choosing where a call fails,
 * hangs or ends the process. Register writes land in one map, and grab() turns the exposure and
 * focus registers and the current light into a frame. The measurement functions at the end do no
 * image analysis: they read single words of the first frame, or return constants. The layout of
 * words 0 to 2 is therefore shared between grab() and those functions, and must change in both
 * together.
 */
#include "fake_bench.h"

#include "board/register_list.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fakes {

namespace mt = zorvcap::moduletest;

namespace {

// SIGSTOP can't be caught or ignored. On Windows the suspend call is looked up by name at run
// time; if it isn't found, the function simply returns and the frame is delivered.
void freezeThisProcess() {
#ifdef _WIN32
    using Suspend = LONG(WINAPI*)(HANDLE);
    auto suspend = reinterpret_cast<Suspend>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSuspendProcess")));
    if (suspend) suspend(GetCurrentProcess());
#else
    std::raise(SIGSTOP);
#endif
}

// Neither way runs destructors or exit handlers, so nothing buffered in the process is flushed.
void killThisProcess() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 1);
#else
    std::raise(SIGKILL);
#endif
}

}  // namespace

FakeBench::FakeBench(std::string board) : module(board.substr(0, board.find('#'))) {
    registers[0x1000] = 0x5A;
    registers[0x1001] = 0x19;
    const std::string serial = "FAKE-" + board;
    // The serial keeps the "#..." suffix that `module` drops, so boards of one kind differ. It
    // fills 16 registers: a shorter one is padded with zeros, a longer one loses its end.
    for (unsigned i = 0; i < 16; ++i) registers[0x1010 + i] = i < serial.size() ? serial[i] : 0;
    registers[0x3020] = 0;
    registers[0x3021] = 0;
    if (module == "flaky") mismatchesLeft = 1;
}

void FakeBench::powerOn() {
    ++calls.powerOn;
    unpowered = false;
    if (module == "crash") std::abort();
    while (module == "hang") std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::array<int, 5> FakeBench::railCurrentsUa() {
    ++calls.currents;
    if (module == "fault") throw mt::BoardError(-21, "current readout failed: -21 (nobody answers)");
    return {85000, 42000, 9000, 0, 0};
}

unsigned FakeBench::readRegister(unsigned address) {
    unsigned v = registers.count(address) ? registers[address] : 0;
    if (address == 0x4001 && mismatchesLeft > 0) {
        // Only the returned value has its lowest bit flipped; the stored one stays right, so the
        // next read matches.
        --mismatchesLeft;
        return v ^ 1u;
    }
    return v;
}

void FakeBench::writeRegister(unsigned address, unsigned value) {
    ++calls.writes;
    registers[address] = value;
}

void FakeBench::writeExposure(unsigned lines) {
    // High byte first: 1000 lines (0x03E8) are stored as 0x03 and 0xE8. Bits above the sixteenth
    // are dropped.
    writeRegister(0x3000, (lines >> 8) & 0xFFu);
    writeRegister(0x3001, lines & 0xFFu);
}

void FakeBench::writeFocus(const std::vector<unsigned>& focus, unsigned code) {
    // grab() takes the focus code from 0x3020 (high) and 0x3021 (low), so a list of other
    // registers leaves the frames' focus word as it was.
    const zorvcap::RegisterList list(focus, 3);
    const auto parts = list.parts(code, zorvcap::TooLarge::Clamp);
    for (std::size_t i = 0; i < focus.size(); ++i) writeRegister(focus[i], (*parts)[i]);
}

std::optional<double> FakeBench::exposureSeconds() {
    // 1000 lines give 0.02963 s. With no exposure written this is 0, not an empty optional, while
    // grab() then assumes 10 ms.
    return ((registers[0x3000] << 8) | registers[0x3001]) * 29.63e-6;
}

std::vector<std::uint8_t> FakeBench::readOtp() {
    ++calls.otpReads;
    if (unpowered) throw mt::BoardError(-21, "reading OTP page 0 failed: -21 (nobody answers)");
    return otp;
}

void FakeBench::programOtpPage(int page, const std::uint8_t* data) {
    // Counted before the checks, so refused programs also advance the count that otpCutAt is
    // compared with. The count is at least 1 here, so the default otpCutAt of 0 cuts nothing.
    ++calls.otpPrograms;
    if (unpowered) throw mt::BoardError(-21, "programming OTP page failed: -21 (nobody answers)");
    if (page < 0 || page >= 32) throw mt::BoardError(0, "no OTP page " + std::to_string(page));
    const bool cut = calls.otpPrograms == otpCutAt;
    const std::size_t bytes = cut ? static_cast<std::size_t>(otpCutBytes) : 64;
    for (std::size_t i = 0; i < bytes; ++i) otp[static_cast<std::size_t>(page) * 64 + i] |= data[i];
    if (!cut) return;
    // Set after the partial burn, so the bytes already programmed stay in the bank; powerOn()
    // clears it.
    unpowered = otpCutPower;
    throw mt::BoardError(otpCutPower ? -21 : -9, otpCutPower ? "programming OTP page failed: -21 (nobody answers)"
                                                             : "programming OTP page failed: -9 (bus error)");
}

std::vector<std::uint16_t> FakeBench::grab() {
    ++calls.grabs;
    if (module == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
    if (module == "freeze") freezeThisProcess();
    if (module == "segv") std::raise(SIGSEGV);
    if (module == "killed") killThisProcess();
    // The signal grows with light and exposure (10 ms when none was set).
    const unsigned lines = (registers[0x3000] << 8) | registers[0x3001];
    const double exposure = lines ? lines * 29.63e-6 : 0.01;
    // Dark level 64 plus signal: irradiance 0.05 at 10 ms adds 400, giving 464. Nothing clamps the
    // sum, so it has to fit 16 bits.
    double level = light.cap ? (module == "marginal" ? 58 : 64) : 64 + light.irradiance * 8e5 * exposure;
    std::vector<std::uint16_t> frame(384 * 288, static_cast<std::uint16_t>(level));
    if (light.scene == "slanted_edge")
        for (int y = 12; y < 288; ++y)
            for (int x = 0; x < 384; ++x)
                if ((x + 12) % 48 < 24 && (y + 12) % 48 < 24) frame[static_cast<std::size_t>(y) * 384 + x] = 64;
    // Written last, over the level. The chart's rows start at y = 12, which keeps word 2 at the
    // plain level that level() reads.
    frame[0] = static_cast<std::uint16_t>((registers[0x3020] << 8) | registers[0x3021]);
    frame[1] = module == "defective" ? 400 : module == "speckled" ? 1500 : 5;
    return frame;
}

namespace {

double level(const mt::MeasureInput& in) { return in.frames.frames.at(0).at(2); }

// Per channel: the same value for each Bayer channel.
void perChannel(mt::MeasureResult& r, const std::string& name, double v) {
    for (const char* ch : {"R", "Gr", "Gb", "B"}) r.values[mt::resultName(name, ch)] = v;
}

}  // namespace

mt::MeasureTable fakeMeasures() {
    mt::MeasureTable t;
    t["levels"] = [](const mt::MeasureInput& in) {
        mt::MeasureResult r;
        perChannel(r, "mean_level", level(in));
        perChannel(r, "temporal_noise", 9.5);
        return r;
    };
    t["dark"] = [](const mt::MeasureInput& in) {
        mt::MeasureResult r;
        perChannel(r, "dark_level", level(in));
        perChannel(r, "dark_noise", 0.7);
        return r;
    };
    t["defects"] = [](const mt::MeasureInput& in) {
        mt::MeasureResult r;
        // Judged against the dark frames, as hot pixels are.
        if (!in.dark) throw std::runtime_error("no dark frames");
        // The count comes from the first light frame; the dark frames only have to be present.
        const int hot = in.frames.frames.at(0).at(1);
        r.values = {{"defects_hot", hot}, {"defects_dead", 3}, {"defects_stuck", 1},
                    {"defect_clusters_adjacent", 0}, {"defect_clusters_same_channel", 0}};
        // The pixels themselves, in raster order: the hot ones first.
        for (int i = 0; i < hot; ++i) r.defects.push_back({i % 64, i / 64, "hot"});
        // Row 47 stays clear of the hot pixels, which fill rows of 64 from the top: 1500 of them
        // end at (27, 23).
        for (int i = 0; i < 3; ++i) r.defects.push_back({i, 47, "dead"});
        r.defects.push_back({63, 47, "stuck"});
        r.attachments.push_back({"defect_map.pgm", "P5 1 1 255\n\x01"});
        return r;
    };
    t["blemishes"] = [](const mt::MeasureInput&) {
        mt::MeasureResult r;
        r.values = {{"blemish_count", 0}, {"blemish_largest_diameter", 0}, {"blemish_largest_depth", 0}};
        return r;
    };
    t["shading"] = [](const mt::MeasureInput&) {
        mt::MeasureResult r;
        perChannel(r, "shading_corner_ratio", 0.78);
        r.values["optical_centre_offset"] = 20;
        return r;
    };
    // Sharpest at focus code 500, a parabola around it; corners lower.
    t["sharpness"] = [](const mt::MeasureInput& in) {
        mt::MeasureResult r;
        // A lens's blur and its defocus add in quadrature; best focus at 500.
        double d = 0.004 * (in.frames.frames.at(0).at(0) - 500.0);
        // At code 750, d is 1, so a centre region drops from 0.2 to about 0.141 and another from
        // 0.13 to about 0.092.
        for (const mt::PixelRegion& g : in.regions) {
            if (g.name == "blank") r.unmeasured[mt::resultName("mtf50", g.name)] = "no edge found across the region";
            else r.values[mt::resultName("mtf50", g.name)] = (g.name.rfind("centre", 0) == 0 ? 0.2 : 0.13) / std::sqrt(1 + d * d);
        }
        return r;
    };
    return t;
}

}  // namespace fakes
