// A board and image functions that answer as a module would, for the
// runner's tests and the fake worker: each board name picks a module.
//   good       every result inside the example plan's marginal bands
//   marginal   dark level in the marginal band, the rest good
//   defective  far too many hot pixels
//   flaky      the register read-back mismatches on the first attempt only
//   fault      the current readout fails with code -21
//   crash      the process aborts while powering on
//   hang       powering on never ends (until killed)
// and, once the run has begun (at the first frame):
//   freeze     the whole process stops (SIGSTOP; every thread suspended on
//              Windows), as a worker stopped from outside
//   segv       the process dies of SIGSEGV
//   killed     the process is killed (SIGKILL; ended on Windows)
//   slow       each frame takes a second
// "#..." after the name tells boards of one kind apart ("hang#2").
// The sharpness function finds no edge in a region named "blank". Frames of
// the slanted-edge scene show a chart: dark squares of 24 px every 48 px,
// one at the centre.
#ifndef ZORV_TESTS_MODULETEST_FAKE_BENCH_H
#define ZORV_TESTS_MODULETEST_FAKE_BENCH_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "moduletest/bench.h"
#include "moduletest/catalogue.h"

namespace fakes {

struct Calls {
    int powerOn = 0, powerOff = 0, grabs = 0, currents = 0, writes = 0;
    int otpReads = 0, otpPrograms = 0;
};

class FakeBench : public zorvcap::moduletest::Bench {
public:
    explicit FakeBench(std::string board);

    void powerOn() override;
    void powerOff() noexcept override { ++calls.powerOff; }
    std::array<int, 5> railCurrentsUa() override;
    unsigned readRegister(unsigned address) override;
    void writeRegister(unsigned address, unsigned value) override;
    // The fake sensor's lists: exposure 0x3000-0x3001, gain 0x3002, 8 bits each.
    void writeExposure(unsigned lines) override;
    void writeGain(unsigned code) override { writeRegister(0x3002, code); }
    void writeFocus(const std::vector<unsigned>& registers, unsigned code) override;
    void setLight(const zorvcap::moduletest::Light& l) override { light = l; }
    std::optional<double> exposureSeconds() override;
    zorvcap::moduletest::FrameFormat format() const override { return {384, 288, zorv::measure::Cfa::RGGB}; }
    std::vector<std::uint16_t> grab() override;
    std::string name() const override { return "Fake-" + module; }
    // The in-memory bank: a program only sets bits, as the sensor's does.
    std::vector<std::uint8_t> readOtp() override;
    void programOtpPage(int page, const std::uint8_t* data) override;

    std::string module;
    Calls calls;
    zorvcap::moduletest::Light light;
    std::map<unsigned, unsigned> registers;
    int mismatchesLeft = 0;
    std::vector<std::uint8_t> otp = std::vector<std::uint8_t>(2048, 0);  // 32 pages of 64 bytes
    // The otpCutAt-th page program (1 = the first) burns otpCutBytes bytes
    // and fails: the supply lost (nothing answers until powered on again)
    // or the bus.
    int otpCutAt = 0, otpCutBytes = 0;
    bool otpCutPower = false, unpowered = false;
};

// Frames carry what the fake functions report: word 0 the focus code,
// word 1 the hot pixel count (400 on "defective", 1500 on "speckled"), the
// rest the level. The defect function lists each defect pixel too.
zorvcap::moduletest::MeasureTable fakeMeasures();

}  // namespace fakes

#endif
