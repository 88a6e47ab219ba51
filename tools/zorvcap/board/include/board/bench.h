// The one board bench every command drives a sensor through: the board
// opened and picked (board.h), the sensor's slave address and register
// mode, exposure, gain and focus written across their registers at the
// mode's width, frames grabbed within the library's retry budget, and the
// sensor's frame counter. The settings file says the sensor: its frame
// size, slave, mode and its exposure and gain lists.
//
// Not thread-safe, as the library is not: one thread owns a bench.
#ifndef ZORVCAP_BOARD_BENCH_H
#define ZORVCAP_BOARD_BENCH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/register_list.h"

namespace zorvcap {

// What the bench takes from the settings file, read before any board is
// touched so that a command can refuse a file first.
struct BenchSettings {
    std::string path;
    int width = 0, height = 0;
    int slave = 0, mode = 3;
    RegisterList exposure, gain;  // the exposure and gain lists' registers, in file order

    bool hasSize() const { return width > 0 && height > 0; }
    std::size_t frameBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    }
};
// Error(kFile) when the file cannot be read.
BenchSettings readBenchSettings(const std::string& settings);

// A number written across a list's registers.
struct ListWrite {
    bool fits = true;            // false: too large under TooLarge::Refuse, nothing written
    int result = 0;              // the board library's, of the first write that failed (0: all done)
    unsigned failedAddress = 0;  // that write's register
    std::uint64_t value = 0;     // as written (clamped under TooLarge::Clamp)

    bool ok() const { return fits && result == 0; }
};

class BoardBench {
public:
    // The register the simulated sensor counts its frames in, high byte first.
    static constexpr unsigned kFrameCountRegister = 0x1004;

    // Loads the settings into the library and opens board `which` (a name or
    // a position); throws Error(kFile) or Error(kNoBoard). The camera stays off.
    // Settings without a path load no file: the library keeps its defaults
    // (reg and current without -s).
    BoardBench(BenchSettings settings, const std::string& which);

    // Powers the sensor alone, without its register list or streaming
    // (check --board writes the list itself); 1 when every board call of
    // the power-up succeeded. The rails go off with the bench.
    int powerSensor() { return board_.powerSensor(); }

    // Powers the sensor, writes its register list and starts streaming:
    // true when every board call of it succeeded.
    bool startCamera() { return board_.startCamera(); }

    const BenchSettings& settings() const { return settings_; }
    const std::string& name() const { return board_.name(); }
    int position() const { return board_.position(); }

    // One register of the sensor, at the settings' slave and mode; the
    // board library's result (0 success).
    int readRegister(unsigned address, int& value) const;
    int writeRegister(unsigned address, unsigned value) const;
    // The same at any chip and mode, as reg names them on its command line.
    int readRegisterAt(int chip, unsigned address, int mode, int& value) const;
    int writeRegisterAt(int chip, unsigned address, unsigned value, int mode) const;

    // A number across a list's registers, most significant part first,
    // stopping at the first write that fails.
    ListWrite write(const RegisterList& list, std::uint64_t value, TooLarge rule) const;
    ListWrite writeExposure(std::uint64_t lines, TooLarge rule) const { return write(settings_.exposure, lines, rule); }
    ListWrite writeGain(std::uint64_t code, TooLarge rule) const { return write(settings_.gain, code, rule); }
    // The settings file lists no focus: the caller names the registers, the
    // settings' mode gives their width.
    ListWrite writeFocus(const std::vector<unsigned>& registers, std::uint64_t code, TooLarge rule) const {
        return write(focusList(registers), code, rule);
    }
    RegisterList focusList(const std::vector<unsigned>& registers) const { return {registers, settings_.mode}; }
    // The number a list's registers hold now; nothing when the list is
    // empty or a read fails.
    std::optional<std::uint64_t> read(const RegisterList& list) const;

    // One attempt: true when a frame of `size` bytes came into `into`.
    bool grabOnce(unsigned char* into, int size) const;
    // A frame within the library's budget (capture/grab.h), the budget
    // CV_SaveImage grabs a capture's frames with: false when none came.
    bool grab(unsigned char* into, int size) const;
    // The pause a grab waits after an attempt that gave nothing.
    static int retryPauseMs();

    // The sensor's count of frames delivered (16 bits), where the simulated
    // sensor says it; -1 on another board or when a read fails.
    long frameCount() const;

    // Rails 0 to 4 in microamps and millivolts; the board library's result.
    int currents(int microamps[5], int millivolts[5], int& total) const;

private:
    BenchSettings settings_;
    Board board_;
};

}  // namespace zorvcap

#endif
