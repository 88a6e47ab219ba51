/*
 * Runs a test board for the module test through a BoardBench and turns each failure it detects
 * into a BoardError. powerOn opens the board if needed and starts the camera; the current,
 * register, exposure, gain, focus and grab calls use bench_ unchecked, so they must come after it.
 * powerOff drops the bench, and the next powerOn opens a new one. The one-time memory is reached
 * by slave address and board index, but only while the bench is open.
 */
#include "moduletest/cv_bench.h"

#include <cstdio>
#include <cstring>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "board/otp.h"

namespace zorvcap::moduletest {
namespace {

// Pads to four digits, so 0x3E is shown as 0x003E; longer addresses are not cut.
std::string hex(unsigned address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", address);
    return text;
}

}  // namespace

CvBench::CvBench(std::string settings, std::string board, BoardExtras extras)
    : settings_(std::move(settings)), board_(std::move(board)), extras_(std::move(extras)) {}

// Powering off twice does no harm, since resetting an empty bench_ does nothing.
CvBench::~CvBench() { powerOff(); }

// Does not return, so callers can carry on after it as if the call had worked. Without a describe
// function the bare number is shown.
void CvBench::fail(int code, const std::string& what) const {
    std::string said = extras_.describe ? extras_.describe(code) : std::to_string(code);
    throw BoardError(code, what + ": the board library answered " + said);
}

void CvBench::openBoard() {
    try {
        bench_ = std::make_unique<BoardBench>(readBenchSettings(settings_), board_);
    } catch (const Error& e) {
        // Code 0 marks a failure that has no answer code from the board library, here and in the
        // other direct throws.
        if (e.status() == kNoBoard) throw BoardError(0, "no board " + board_ + ": " + e.what());
        throw BoardError(0, e.what());
    }
    const BenchSettings& s = bench_->settings();
    // The frame size comes from the settings file and the colour pattern from extras_. grab sizes
    // its buffers by this, so it has to be set before the first frame.
    format_ = {s.width, s.height, extras_.cfa};
}

void CvBench::powerOn() {
    if (!bench_) openBoard();
    // A refused start leaves bench_ open; powerOff or the destructor closes it.
    if (!bench_->startCamera()) throw BoardError(0, "the board refused part of the camera's start");
}

void CvBench::powerOff() noexcept {
    // The board bench closes the camera and the board it opened.
    bench_.reset();
}

std::array<int, 5> CvBench::railCurrentsUa() {
    std::array<int, 5> ua{};
    int mv[5] = {};
    int total = 0;
    int rc = bench_->currents(ua.data(), mv, total);
    if (rc != 0) fail(rc, "current readout failed");
    return ua;
}

unsigned CvBench::readRegister(unsigned address) {
    int value = 0;
    int rc = bench_->readRegister(address, value);
    if (rc != 0) fail(rc, "reading register " + hex(address) + " failed");
    return static_cast<unsigned>(value);
}

void CvBench::writeRegister(unsigned address, unsigned value) {
    int rc = bench_->writeRegister(address, value);
    if (rc != 0) fail(rc, "writing register " + hex(address) + " failed");
}

// Shared by exposure, gain and focus. A value too large for the registers is refused and not cut
// down, since the test would otherwise measure at a setting nobody asked for.
void CvBench::writeList(const RegisterList& list, unsigned value, const std::string& what) {
    if (list.addresses().empty()) throw BoardError(0, what + ": the settings file names no register for it");
    const ListWrite w = bench_->write(list, value, TooLarge::Refuse);
    if (!w.fits)
        throw BoardError(0, what + " " + std::to_string(value) + " does not fit its " +
                                std::to_string(list.addresses().size()) + " register(s) of " +
                                std::to_string(list.bits()) + " bits");
    // Writing stops being a question of size here: the error names the register that failed, as a
    // list can span several.
    if (w.result != 0) fail(w.result, "writing register " + hex(w.failedAddress) + " (" + what + ") failed");
}

void CvBench::writeExposure(unsigned lines) {
    writeList(bench_->settings().exposure, lines, "exposure (the settings file's exposure list)");
}

void CvBench::writeGain(unsigned code) {
    writeList(bench_->settings().gain, code, "gain (the settings file's gain list)");
}

void CvBench::writeFocus(const std::vector<unsigned>& registers, unsigned code) {
    writeList(bench_->focusList(registers), code, "focus");
}

void CvBench::setLight(const Light& light) {
    // Without light control only the plain request passes: no cap, no irradiance and the scene
    // "flat". Anything else throws, so that a test does not run under the wrong light.
    if (!extras_.setLight) {
        if (light.cap || light.irradiance > 0 || light.scene != "flat")
            throw BoardError(0, "this board library cannot set the light the plan asks for");
        return;
    }
    // Works before the board is open as well; the position is then passed as -1.
    int rc = extras_.setLight(bench_ ? bench_->position() : -1, light);
    if (rc != 0) fail(rc, "setting the light failed");
}

std::optional<double> CvBench::exposureSeconds() {
    if (!extras_.exposureSeconds || !bench_) return std::nullopt;
    return extras_.exposureSeconds(bench_->position());
}

FrameFormat CvBench::format() const { return format_; }

std::vector<std::uint16_t> CvBench::grab() {
    const std::size_t samples = static_cast<std::size_t>(format_.width) * static_cast<std::size_t>(format_.height);
    // Two bytes per sample: 4000 x 3000 gives 12,000,000 samples and 24,000,000 bytes. buffer_ is
    // kept between calls, while the caller gets its own copy.
    buffer_.resize(samples * 2);
    if (!bench_->grab(buffer_.data(), static_cast<int>(buffer_.size())))
        throw BoardError(0, "no frame came from board " + bench_->name());
    std::vector<std::uint16_t> frame(samples);
    std::memcpy(frame.data(), buffer_.data(), buffer_.size());  // little-endian words on both hosts
    return frame;
}

// Only a failed board call carries a library code; other outcomes are reported with code 0 and
// their own text. It throws either way.
void CvBench::otpFailed(const otp::Outcome& o, const std::string& what) const {
    if (o.kind == otp::Outcome::kBoardCall) fail(o.code, what + ": the call on register " + hex(static_cast<unsigned>(o.address)));
    throw BoardError(0, what + ": " + o.text());
}

std::vector<std::uint8_t> CvBench::readOtp() {
    if (!bench_) throw BoardError(0, "the board is not open, so the one-time memory cannot be read");
    std::vector<std::uint8_t> bank;
    const otp::Outcome o = otp::readBank({bench_->settings().slave, Board::kIndex}, bank);
    // The pages already in bank give the number of the failing one: with three whole pages read,
    // it is page 3, counted from 0.
    if (!o.ok()) otpFailed(o, "reading OTP page " + std::to_string(bank.size() / otp::kPageBytes) + " failed");
    return bank;
}

std::vector<std::uint8_t> CvBench::readOtpPage(int page) {
    if (!bench_) throw BoardError(0, "the board is not open, so the one-time memory cannot be read");
    std::vector<std::uint8_t> data(otp::kPageBytes);
    const otp::Outcome o = otp::readPage({bench_->settings().slave, Board::kIndex}, page, data.data());
    if (!o.ok()) otpFailed(o, "reading OTP page " + std::to_string(page) + " failed");
    return data;
}

// Programming one-time memory cannot be undone, so page and data must be final before this call.
// Nothing is read back here.
void CvBench::programOtpPage(int page, const std::uint8_t* data) {
    if (!bench_) throw BoardError(0, "the board is not open, so the one-time memory cannot be programmed");
    const otp::Outcome o = otp::programPage({bench_->settings().slave, Board::kIndex}, page, data);
    if (!o.ok()) otpFailed(o, "programming OTP page " + std::to_string(page) + " failed");
}

}  // namespace zorvcap::moduletest
