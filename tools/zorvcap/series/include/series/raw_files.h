// The commands on raw frames already stored: preview turns one into a PNG,
// convert turns several into DNG files. Each takes its format from a
// capture's manifest or from the options, an option given winning over the
// manifest's value. Both print each file written on stdout and throw Error.
#ifndef ZORVCAP_SERIES_RAW_FILES_H
#define ZORVCAP_SERIES_RAW_FILES_H

#include <string>
#include <vector>

namespace zorvcap {

// `zorvcap preview RAW`: the options as given on the command line.
struct PreviewOptions {
    std::string raw, output, width, height, bits = "10", bayer = "RGGB", manifest;
    bool grey = false;
    bool bitsGiven = false;  // --bits on the command line, over the manifest's
};

int runPreview(const PreviewOptions& options);

// `zorvcap convert RAW... --dng`: the same for DNG files.
struct ConvertOptions {
    std::vector<std::string> raws;
    std::string manifest, width, height, bits, bayer, blackLevel, output;
    bool dng = false;
};

int runConvert(const ConvertOptions& options);

}  // namespace zorvcap

#endif
