// A series of operating points in one run: the whole characterization at
// several gains, die temperatures or wavelengths, and what follows across
// them: the figures against gain, the dark current's doubling temperature,
// the quantum efficiency per channel against wavelength.
#ifndef ZORVCAP_CHARACTERIZE_SERIES_H
#define ZORVCAP_CHARACTERIZE_SERIES_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "characterize/characterize.h"
#include "emva/characterization.h"
#include "svg_plot.h"

namespace zorvcap {

enum class SeriesKind { None, Gain, Temperature, Wavelength };

// The kind the options ask for and its set points (gain codes, degrees C,
// nm); throws Error(kUsage) for two kinds at once, values out of range, a
// series with --from or --stack, or a command without its list.
SeriesKind seriesKind(const CharacterizeOptions& options);
std::vector<double> seriesValues(const CharacterizeOptions& options);
// "gain", "temperature", "wavelength".
const char* seriesName(SeriesKind kind);

// One operating point: its set point, its conditions as measured and the
// figures of each channel.
struct SeriesPoint {
    double value = 0;
    nlohmann::json conditions;
    std::vector<std::string> channels;
    std::vector<zorv::measure::emva::Figures> figures;
};

struct SeriesRun {
    SeriesKind kind = SeriesKind::None;
    std::vector<SeriesPoint> points;
};

SeriesPoint seriesPoint(double value, const zorv::measure::emva::Result& result, const nlohmann::json& conditions);

// The temperature over which a dark current doubles: ln 2 over the slope
// of ln(current) against temperature, least squares with an intercept.
// NaN with fewer than two points whose current is above 0, or no slope.
double doublingTemperature(const std::vector<double>& celsius, const std::vector<double>& current);

// The series' plots (each with its id), its JSON (points, their figures,
// what is fitted across them, the plots as drawn) and its page section.
std::vector<Plot> seriesPlots(const SeriesRun& series);
nlohmann::ordered_json seriesJson(const SeriesRun& series);
std::string seriesSection(const SeriesRun& series);

}  // namespace zorvcap

#endif
