// What a test run needs of its surroundings, as two narrow seams: the board
// (power, currents, registers, light, frames) and the image measurement
// functions. The tool wires the board to the CV_ functions (cv_bench.h) and
// the functions to the measure library; tests wire fakes.
#ifndef ZORVCAP_MODULETEST_BENCH_H
#define ZORVCAP_MODULETEST_BENCH_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"  // zorv::measure::Cfa, FrameView
#include "moduletest/thresholds.h"

namespace zorvcap::moduletest {

// A board call that failed: the board library's code and its text for it.
class BoardError : public std::runtime_error {
public:
    BoardError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// A measurement that cannot be made from the frames in hand (no edge in
// the region, no centre on a flat field): the measurements it was to give
// are UNMEASURED with this text, and the run goes on by the phase's rule.
class MeasureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The light in front of the module and what it looks at.
struct Light {
    double irradiance = 0;  // W/m2
    double wavelengthNm = 525;
    bool cap = false;
    std::string scene = "flat";
};

struct FrameFormat {
    int width = 0;
    int height = 0;
    zorv::measure::Cfa cfa = zorv::measure::Cfa::RGGB;
};

// Frames taken under one set of conditions, in the order they came, with
// what is known of those conditions.
struct FrameStack {
    FrameFormat format;
    std::vector<std::vector<std::uint16_t>> frames;
    std::optional<double> exposureSeconds;  // when the board can say
    std::optional<double> dnPerElectron;    // the module's gain, when the plan gives it

    zorv::measure::FrameView view(std::size_t i) const {
        return {frames[i].data(), format.width, format.height};
    }
};

// Every call throws BoardError when the board refuses it.
class Bench {
public:
    virtual ~Bench() = default;
    // Settings loaded, the sensor powered, its registers written, streaming.
    virtual void powerOn() = 0;
    // Never throws: the run is over either way.
    virtual void powerOff() noexcept = 0;
    // Rails 0 to 4 (dvdd, avdd, dovdd, spare, spare) in microamps.
    virtual std::array<int, 5> railCurrentsUa() = 0;
    virtual unsigned readRegister(unsigned address) = 0;
    virtual void writeRegister(unsigned address, unsigned value) = 0;
    // The exposure in lines and the gain code, across the registers and at
    // the widths the sensor takes them (on a board: the settings file's
    // exposure and gain lists and register mode).
    virtual void writeExposure(unsigned lines) = 0;
    virtual void writeGain(unsigned code) = 0;
    // The focus code across `registers`, most significant part first.
    virtual void writeFocus(const std::vector<unsigned>& registers, unsigned code) = 0;
    virtual void setLight(const Light& light) = 0;
    // The exposure time of the next frame, when the board can say.
    virtual std::optional<double> exposureSeconds() = 0;
    virtual FrameFormat format() const = 0;
    // One frame, width x height samples.
    virtual std::vector<std::uint16_t> grab() = 0;
    // The board's name as the board library gives it, once powered on; empty when unknown.
    virtual std::string name() const { return {}; }
    // The module's one-time memory, whole (board/otp.h layout: 32 pages of 64 bytes); throws BoardError.
    virtual std::vector<std::uint8_t> readOtp() { throw BoardError(0, "this board has no one-time memory"); }
    // One 64-byte page of it, as read back after a program; throws BoardError.
    virtual std::vector<std::uint8_t> readOtpPage(int page) {
        const std::vector<std::uint8_t> bank = readOtp();
        const auto from = static_cast<std::size_t>(page) * 64;
        if (page < 0 || from + 64 > bank.size()) throw BoardError(0, "no OTP page " + std::to_string(page));
        return {bank.begin() + static_cast<std::ptrdiff_t>(from), bank.begin() + static_cast<std::ptrdiff_t>(from + 64)};
    }
    // Programs one 64-byte page; throws BoardError (the text says what the memory answered).
    virtual void programOtpPage(int page, const std::uint8_t* data) {
        (void)page, (void)data;
        throw BoardError(0, "this board has no one-time memory");
    }
};

// A region in pixels, as the measurement functions take it.
struct PixelRegion {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// A file a measurement leaves (a defect map): its name and content.
struct AttachmentData {
    std::string name;   // "defect_map.png"
    std::string bytes;
};

// A defect pixel found: where, and its class ("hot", "dead", "stuck").
struct FoundDefect {
    int x = 0, y = 0;
    std::string kind;
};

// What a group's function found: values in the catalogue's base units, named
// as resultName gives them ("mean_level.R", "mtf50.centre", "defects_hot"),
// why those it could not make are missing, under the same names (or the
// catalogue name for every part of one), and for defects the pixels
// themselves, in raster order.
struct MeasureResult {
    std::map<std::string, double> values;
    std::vector<AttachmentData> attachments;
    std::map<std::string, std::string> unmeasured;
    std::vector<FoundDefect> defects;
    // Values that FAIL whatever their limits, with why (a focus peak at the
    // end of its sweep: the value is no peak).
    std::map<std::string, std::string> failed{};
};

// What a group's function is handed: the frames of the current
// conditions, the last frames taken with the lens capped (for defects
// judged against the dark, or the dark level under a blemish), and the
// regions its measurements name.
struct MeasureInput {
    const FrameStack& frames;
    const FrameStack* dark;  // null until a capped conditions phase has had its frames taken
    const std::vector<PixelRegion>& regions;
    bool capped = false;     // `frames` were taken with the lens capped (then `dark` holds them too)
    DefectThresholds defects;  // the phase's
};

// One function per catalogue group ("levels", "dark", "defects",
// "blemishes", "shading", "sharpness"). It may throw MeasureError: the
// group's measurements are then UNMEASURED with its message; any other
// std::exception ends the phase in ERROR with the message.
using MeasureFn = std::function<MeasureResult(const MeasureInput&)>;
using MeasureTable = std::map<std::string, MeasureFn, std::less<>>;

}  // namespace zorvcap::moduletest

#endif
