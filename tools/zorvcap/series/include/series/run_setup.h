// What a capture and the live view take alike from their options and the
// settings file: the frame format, where frames carry their counter, and
// the sensor's slave address and register mode. Each command calls the
// steps in its own order, so that the first bad option is the one named.
#ifndef ZORVCAP_SERIES_RUN_SETUP_H
#define ZORVCAP_SERIES_RUN_SETUP_H

#include <string>

#include "formats/raw_format.h"
#include "series/frame_counter.h"

namespace zorvcap {

// --bits (1 to 16) and --bayer into `format`; Error(kUsage).
void readFormatOptions(RawFormat& format, const std::string& bits, const std::string& bayer);

// --counter: stamp, stamp@WORD or none; Error(kUsage).
CounterPlace counterOption(const std::string& text);
// A counter that lies beyond the frame's end is no counter: Error(kUsage).
void checkCounterFits(const CounterPlace& place, const RawFormat& format);

// The [Sensor] keys a run uses, as the library reads them.
struct SensorSetup {
    int width = 0, height = 0;
    int slave = 0, mode = 0;

    bool hasSize() const { return width > 0 && height > 0; }
    // Whether the library's grab takes a frame this large.
    bool sizeFits() const;
};
SensorSetup readSensorSetup(const std::string& settings);

}  // namespace zorvcap

#endif
