/*
 * Turns option texts and a settings file into the checked values a capture is set up with. Texts
 * that do not parse are thrown as usage Errors that list the choices. checkCounterFits needs a
 * format whose width and height are already set, because it compares the counter's place with the
 * frame's size.
 */
#include "series/run_setup.h"

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "capture/grab.h"
#include "check/settings_report.h"

namespace zorvcap {

namespace voc = zorv::vocabulary;

void readFormatOptions(RawFormat& format, const std::string& bits, const std::string& bayer) {
    // Stored before the bayer text is parsed, so a refused order leaves the new bits in format.
    format.bits = static_cast<int>(parseNumber(bits, "--bits", 1, 16));
    auto order = parseBayer(bayer);
    if (!order) throw Error(kUsage, noneOf("--bayer", bayer, bayerChoices(true, ", ")));
    format.bayer = *order;
}

CounterPlace counterOption(const std::string& text) {
    auto place = parseCounterPlace(text);
    if (!place) throw Error(kUsage, noneOf("--counter", text, "stamp, stamp@WORD, none"));
    return *place;
}

void checkCounterFits(const CounterPlace& place, const RawFormat& format) {
    // Ending exactly at the frame's last byte still fits.
    if (!place.present || place.bytesNeeded() <= format.frameBytes()) return;
    throw Error(kUsage, "--counter " + counterPlaceName(place) + ": the counter's words " +
                            std::to_string(place.firstWord) + " to " +
                            std::to_string(place.firstWord + static_cast<std::size_t>(place.words) - 1) +
                            " lie beyond the end of a " + std::to_string(format.width) + "x" +
                            std::to_string(format.height) + " frame (" +
                            std::to_string(format.frameBytes() / 2) + " words)");
}

bool SensorSetup::sizeFits() const {
    // Widened before multiplying: 40000 x 40000 x 2 is 3,200,000,000, too much for a 32-bit int.
    return static_cast<long long>(width) * height * 2 <= zorv::capture::kMostFrameBytes;
}

SensorSetup readSensorSetup(const std::string& settings) {
    const auto keys = readSensorKeys(settings);
    SensorSetup s;
    s.width = static_cast<int>(keyValue(keys, voc::Key::Width));
    s.height = static_cast<int>(keyValue(keys, voc::Key::Height));
    s.slave = static_cast<int>(keyValue(keys, voc::Key::SlaveId));
    s.mode = static_cast<int>(keyValue(keys, voc::Key::Mode));
    return s;
}

}  // namespace zorvcap
