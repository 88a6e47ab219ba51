/*
 * Drives one board through the CV_ functions under a fixed device index. powerOn comes first: it
 * opens the device if needed, which settles the board's position and caches the frame format,
 * slave id and mode that later calls rely on. powerOff undoes both steps, and the destructor calls
 * it too. Failures are thrown as BoardError, with the library's code where one is passed on and 0
 * otherwise.
 */
#include "moduletest/cv_bench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ZorvDLL.h"

namespace zorvcap::moduletest {
namespace {
constexpr int kIndex = 0;  // the device index a run binds its board to

std::string hex(unsigned address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", address);
    return text;
}
}  // namespace

CvBench::CvBench(std::string settings, std::string board, BoardExtras extras)
    : settings_(std::move(settings)), board_(std::move(board)), extras_(std::move(extras)) {}

CvBench::~CvBench() { powerOff(); }

// Leaves only by throwing, so callers need no return after it. Without a describe function the
// message carries the bare number.
void CvBench::fail(int code, const std::string& what) const {
    std::string said = extras_.describe ? extras_.describe(code) : std::to_string(code);
    throw BoardError(code, what + ": the board library answered " + said);
}

void CvBench::openBoard() {
    // Gives the library a writable, NUL-terminated copy of the path.
    std::vector<char> path(settings_.begin(), settings_.end());
    path.push_back('\0');
    if (CV_InitIniFile(path.data()) != 1) throw BoardError(0, "settings file " + settings_ + " not read");
    char* names[CV_DEVICE_SLOTS] = {};
    // Goes in as the number of slots in `names` and is read afterwards as the number of boards
    // listed.
    int count = CV_DEVICE_SLOTS;
    int rc = CV_EnumerateDevice(names, &count);
    if (rc != 1) fail(rc, "no board listed");
    // The first hit ends the search, by name or by index as text: "1" picks the second board,
    // unless the first is itself named "1".
    for (int i = 0; i < count && position_ < 0; ++i)
        if (board_ == names[i] || board_ == std::to_string(i)) position_ = i;
    if (position_ < 0) throw BoardError(0, "no board " + board_ + " among the " + std::to_string(count) + " listed");
    name_ = names[position_];
    rc = CV_OpenDevice(name_.c_str(), kIndex);
    if (rc != 0) fail(rc, "board " + name_ + " did not open");
    // Set only after a successful open, so powerOff does not close a device that was refused.
    open_ = true;
    CONFIG_SUMMARY summary{};
    CV_GetConfig(&summary);
    format_ = {summary.width, summary.height, extras_.cfa};
    slave_ = summary.slaveId;
    mode_ = summary.mode;
}

void CvBench::powerOn() {
    if (!open_) openBoard();
    // Set before the call, so that a start that fails part way is still closed by powerOff.
    camera_ = true;
    if (CV_OpenCamera(kIndex) != 1) throw BoardError(0, "the board refused part of the camera's start");
}

// The camera closes before the device it runs on. Clearing the flags makes a second call do
// nothing and lets a later powerOn open the board again.
void CvBench::powerOff() noexcept {
    if (camera_) CV_CloseCamera(kIndex);
    if (open_) CV_CloseDevice(name_.c_str(), kIndex);
    camera_ = open_ = false;
}

std::array<int, 5> CvBench::railCurrentsUa() {
    std::array<int, 5> ua{};
    // The call wants these two as well; only the rail currents are handed on.
    int mv[5] = {};
    int total = 0;
    int rc = CV_GetCurrent(ua.data(), mv, &total, 5, kIndex);
    if (rc != 0) fail(rc, "current readout failed");
    return ua;
}

unsigned CvBench::readRegister(unsigned address) {
    int value = 0;
    int rc = CV_ReadSensorReg(slave_, static_cast<int>(address), &value, mode_, kIndex);
    if (rc != 0) fail(rc, "reading register " + hex(address) + " failed");
    return static_cast<unsigned>(value);
}

void CvBench::writeRegister(unsigned address, unsigned value) {
    int rc = CV_WriteSensorReg(slave_, static_cast<int>(address), static_cast<int>(value), mode_, kIndex);
    if (rc != 0) fail(rc, "writing register " + hex(address) + " failed");
}

void CvBench::setLight(const Light& light) {
    // Without a light function, a request for no light on a flat scene passes silently, whatever
    // its wavelength. An irradiance of 0.5, a cap or another scene throws.
    if (!extras_.setLight) {
        if (light.cap || light.irradiance > 0 || light.scene != "flat")
            throw BoardError(0, "this board library cannot set the light the plan asks for");
        return;
    }
    int rc = extras_.setLight(position_, light);
    if (rc != 0) fail(rc, "setting the light failed");
}

std::optional<double> CvBench::exposureSeconds() {
    if (!extras_.exposureSeconds) return std::nullopt;
    return extras_.exposureSeconds(position_);
}

FrameFormat CvBench::format() const { return format_; }

std::vector<std::uint16_t> CvBench::grab() {
    const std::size_t samples = static_cast<std::size_t>(format_.width) * static_cast<std::size_t>(format_.height);
    // Two bytes per sample: 640 x 480 is 307200 samples and 614400 bytes. The buffer is a member,
    // so repeated grabs reuse its memory.
    buffer_.resize(samples * 2);
    // 500 tries with 2 ms waits come to at least one second before the frame is given up.
    for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
        if (CV_GrabFrame(buffer_.data(), static_cast<int>(buffer_.size()), kIndex) == 1) {
            std::vector<std::uint16_t> frame(samples);
            std::memcpy(frame.data(), buffer_.data(), buffer_.size());  // little-endian words on both hosts
            return frame;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw BoardError(0, "no frame came from board " + name_);
}

}  // namespace zorvcap::moduletest
