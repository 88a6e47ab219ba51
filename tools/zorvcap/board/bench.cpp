/*
 * Turns a settings file into the sensor's size, address, mode and register lists, then drives an
 * opened board with them. Register access funnels into readRegisterAt and writeRegisterAt, which
 * call the library on the one device index; list reads and writes and the frame counter are built
 * on top. Failures after opening come back as return values, not exceptions, so callers have to
 * look at them.
 */
#include "board/bench.h"

#include <chrono>
#include <thread>

#include "ZorvDLL.h"
#include "board/run_settings.h"
#include "board/simhooks.h"
#include "capture/grab.h"
#include "check/settings_report.h"
#include "os/files.h"

namespace zorvcap {

namespace {

// The library's pause, on the tool's side of the exports.
class SleepPause final : public zorv::capture::Pause {
public:
    void wait(unsigned int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

BenchSettings readBenchSettings(const std::string& settings) {
    requireReadable(settings, "settings file");
    namespace voc = zorv::vocabulary;
    // The file is checked first, so an unreadable one is reported as Error(kFile) before its keys
    // are looked up.
    const auto keys = readSensorKeys(settings);
    BenchSettings s;
    s.path = settings;
    s.width = static_cast<int>(keyValue(keys, voc::Key::Width));
    s.height = static_cast<int>(keyValue(keys, voc::Key::Height));
    s.slave = static_cast<int>(keyValue(keys, voc::Key::SlaveId));
    s.mode = static_cast<int>(keyValue(keys, voc::Key::Mode));
    const RunLists lists = readRunLists(settings);
    // The mode has to be set by now: it decides how many bits of a number each register in the
    // list carries.
    s.exposure = RegisterList(addressesOf(lists.exposure), s.mode);
    s.gain = RegisterList(addressesOf(lists.gain), s.mode);
    return s;
}

// settings_ is declared before board_ and so is filled first; board_ then reads the path from the
// member, as the parameter has been moved from.
BoardBench::BoardBench(BenchSettings settings, const std::string& which)
    : settings_(std::move(settings)), board_(settings_.path, which) {}

int BoardBench::readRegister(unsigned address, int& value) const {
    return readRegisterAt(settings_.slave, address, settings_.mode, value);
}

int BoardBench::writeRegister(unsigned address, unsigned value) const {
    return writeRegisterAt(settings_.slave, address, value, settings_.mode);
}

int BoardBench::readRegisterAt(int chip, unsigned address, int mode, int& value) const {
    return CV_ReadSensorReg(chip, static_cast<int>(address), &value, mode, Board::kIndex);
}

int BoardBench::writeRegisterAt(int chip, unsigned address, unsigned value, int mode) const {
    return CV_WriteSensorReg(chip, static_cast<int>(address), static_cast<int>(value), mode, Board::kIndex);
}

ListWrite BoardBench::write(const RegisterList& list, std::uint64_t value, TooLarge rule) const {
    ListWrite w;
    const auto parts = list.parts(value, rule);
    if (!parts) {
        w.fits = false;
        return w;
    }
    // The value is recorded before the writes. If one fails, registers earlier in the list already
    // hold their new parts, and failedAddress tells where it stopped.
    w.value = value > list.maximum() ? list.maximum() : value;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        w.result = writeRegister(list.addresses()[i], (*parts)[i]);
        if (w.result != 0) {
            w.failedAddress = list.addresses()[i];
            break;
        }
    }
    return w;
}

std::optional<std::uint64_t> BoardBench::read(const RegisterList& list) const {
    if (list.addresses().empty()) return std::nullopt;
    // Only the mode's bits of each register count, so stray high bits cannot spill into the parts
    // before. With 8 bits, registers holding 0x12 and 0x34 give (0x12 << 8) | 0x34 = 0x1234.
    const std::uint64_t mask = (std::uint64_t{1} << list.bits()) - 1;
    std::uint64_t number = 0;
    for (unsigned address : list.addresses()) {
        int value = 0;
        if (readRegister(address, value) != 0) return std::nullopt;
        number = (number << list.bits()) | (static_cast<std::uint64_t>(value) & mask);
    }
    return number;
}

bool BoardBench::grabOnce(unsigned char* into, int size) const {
    // A grab reports success as 1, whereas the register calls report it as 0.
    return CV_GrabFrame(into, size, Board::kIndex) == 1;
}

// The library's budget, not one of our own: a capture's frames come
// through CV_SaveImage with it, and the frames the tool grabs into memory
// (characterize, module test) then wait as long before they count as
// never coming.
bool BoardBench::grab(unsigned char* into, int size) const {
    SleepPause pause;
    return zorv::capture::withRetries([&] { return grabOnce(into, size); }, pause);
}

int BoardBench::retryPauseMs() { return static_cast<int>(zorv::capture::kPauseMs); }

long BoardBench::frameCount() const {
    // Checked before any register is read, since the counter's address has this meaning only on
    // the simulated sensor.
    if (!simHooks().simulated()) return -1;
    int high = 0, low = 0;
    // In mode 2 one register holds the whole 16-bit count, so a single read cannot be torn.
    if (settings_.mode == 2) {
        if (readRegister(kFrameCountRegister, low) != 0) return -1;
        return low & 0xffff;
    }
    // The counter goes on between the two reads: the high byte is read
    // again, and when it moved the low byte is read once more with it.
    int again = 0;
    if (readRegister(kFrameCountRegister, high) != 0 || readRegister(kFrameCountRegister + 1, low) != 0 ||
        readRegister(kFrameCountRegister, again) != 0)
        return -1;
    // Going from 0x01ff to 0x0200 between the reads could give high 0x01 with low 0x00, or 256.
    // The second high read gives 0x02, low is read again, and the result is 512.
    if ((again & 0xff) != (high & 0xff)) {
        high = again;
        if (readRegister(kFrameCountRegister + 1, low) != 0) return -1;
    }
    return ((high & 0xff) << 8) | (low & 0xff);
}

int BoardBench::currents(int microamps[5], int millivolts[5], int& total) const {
    return CV_GetCurrent(microamps, millivolts, &total, 5, Board::kIndex);
}

}  // namespace zorvcap
