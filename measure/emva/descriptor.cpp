/*
 * Turns descriptor text into sorted temporal and spatial series, and back into text.
 * parseDescriptor hands the fields of each line to parseLine, which gathers images in one open
 * series; closeSeries files that series when the next b or d line, or the end of the text,
 * arrives. Only then does checkSeries test the rules that span several lines and sort both lists,
 * so a caller gets a Descriptor only once it has passed them. A broken rule is thrown as a
 * DescriptorError carrying a line number.
 */
#include "emva/descriptor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace zorv::measure::emva {

namespace {

std::string trim(const std::string& s) {
    const char* space = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string word; in >> word;) f.push_back(word);
    return f;
}

// from_chars ignores the locale and stops at the first character it cannot use, so its end pointer
// must reach the end of the text: 1,5 reads as 1.5, but 1.234,5 becomes 1.234.5 and is refused. It
// also accepts inf and nan; a NaN let through would break the ordering of the maps and sorts
// below.
double number(std::string text, int line, const char* what) {
    std::replace(text.begin(), text.end(), ',', '.');
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0)
        throw DescriptorError(line, std::string("the ") + what + " '" + text + "' is not a number of 0 or more");
    return v;
}

int integer(const std::string& text, int line, const char* what) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v <= 0)
        throw DescriptorError(line, std::string("the ") + what + " '" + text + "' is not a positive whole number");
    return v;
}

void expectFields(const std::vector<std::string>& f, std::size_t count, int line, const char* form) {
    if (f.size() != count) throw DescriptorError(line, std::string("expected '") + form + "'");
}

// The shortest digits that read back as the same double, so exposures that match exactly still
// match after formatDescriptor and a new parse. The longest such text has 24 characters.
std::string text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Per exposure: one dark series, at least one bright, no repeated photon count.
void checkExposures(const std::vector<DescriptorSeries>& series, const char* kind) {
    // The maps hold pointers into series, so it must not be changed or sorted while they are in
    // use.
    std::map<double, const DescriptorSeries*> dark;
    std::map<std::pair<double, double>, const DescriptorSeries*> bright;
    for (const DescriptorSeries& s : series) {
        if (s.dark) {
            if (!dark.emplace(s.exposureNs, &s).second)
                throw DescriptorError(s.line, std::string("a second ") + kind + " dark series at exposure " +
                                                  text(s.exposureNs) + " ns");
        } else if (!bright.emplace(std::make_pair(s.exposureNs, s.photons), &s).second) {
            throw DescriptorError(s.line, std::string("a second ") + kind + " bright series at exposure " +
                                              text(s.exposureNs) + " ns and " + text(s.photons) + " photons");
        }
    }
    // Runs by ascending exposure: of several gaps, the one at the smallest exposure is reported,
    // not the first in the text.
    for (const auto& [key, s] : bright)
        if (!dark.count(key.first))
            throw DescriptorError(s->line, std::string("no ") + kind + " dark series at exposure " +
                                               text(key.first) + " ns");
    std::set<double> lit;
    for (const auto& entry : bright) lit.insert(entry.first.first);
    for (const auto& [exposure, s] : dark)
        if (!lit.count(exposure))
            throw DescriptorError(s->line, std::string("no ") + kind + " bright series at exposure " +
                                               text(exposure) + " ns");
}

void checkSeries(Descriptor& d, int lastLine) {
    if (d.bits == 0) throw DescriptorError(lastLine, "no 'n BITS WIDTH HEIGHT' line");
    if (d.temporal.empty()) throw DescriptorError(lastLine, "no temporal series (of 2 images)");
    if (d.spatial.empty()) throw DescriptorError(lastLine, "no spatial series (of 3 or more images)");
    checkExposures(d.temporal, "temporal");
    checkExposures(d.spatial, "spatial");
    // Index 2 exists here: the list is not empty and checkExposures found a dark and a bright
    // series for its exposure, so a size other than 2 is at least 3. As the sort comes later, this
    // is the third series in text order.
    if (d.spatial.size() != 2)
        throw DescriptorError(d.spatial[2].line, "spatial data needs exactly one bright and one dark series");
    // A dark series has 0 photons and so leads its exposure; the last clause puts it before a
    // bright series of 0 photons too: d 1000, b 1000 0, b 1000 50.
    auto order = [](const DescriptorSeries& a, const DescriptorSeries& b) {
        return a.exposureNs < b.exposureNs || (a.exposureNs == b.exposureNs && a.photons < b.photons) ||
               (a.exposureNs == b.exposureNs && a.photons == b.photons && a.dark && !b.dark);
    };
    std::stable_sort(d.temporal.begin(), d.temporal.end(), order);
    std::stable_sort(d.spatial.begin(), d.spatial.end(), order);
}

// Moves a finished series to its list, by its number of images.
void closeSeries(Descriptor& d, DescriptorSeries& s) {
    if (s.line == 0) return;
    if (s.images.size() < 2) throw DescriptorError(s.line, "a series needs at least 2 images");
    (s.spatial() ? d.spatial : d.temporal).push_back(std::move(s));
    s = DescriptorSeries();
}

// Needs at least 2 fields, which parseDescriptor checks. Only b and d lines end the open series:
// images after a v, n or unknown line still join it.
void parseLine(Descriptor& d, DescriptorSeries& open, const std::vector<std::string>& f, int line) {
    const std::string& command = f[0];
    if (command == "v") {
        d.version = f[1];
    } else if (command == "n") {
        expectFields(f, 4, line, "n BITS WIDTH HEIGHT");
        // A bits of 0 can mean "no n line yet" because integer() refuses 0.
        if (d.bits != 0) throw DescriptorError(line, "a second n line");
        d.bits = integer(f[1], line, "bit depth");
        if (d.bits > 16) throw DescriptorError(line, "the bit depth " + f[1] + " is more than the 16 of an image");
        d.width = integer(f[2], line, "width");
        d.height = integer(f[3], line, "height");
    } else if (command == "b" || command == "d") {
        const bool dark = command == "d";
        expectFields(f, dark ? 2 : 3, line, dark ? "d EXPOSURE_NS" : "b EXPOSURE_NS PHOTONS");
        // Has to precede the assignments below, which would overwrite the finished series'
        // exposure and line.
        closeSeries(d, open);
        open.dark = dark;
        open.exposureNs = number(f[1], line, "exposure");
        open.photons = dark ? 0.0 : number(f[2], line, "photon count");
        open.line = line;
    } else if (command == "i") {
        // Fields split at white space, so a path with a space in it counts as too many and is
        // refused.
        expectFields(f, 2, line, "i PATH");
        if (open.line == 0) throw DescriptorError(line, "an image before any b or d line");
        std::string path = f[1];
        std::replace(path.begin(), path.end(), '\\', '/');
        open.images.push_back(path);
    } else {
        d.warnings.push_back("line " + std::to_string(line) + ": unknown command '" + command + "' skipped");
    }
}

}  // namespace

DescriptorError::DescriptorError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

Descriptor parseDescriptor(const std::string& source) {
    Descriptor d;
    DescriptorSeries open;
    std::istringstream in(source);
    int line = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++line;
        const std::string t = trim(raw);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> f = fields(t);
        // Tested before the command is looked at, so a lone unknown word throws instead of giving
        // a warning.
        if (f.size() < 2) throw DescriptorError(line, "a command needs at least 2 fields");
        parseLine(d, open, f, line);
    }
    // No b or d line follows the last series to close it.
    closeSeries(d, open);
    // Empty text leaves line at 0, while reported lines count from 1.
    checkSeries(d, std::max(line, 1));
    return d;
}

std::string formatDescriptor(const Descriptor& d) {
    std::string out;
    if (!d.version.empty()) out += "v " + d.version + "\n";
    out += "n " + std::to_string(d.bits) + " " + std::to_string(d.width) + " " + std::to_string(d.height) + "\n";
    for (const auto* list : {&d.temporal, &d.spatial}) {
        for (const DescriptorSeries& s : *list) {
            out += s.dark ? "d " + text(s.exposureNs) : "b " + text(s.exposureNs) + " " + text(s.photons);
            out += "\n";
            for (const std::string& image : s.images) out += "i " + image + "\n";
        }
    }
    return out;
}

}  // namespace zorv::measure::emva
