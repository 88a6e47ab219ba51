// The bench of a real run: an adapter of the one board bench
// (board/bench.h) to the runner's seam, bound to device index 0 of this
// process's library object. What only the simulated board can do (set the
// light, say the exposure time, name its codes) comes in as functions the
// tool looks up in the board library.
#ifndef ZORVCAP_MODULETEST_CV_BENCH_H
#define ZORVCAP_MODULETEST_CV_BENCH_H

#include <functional>
#include <memory>
#include <string>

#include "board/bench.h"
#include "board/otp.h"
#include "moduletest/bench.h"

namespace zorvcap::moduletest {

struct BoardExtras {
    // ZorvSim_SetLight for board `position`: 0 or its code. Null: the light
    // is the line's matter, and a plan that asks for one gets an ERROR.
    std::function<int(int position, const Light& light)> setLight;
    std::function<double(int position)> exposureSeconds;  // null: unknown
    std::function<std::string(int code)> describe;        // "-21 (nobody answers ...)"; null: the number
    zorv::measure::Cfa cfa = zorv::measure::Cfa::RGGB;
};

class CvBench : public Bench {
public:
    // `board`: a name, or a position among the boards listed ("0", "1", ...).
    CvBench(std::string settings, std::string board, BoardExtras extras);
    ~CvBench() override;

    void powerOn() override;
    void powerOff() noexcept override;
    std::array<int, 5> railCurrentsUa() override;
    unsigned readRegister(unsigned address) override;
    void writeRegister(unsigned address, unsigned value) override;
    void writeExposure(unsigned lines) override;
    void writeGain(unsigned code) override;
    void writeFocus(const std::vector<unsigned>& registers, unsigned code) override;
    void setLight(const Light& light) override;
    std::optional<double> exposureSeconds() override;
    FrameFormat format() const override;
    std::vector<std::uint16_t> grab() override;
    std::string name() const override { return bench_ ? bench_->name() : std::string(); }
    std::vector<std::uint8_t> readOtp() override;
    std::vector<std::uint8_t> readOtpPage(int page) override;
    void programOtpPage(int page, const std::uint8_t* data) override;

private:
    [[noreturn]] void fail(int code, const std::string& what) const;
    [[noreturn]] void otpFailed(const otp::Outcome& o, const std::string& what) const;
    void openBoard();
    void writeList(const RegisterList& list, unsigned value, const std::string& what);

    std::string settings_;
    std::string board_;
    BoardExtras extras_;
    std::unique_ptr<BoardBench> bench_;
    FrameFormat format_;
    std::vector<unsigned char> buffer_;
};

}  // namespace zorvcap::moduletest

#endif
