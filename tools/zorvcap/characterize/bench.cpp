/*
 * Drives one board through a characterization: it starts the camera, changes exposure, gain, light
 * and temperature, grabs frames and reports the conditions they were taken under. The
 * constructor's order matters: the settings give the frame size and longest exposure, the board is
 * opened from them, then the sensor's data and the light are settled, and only then does the
 * camera start. A change of operating point ends by dropping the settle frames, so the next grab
 * shows the new state. The light held in light_ is shared by the capping, the wavelength change
 * and the photon figure.
 */
#include "bench.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cmath>
#include <iostream>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "board/bench.h"
#include "board/run_settings.h"
#include "board/simhooks.h"
#include "check/register_modes.h"
#include "check/settings_report.h"
#include "dark_command.h"
#include "emva/figures.h"
#include "os/files.h"
#include "os/process.h"

namespace zorvcap {

using zorv::measure::Cfa;

namespace {

constexpr int kStampRegister = 0x4002;

// NaN stands for a value that was not given, so a finite option is one that was set.
bool finite(double v) { return std::isfinite(v); }

// A set point as a command's word: 25, 32.5, -10 (no trailing zeros).
std::string shortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

Cfa parseCfa(const std::string& text) {
    std::string t;
    // The cast is needed because toupper is undefined for a negative char, which a byte above 127
    // can be.
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "MONO" || t == "GREY" || t == "GRAY") return Cfa::Mono;
    if (t == "RGGB") return Cfa::RGGB;
    if (t == "GRBG") return Cfa::GRBG;
    if (t == "GBRG") return Cfa::GBRG;
    if (t == "BGGR") return Cfa::BGGR;
    throw Error(kUsage, "--bayer: '" + printable(text, 40) + "' is none of RGGB, GRBG, GBRG, BGGR, mono");
}

const char* cfaName(Cfa cfa) {
    // Indexed by the enum's value, so the names must stay in the order of Cfa's members.
    static const char* const names[] = {"mono", "RGGB", "GRBG", "GBRG", "BGGR"};
    return names[static_cast<int>(cfa)];
}

Bench::Bench(const CharacterizeOptions& options, std::ostream& out) : options_(options), out_(out) {
    BenchSettings settings = readBenchSettings(options.settings);
    // The upper limit is there because grab hands the frame's byte size to the board as an int.
    if (!settings.hasSize() || settings.frameBytes() > static_cast<std::size_t>(INT_MAX))
        throw Error(kSettings, "settings file " + options.settings + " gives no usable frame size; see zorvcap check");
    if (settings.exposure.addresses().empty())
        throw Error(kSettings, "settings file " + options.settings + " names no exposure registers ([Exposure_ParaList])");
    const int bitsAll = settings.exposure.totalBits();
    // A list of n bits holds at most 2^n - 1, so 16 bits give 65535 lines. From 31 bits on the
    // shift could overflow a 32-bit long, and half of LONG_MAX is used.
    longest_ = bitsAll >= 31 ? LONG_MAX / 2 : (1L << bitsAll) - 1;

    // The settings are moved into the board here, so later code reads them through
    // board_->settings(). That includes width and height, which is why the scratch buffer is sized
    // only after this line.
    board_ = std::make_unique<BoardBench>(std::move(settings), options.board);
    scratch_.resize(frameSamples());
    sim_ = findSimHooks();
    // Must come before knowLight, which takes the pixel area from truth_ when no option gives it.
    readTruth();
    knowLight(options);
    if (!board_->startCamera()) {
        const std::string failed = simHooks().firstFailure(0);
        throw Error(kBoardCall, "the camera did not start" + (failed.empty() ? std::string() : ": " + failed) +
                                    "; zorvcap check " + options.settings + " --board names the entry refused");
    }
    // The stamp would put the frame counter into the statistics.
    writeRegister(kStampRegister, 0, "switching the frame stamp off");
    // Opens the lens in case the light was found capped. This comes after the steps that can
    // throw, since the destructor, which gives the light back, does not run for an object whose
    // constructor failed. light_ itself keeps the cap as read, so later uses set it themselves.
    if (lightFromSim_) {
        ZorvSimLight open = light_;
        open.cap = 0;
        sim_.setLight(board_->position(), &open);
    }
}

int Bench::width() const { return board_->settings().width; }
int Bench::height() const { return board_->settings().height; }

// The body runs before the members are destroyed, so the board is still there to take its light
// back. Light that came from options is left alone.
Bench::~Bench() {
    if (lightFromSim_) sim_.setLight(board_->position(), &given_);
}

// An option wins over the simulator's data, which wins over the defaults of 10 bits and RGGB. A
// missing function, a null text or one that is not a JSON object leaves truth_ null and those
// values in place.
void Bench::readTruth() {
    const std::string bayer = options_.bayer;
    bits_ = options_.bits > 0 ? options_.bits : 10;
    cfa_ = bayer.empty() ? Cfa::RGGB : parseCfa(bayer);
    if (!sim_.truthJson) return;
    const char* text = sim_.truthJson(board_->position());
    if (!text) return;
    // The last argument turns exceptions off: bad text gives a discarded value, which is tested
    // next.
    truth_ = nlohmann::json::parse(text, nullptr, false);
    if (truth_.is_discarded() || !truth_.is_object()) {
        truth_ = nullptr;
        return;
    }
    if (bayer.empty() && truth_.value("cfa", "").size()) cfa_ = parseCfa(truth_.value("cfa", "RGGB"));
    if (options_.bits <= 0) bits_ = truth_.value("adc_bits", bits_);
}

void Bench::knowLight(const CharacterizeOptions& o) {
    // A wavelength series on a bench starts at its first wavelength.
    const double wavelength = finite(o.wavelength) ? o.wavelength : o.wavelengths.empty() ? NAN : o.wavelengths.front();
    // Either option alone turns away from the simulator's light, and then both figures are needed.
    // With --irradiance and a wavelength series starting at 450, the light is taken as 450 nm;
    // with --irradiance and no wavelength at all, it throws.
    if (finite(o.irradiance) || finite(o.wavelength) || !sim_.light()) {
        if (!finite(o.irradiance) || !finite(wavelength))
            throw Error(kUsage, "--irradiance and --wavelength are needed: the board library cannot say the light");
        light_.irradiance_w_per_m2 = o.irradiance;
        light_.wavelength_nm = wavelength;
    } else if (sim_.getLight(board_->position(), &light_) == 0) {
        // given_ stays as found for the destructor, while light_ follows setWavelength.
        lightFromSim_ = true;
        given_ = light_;
    } else {
        throw Error(kBoardCall, "the simulated board did not say its light");
    }
    pixelArea_ = finite(o.pixelArea) ? o.pixelArea : truth_.is_object() ? truth_.value("pixel_area_um2", 0.0) : 0.0;
    // Written as !(x > 0) rather than x <= 0, so that NaN is refused too. The light is tested the
    // same way.
    if (!(pixelArea_ > 0)) throw Error(kUsage, "--pixel-area is needed: the board library cannot say it");
    if (!(light_.irradiance_w_per_m2 > 0) || !(light_.wavelength_nm > 0))
        throw Error(kUsage, "the light must have an irradiance and a wavelength above 0");
    // exposureSeconds depends on this: one of its two sources must exist.
    if (!sim_.exposureSeconds && !finite(o.lineTime))
        throw Error(kUsage, "--line-time is needed: the board library cannot say the exposure time");
}

void Bench::writeRegister(int address, int value, const std::string& what) {
    const int rc = board_->writeRegister(static_cast<unsigned>(address), static_cast<unsigned>(value));
    if (rc != 0)
        throw Error(kBoardCall, what + ": writing register " + hex(static_cast<std::uint32_t>(address), 4) +
                                    " failed, the board library answered " + simHooks().describe(rc));
}

void Bench::setExposure(long lines) {
    // lines_ starts at -1, so the first real exposure is always written. Asking for the same one
    // again neither writes nor drops frames.
    if (lines == lines_) return;
    writeList(board_->settings().exposure, lines, "exposure", "[Exposure_ParaList]",
              "setting the exposure to " + std::to_string(lines) + " lines");
    // Set only after the write went through. If it throws, the old value stays and the same
    // request is written again.
    lines_ = lines;
    dropFrames(options_.settle);
}

// A given line time wins over the simulator: 1000 lines of 0.00002 s make 0.02 s. That way needs
// an exposure set first, because lines_ is -1 until then.
double Bench::exposureSeconds() const {
    if (sim_.exposureSeconds && !finite(options_.lineTime)) return sim_.exposureSeconds(board_->position());
    return static_cast<double>(lines_) * options_.lineTime;
}

// darken does not change light_, so this stays the figure for the open lens even while the lens is
// capped.
double Bench::photons(double seconds) const {
    return zorv::measure::emva::photonsPerPixel(pixelArea_, light_.irradiance_w_per_m2, seconds, light_.wavelength_nm);
}

void Bench::grab(std::uint16_t* into) {
    // Two bytes per sample, so a 1280 by 720 frame needs 1843200 bytes. The caller's buffer must
    // have room for frameSamples() values.
    const int size = static_cast<int>(frameSamples() * 2);
    if (board_->grab(reinterpret_cast<unsigned char*>(into), size)) {
        ++grabs_;
        return;
    }
    const std::string why = simHooks().whyNoFrame(board_->position());
    throw Error(kCapture, "no frame came within the retry budget" + (why.empty() ? std::string() : ": " + why));
}

// Dropped frames are real grabs: they count in grabs_, and one that does not come throws. A count
// of 0 or less does nothing.
void Bench::dropFrames(int count) {
    for (int i = 0; i < count; ++i) grab(scratch_.data());
}

// The simulator's light is tried first, then the command, then a prompt to the user. lighten
// follows the same order, so the lens is opened by the means that closed it.
void Bench::darken() {
    if (lightFromSim_) {
        ZorvSimLight capped = light_;
        capped.cap = 1;
        if (sim_.setLight(board_->position(), &capped) != 0) throw Error(kBoardCall, "the simulated lens did not cap");
    } else if (!options_.darkCommand.empty()) {
        runCommand("--dark-command", options_.darkCommand, "");
    } else {
        out_ << "Cap the lens (no light on the sensor), then press Enter: " << std::flush;
        std::string line;
        // End of input throws, so a run without anyone at the keyboard does not go on with the
        // lens still open.
        if (!std::getline(std::cin, line)) throw Error(kUsage, "no answer to the prompt; give --dark-command");
    }
    dropFrames(options_.settle);
}

long Bench::gainCode() const {
    // The limit keeps the cast in range, since a 64-bit code can exceed what a long holds. A
    // failed read and a code too large both give -1.
    const auto code = board_->read(board_->settings().gain);
    return code && *code <= static_cast<std::uint64_t>(LONG_MAX) ? static_cast<long>(*code) : -1;
}

void Bench::setGain(long code) {
    if (board_->settings().gain.addresses().empty())
        throw Error(kSettings, "settings file " + options_.settings + " names no gain registers ([Gain_ParaList])");
    // Unlike setExposure, this writes even when the code is the one already set, and the settle
    // frames are dropped each time.
    writeList(board_->settings().gain, code, "--gain " + std::to_string(code), "[Gain_ParaList]",
              "setting the gain to " + std::to_string(code));
    dropFrames(options_.settle);
}

// A number through one of the settings' lists; the messages as --set and
// --exposure give them: Error(kUsage) when it does not fit, kBoardCall
// when the board refuses a write.
void Bench::writeList(const RegisterList& list, long value, const std::string& option, const std::string& listName,
                      const std::string& what) {
    // Refuses what does not fit before any write.
    throughList(list.addresses(), value, board_->settings().mode, option, listName);
    // option and listName served the check above; from here a failure is the board's, and the
    // message starts with what.
    const ListWrite w = board_->write(list, static_cast<std::uint64_t>(value), TooLarge::Refuse);
    if (w.result != 0)
        throw Error(kBoardCall, what + ": writing register " + hex(w.failedAddress, 4) +
                                    " failed, the board library answered " + simHooks().describe(w.result));
}

void Bench::runCommand(const std::string& option, const std::string& command, const std::string& argument) {
    auto argv = splitCommand(command);
    // One word of its own: the value is never split or expanded.
    if (!argument.empty()) argv.push_back(argument);
    std::string why;
    const int status = runProgram(argv, why);
    // A negative status means the program never started, with the reason in why. A positive one is
    // the status it ended with.
    if (status < 0) throw Error(kUsage, option + ": " + printable(argv[0], 100) + " could not be started: " + why);
    if (status != 0)
        throw Error(kUsage, option + ": " + printable(argv[0], 100) + " ended with status " + std::to_string(status));
}

void Bench::setTemperature(double celsius) {
    // The command goes first even on a simulated board. The temperature is remembered only once
    // the command succeeded, because conditions reports it in place of the simulator's own.
    if (!options_.temperatureCommand.empty()) {
        runCommand("--temperature-command", options_.temperatureCommand, shortNumber(celsius));
        commandedTemperature_ = celsius;
        commanded_ = true;
    } else if (!sim_.setTemperature || sim_.setTemperature(board_->position(), celsius) != 0) {
        throw Error(kUsage, "--temperature: the board cannot be set to a temperature; give --temperature-command");
    }
    dropFrames(options_.settle);
}

void Bench::setWavelength(double nm) {
    if (!options_.wavelengthCommand.empty()) {
        runCommand("--wavelength-command", options_.wavelengthCommand, shortNumber(nm));
    } else if (lightFromSim_) {
        // The change is made on a copy, so a refusal leaves light_ as it was. The lens is opened
        // along with it.
        ZorvSimLight open = light_;
        open.wavelength_nm = nm;
        open.cap = 0;
        if (sim_.setLight(board_->position(), &open) != 0) throw Error(kBoardCall, "the simulated light did not change");
    } else {
        throw Error(kUsage, "--wavelength: the bench's light cannot be tuned; give --wavelength-command");
    }
    // Recorded for both ways once the change succeeded, since photons and later calls to darken
    // and lighten work from light_.
    light_.wavelength_nm = nm;
    dropFrames(options_.settle);
}

void Bench::lighten() {
    if (lightFromSim_) {
        // Starts from light_ and not given_, so a wavelength set since the start is kept when the
        // lens opens.
        ZorvSimLight open = light_;
        open.cap = 0;
        if (sim_.setLight(board_->position(), &open) != 0) throw Error(kBoardCall, "the simulated lens did not uncap");
    } else if (!options_.lightCommand.empty()) {
        runCommand("--light-command", options_.lightCommand, "");
    } else {
        out_ << "Uncap the lens (the light on the sensor again), then press Enter: " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) throw Error(kUsage, "no answer to the prompt; give --light-command");
    }
    dropFrames(options_.settle);
}

long Bench::frameCount() const { return board_->frameCount(); }

nlohmann::json Bench::conditions() const {
    nlohmann::json c;
    c["board"] = board_->name();
    c["settings"] = options_.settings;
    c["board_library"] = describeBoardLibrary();
    c["simulated"] = simHooks().simulated();
    c["light"] = {{"irradiance_w_per_m2", light_.irradiance_w_per_m2},
                  {"wavelength_nm", light_.wavelength_nm},
                  // The simulated light is one wavelength; a bench's bandwidth is what it is told.
                  {"bandwidth_nm", lightFromSim_ ? nlohmann::json(0.0)
                                   : finite(options_.bandwidth) ? nlohmann::json(options_.bandwidth) : nlohmann::json()},
                  {"source", lightFromSim_ ? "simulated" : "bench"},
                  {"from", lightFromSim_ ? "simulator" : "options"}};
    const long gain = gainCode();
    // A gain that cannot be read becomes null, so -1 never reaches the output as a code.
    c["gain_code"] = gain < 0 ? nlohmann::json() : nlohmann::json(gain);
    c["pixel_area_um2"] = pixelArea_;
    c["adc_bits"] = bits_;
    c["cfa"] = cfaName(cfa_);
    if (finite(options_.lineTime)) c["line_time_s"] = options_.lineTime;
    // The truth as the sensor runs now (the line time needs its clock).
    const char* text = sim_.truthJson ? sim_.truthJson(board_->position()) : nullptr;
    // Asked again because truth_ dates from the constructor, before exposure, gain or temperature
    // were changed.
    const nlohmann::json now = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    if (now.is_object()) {
        for (const char* key : {"temperature_c", "serial", "line_time_s"})
            if (now.contains(key)) c[key] = now[key];
        if (now.contains("analog_gain")) c["gain_factor"] = now["analog_gain"];
        if (now.contains("black_level_dn")) c["black_level_dn"] = now["black_level_dn"];
    } else {
        c["temperature_c"] = nullptr;
    }
    // Comes after the simulator's value so that a commanded temperature replaces it.
    if (commanded_) c["temperature_c"] = commandedTemperature_;
    // These keys are present in each result, with null where nothing gave a value.
    for (const char* key : {"serial", "gain_factor", "black_level_dn"})
        if (!c.contains(key)) c[key] = nullptr;
    return c;
}

}  // namespace zorvcap
