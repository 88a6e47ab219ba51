/*
 * Converts Bayer orders to and from text and rejects frame formats that the pixel code cannot work
 * with.
 */
#include "formats/raw_format.h"

#include <cctype>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace zorvcap {

std::optional<Bayer> parseBayer(const std::string& text) {
    std::string t;
    // The cast to unsigned char matters: toupper is undefined for negative values, which non-ASCII
    // characters can have where char is signed.
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "RGGB") return Bayer::RGGB;
    if (t == "GRBG") return Bayer::GRBG;
    if (t == "GBRG") return Bayer::GBRG;
    if (t == "BGGR") return Bayer::BGGR;
    if (t == "GREY" || t == "GRAY" || t == "MONO") return Bayer::Grey;
    return std::nullopt;
}

std::string bayerName(Bayer bayer) {
    switch (bayer) {
        case Bayer::RGGB: return "RGGB";
        case Bayer::GRBG: return "GRBG";
        case Bayer::GBRG: return "GBRG";
        case Bayer::BGGR: return "BGGR";
        case Bayer::Grey: return "grey";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string bayerChoices(bool grey, const char* last) {
    std::vector<std::string> names;
    for (Bayer b : {Bayer::RGGB, Bayer::GRBG, Bayer::GBRG, Bayer::BGGR, Bayer::Grey})
        if (grey || b != Bayer::Grey) names.push_back(bayerName(b));
    return joinNames(names, last);
}

void checkFormat(const RawFormat& format) {
    // A sample must fit its 16-bit word, and at least one bit keeps the maximum level above zero,
    // which levelTable divides by. The sides have no upper limit here.
    if (format.bits < 1 || format.bits > 16 || format.width < 1 || format.height < 1)
        throw Error(kUsage, "unusable frame format: " + std::to_string(format.width) + "x" +
                                std::to_string(format.height) + ", " + std::to_string(format.bits) + " bits");
}

}  // namespace zorvcap
