// zorvcap characterize: the EMVA 1288 characterization of one board's camera
// module, or of a stack of frames written before.
//
// A live run sweeps the exposure at constant light from the shortest
// exposure to beyond saturation (two bright frames per point), takes the two
// spatial stacks (bright at about half saturation, and dark), then caps the
// lens (on the simulated board through the simulator, on a real bench
// through --dark-command or a prompt) for the dark frames. Frames are
// reduced as they arrive; none is kept unless --stack asks. The figures per
// colour channel come from the measure library.
#ifndef ZORVCAP_CHARACTERIZE_CHARACTERIZE_H
#define ZORVCAP_CHARACTERIZE_CHARACTERIZE_H

#include <cmath>
#include <iosfwd>
#include <string>
#include <vector>

namespace zorvcap {

struct CharacterizeOptions {
    // Either a live run: the settings file and the board (a name or its
    // position among those listed) ...
    std::string settings;
    std::string board = "0";
    // ... or a stack written before (--from DIR): a folder with a descriptor
    // and its images, or the four channel folders R, Gr, Gb, B of a Bayer stack.
    std::string from;

    int points = 50;    // exposure points of the sweep
    int spatial = 100;  // frames of each spatial stack
    int settle = 1;     // frames dropped after each exposure change or capping

    // Light for the photon count. NaN: ask the simulated board.
    double irradiance = NAN;  // W/m^2 at the sensor
    double wavelength = NAN;  // nm
    double pixelArea = NAN;   // um^2
    double lineTime = NAN;    // s, for a board that cannot say its exposure time
    double bandwidth = NAN;   // nm, the light's (FWHM) on a bench; the simulator's light has one wavelength

    // The data sheet's name of the module; "": the settings file's name.
    std::string module;

    std::string bayer;  // RGGB, GRBG, GBRG, BGGR or mono; "": the simulator's, else RGGB
    int bits = 0;       // ADC bits; 0: the simulator's, else 10

    // A real bench: run this command (no shell) before the dark frames;
    // empty: ask on the terminal, unless the simulated board caps itself.
    std::string darkCommand;
    // ... and this one to give the light back before a series' next point.
    std::string lightCommand;

    // A series: the whole characterization at each of these operating
    // points in turn (at most one kind a run). The data sheet's figures and
    // plots are the first point's; the series adds the figures against the
    // points. Gains are codes as the settings' [Gain_ParaList] writes them.
    std::vector<long> gains;
    std::vector<double> temperatures;  // degrees C: the simulator's die, or through temperatureCommand
    std::vector<double> wavelengths;   // nm: the simulator's light, or through wavelengthCommand
    // A bench's chamber and monochromator: run without a shell, with the
    // set point as one more word, before each point.
    std::string temperatureCommand, wavelengthCommand;

    std::string json;    // --json FILE
    std::string report;  // --report FILE.html
    std::string stack;   // --stack DIR: the frames as an EMVA 1288 stack

    bool progress = true;  // a progress bar on the error stream when it is a terminal
};

// Runs the characterization; messages on `out`, failures as one line
// "zorvcap: error: ..." on `err`. Returns the exit status (errors.h):
// 0 done, 2 bad options, 3 a file, 4 no board, 5 frames never came,
// 6 a refused board call, 130 stopped by a signal (nothing written).
int runCharacterizeCommand(const CharacterizeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zorvcap

#endif
