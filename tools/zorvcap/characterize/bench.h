// One board as the characterization drives it, over the one board bench
// (board/bench.h): the camera started with the frame stamp off, the
// exposure and gain written through the settings' lists, frames grabbed
// whole, the light known, and the lens capped for the dark frames. The
// destructor gives the light back and takes the board down.
#ifndef ZORVCAP_CHARACTERIZE_BENCH_H
#define ZORVCAP_CHARACTERIZE_BENCH_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "characterize/characterize.h"
#include "frame.h"
#include "board/register_list.h"
#include "board/simhooks.h"

namespace zorvcap {

class BoardBench;

class Bench {
public:
    // Throws Error: kUsage when the light or the exposure time cannot be
    // known, kNoBoard, kBoardCall when the camera does not start.
    Bench(const CharacterizeOptions& options, std::ostream& out);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    int width() const;
    int height() const;
    zorv::measure::Cfa cfa() const { return cfa_; }
    int bits() const { return bits_; }
    std::size_t frameSamples() const { return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()); }

    // The largest exposure the exposure registers take, in lines.
    long longestExposure() const { return longest_; }
    // Writes the exposure and drops the settle frames.
    void setExposure(long lines);
    long exposure() const { return lines_; }
    // The exposure of the frames now coming, in seconds.
    double exposureSeconds() const;
    // Photons per pixel in `seconds` of the light in front of the sensor.
    double photons(double seconds) const;

    // One whole frame; throws Error(kCapture) when none comes in the retry budget.
    void grab(std::uint16_t* into);
    // Caps the lens (or has it capped) and drops the settle frames.
    void darken();
    // The sensor's count of frames delivered (low 16 bits), where the
    // simulated sensor says it (register FRAME_COUNT); -1 elsewhere.
    long frameCount() const;
    // Frames grabbed so far, the dropped ones included.
    long long grabs() const { return grabs_; }

    // The gain code now, as the settings' [Gain_ParaList] registers hold it
    // (most significant part first); -1 when the list is empty or a read fails.
    long gainCode() const;
    // Writes a gain code through the gain list and drops the settle frames.
    void setGain(long code);
    // The die's temperature, in degrees C: through --temperature-command
    // (the temperature its last word), else the simulator's; throws
    // Error(kUsage) when neither can set it.
    void setTemperature(double celsius);
    // The light's wavelength, in nm: through --wavelength-command (the
    // wavelength its last word), else the simulator's light; the irradiance
    // stays. Throws Error(kUsage) when neither can set it.
    void setWavelength(double nm);
    // Gives the light back after the dark frames, for the next operating
    // point: the simulator uncaps, a bench runs --light-command or asks.
    void lighten();

    // Board, settings, light, temperature, the module's serial where known,
    // and the operating point: gain code and factor, black level.
    nlohmann::json conditions() const;

private:
    void readTruth();
    void knowLight(const CharacterizeOptions& options);
    void writeRegister(int address, int value, const std::string& what);
    void writeList(const RegisterList& list, long value, const std::string& option, const std::string& listName,
                   const std::string& what);
    void dropFrames(int count);
    // Runs a bench's command (no shell) with `argument` as its last word
    // when not empty; throws Error(kUsage) when it fails.
    void runCommand(const std::string& option, const std::string& command, const std::string& argument);

    const CharacterizeOptions& options_;
    std::ostream& out_;
    std::unique_ptr<BoardBench> board_;
    SimHooks sim_;
    nlohmann::json truth_;  // null on a real board
    int bits_ = 10;
    zorv::measure::Cfa cfa_ = zorv::measure::Cfa::RGGB;
    long longest_ = 0, lines_ = -1;
    long long grabs_ = 0;
    ZorvSimLight light_;            // now
    ZorvSimLight given_;            // as it was, given back at the end
    double commandedTemperature_ = 0;  // the last --temperature-command set, when commanded_
    bool commanded_ = false;
    bool lightFromSim_ = false;
    double pixelArea_ = 0;      // um^2
    std::vector<std::uint16_t> scratch_;
};

// "RGGB", ..., "mono" (any case) as a colour filter; throws Error(kUsage).
zorv::measure::Cfa parseCfa(const std::string& text);
const char* cfaName(zorv::measure::Cfa cfa);

}  // namespace zorvcap

#endif
