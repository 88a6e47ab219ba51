// The descriptor text of a characterization's image set: which images make
// each bright or dark series, at which exposure and photon count. Text only:
// the caller reads and writes the file and the images.
//
//   v 4.0                    version (optional)
//   n BITS WIDTH HEIGHT      exactly once
//   b EXPOSURE_NS PHOTONS    a bright series, followed by its images
//   d EXPOSURE_NS            a dark series, followed by its images
//   i PATH                   an image, relative to the descriptor's folder
//
// A series of 2 images is temporal (a pair), of 3 or more spatial (a stack).
#ifndef ZORV_MEASURE_EMVA_DESCRIPTOR_H
#define ZORV_MEASURE_EMVA_DESCRIPTOR_H

#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::measure::emva {

struct DescriptorSeries {
    bool dark = false;
    double exposureNs = 0;
    double photons = 0;               // 0 for a dark series
    std::vector<std::string> images;  // paths with '/' separators
    int line = 0;                     // of its b or d line; 0 for a series not parsed

    bool spatial() const { return images.size() >= 3; }
};

struct Descriptor {
    std::string version;              // empty without a v line
    int bits = 0, width = 0, height = 0;
    std::vector<DescriptorSeries> temporal;  // sorted by exposure, then photons (dark first)
    std::vector<DescriptorSeries> spatial;   // one bright and one dark series at one exposure
    std::vector<std::string> warnings;       // "line N: ..." for each line skipped
};

// A descriptor that breaks a rule; what() begins "line N: " (N from 1).
class DescriptorError : public std::runtime_error {
public:
    DescriptorError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// Parses descriptor text. Lines are trimmed; blank lines and lines starting
// with # are skipped; a line of an unknown command is skipped with a
// warning. Numbers on b and d lines may use a decimal comma; a backslash in
// a path is a separator. Every exposure, temporal and spatial apart, needs
// exactly one dark series and at least one bright one, and an (exposure,
// photons) pair may not repeat; exposures match by exact equality. Throws
// DescriptorError for a line with fewer than 2 fields, a malformed number or
// field count, an image outside a series, a series of fewer than 2 images,
// a missing or repeated n line, a bit depth above 16 (images hold at most
// 16), or data that breaks those rules.
Descriptor parseDescriptor(const std::string& text);

// The descriptor as text that parses back to the same values: the v line
// (if a version is set), the n line, then each series, temporal first, with
// its images.
std::string formatDescriptor(const Descriptor& descriptor);

}  // namespace zorv::measure::emva

#endif
