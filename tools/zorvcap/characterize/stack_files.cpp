/*
 * Writes captured frames as a folder of 16-bit grey PNG planes with descriptors, and characterizes
 * such a folder again. StackWriter collects everything in a hidden staging folder: add splits each
 * frame into channel planes and records them in the descriptors held in memory, and commit writes
 * the descriptors and renames the folder to the target. Without a successful commit the destructor
 * removes the staging folder. On the way back, characterizeStack reads and checks the descriptors
 * before any image, then runs each plane as a mono sensor of its own and joins the channels into
 * one result.
 */
#include "stack_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "base/errors.h"
#include "grey16.h"
#include "os/files.h"
#include "os/staged_file.h"

namespace zorvcap {

namespace fs = std::filesystem;
using zorv::measure::Cfa;
using zorv::measure::FrameView;
namespace emva = zorv::measure::emva;

namespace {

// For a target /data/run1 this gives /data/.run1.<16 hex digits>.partial. Sharing the parent
// folder keeps the final rename within one file system, where it needs no copying.
std::string hiddenBeside(const fs::path& target) {
    std::random_device device;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x", device(), device());
    return (target.parent_path() / ("." + target.filename().string() + suffix + ".partial")).string();
}

void writeWhole(const std::string& path, const std::string& bytes) {
    StagedFile file(path);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

// A descriptor: a few lines an image, so a stack of any size the tool
// writes stays far below the bound.
std::string readText(const std::string& path) { return readWholeFile(path, "", std::size_t(16) << 20); }

}  // namespace

// A path that does not exist and an empty folder are both accepted; a file or a folder with
// content is refused, so existing data is not mixed with a stack.
void requireStackTarget(const std::string& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec) && !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec)))
        throw Error(kFile, "--stack " + folder + ": exists and is not an empty folder");
}

StackWriter::StackWriter(const std::string& folder, int width, int height, Cfa cfa, int bits)
    : target_(folder), width_(width), height_(height), cfa_(cfa) {
    requireStackTarget(folder);
    std::error_code ec;
    // create_directory returns false for a name already taken, so a collision leads to another
    // random name, and staging_ only ever names a folder made here.
    for (int tries = 0; tries < 8 && staging_.empty(); ++tries) {
        std::string candidate = hiddenBeside(fs::absolute(fs::path(target_).lexically_normal(), ec));
        if (fs::create_directory(candidate, ec)) staging_ = candidate;
    }
    if (staging_.empty()) throw Error(kFile, "--stack " + folder + ": no folder can be made beside it");
    const int count = zorv::measure::channelCount(cfa);
    // A colour plane takes every second pixel each way. Integer division drops an odd last column
    // or row: a width of 1921 gives planes 960 wide.
    const int planeWidth = cfa == Cfa::Mono ? width : width / 2, planeHeight = cfa == Cfa::Mono ? height : height / 2;
    for (int c = 0; c < count; ++c) {
        Channel ch;
        ch.name = zorv::measure::channelName(cfa, c);
        ch.folder = cfa == Cfa::Mono ? "" : ch.name;
        if (!ch.folder.empty()) fs::create_directory(fs::path(staging_) / ch.folder, ec);
        ch.descriptor.version = "4.0";
        ch.descriptor.bits = bits;
        ch.descriptor.width = planeWidth;
        ch.descriptor.height = planeHeight;
        channels_.push_back(ch);
    }
    // One buffer serves all channels, since their planes have the same size; writePlane overwrites
    // it each time.
    plane_.resize(static_cast<std::size_t>(planeWidth) * static_cast<std::size_t>(planeHeight));
}

StackWriter::~StackWriter() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!committed_ && !staging_.empty()) fs::remove_all(staging_, ec);
}

// Consecutive frames with the same series, exposure and photons form a group, which becomes one
// descriptor entry per channel. The doubles are compared exactly, so a caller has to pass
// identical values for frames that belong together.
void StackWriter::add(Series series, double exposureNs, double photons, const FrameView& frame) {
    const bool dark = series == Series::Dark || series == Series::SpatialDark;
    const bool pair = series == Series::Bright || series == Series::Dark;
    const bool same = group_ >= 0 && series == lastSeries_ && exposureNs == lastExposure_ && photons == lastPhotons_;
    // A bright or dark group is full at two images: a third frame with the same settings opens a
    // new group, while spatial groups keep growing. Channel 0 can speak for all, as every call
    // adds one image to each channel.
    const bool fresh = !same || (pair && channels_[0].open->images.size() >= 2);
    if (fresh) ++group_;
    lastSeries_ = series;
    lastExposure_ = exposureNs;
    lastPhotons_ = photons;
    const char* kind = series == Series::Bright ? "bright" : series == Series::Dark ? "dark"
                       : series == Series::SpatialBright ? "spatial_bright" : "spatial_dark";
    for (int c = 0; c < static_cast<int>(channels_.size()); ++c) {
        Channel& ch = channels_[static_cast<std::size_t>(c)];
        if (fresh) {
            auto& list = pair ? ch.descriptor.temporal : ch.descriptor.spatial;
            emva::DescriptorSeries s;
            s.dark = dark;
            s.exposureNs = exposureNs;
            s.photons = dark ? 0 : photons;
            list.push_back(s);
            // push_back may move the list's elements, so the pointer is taken anew after each one
            // and stays valid until the next group.
            ch.open = &list.back();
        }
        char name[64];
        // The group number and the index within the group keep names distinct:
        // bright_0003_0001.png is image 1 of group 3. The descriptor stores this bare name, which
        // is later resolved against the channel's folder.
        std::snprintf(name, sizeof name, "%s_%04d_%04zu.png", kind, group_, ch.open->images.size());
        writePlane(ch, c, frame, (fs::path(staging_) / ch.folder / name).string());
        ch.open->images.push_back(name);
    }
}

// Copies the channel's samples out of the mosaic from its origin in steps of 2. With an origin of
// (1, 0), plane pixel (3, 2) comes from frame pixel (7, 4).
void StackWriter::writePlane(const Channel& ch, int channel, const FrameView& frame, const std::string& path) {
    int x0 = 0, y0 = 0;
    zorv::measure::channelOrigin(cfa_, channel, x0, y0);
    const int step = cfa_ == Cfa::Mono ? 1 : 2;
    const int w = ch.descriptor.width;
    for (int y = 0; y < ch.descriptor.height; ++y)
        for (int x = 0; x < w; ++x)
            plane_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                frame.at(x0 + step * x, y0 + step * y);
    writeGrey16Png(path, plane_.data(), w, ch.descriptor.height);
}

// The rename comes last, so the target does not appear before its descriptors and conditions are
// written. It also takes the staging folder away, so no frame can be added afterwards.
void StackWriter::commit(const std::string& conditions) {
    for (const Channel& ch : channels_)
        writeWhole((fs::path(staging_) / ch.folder / kDescriptorName).string(), emva::formatDescriptor(ch.descriptor));
    if (!conditions.empty()) writeWhole((fs::path(staging_) / kConditionsName).string(), conditions);
    std::error_code ec;
    // remove deletes a folder only when it is empty, so files that arrived there in the meantime
    // are kept and the rename then reports the failure.
    if (fs::is_directory(target_, ec)) fs::remove(target_, ec);  // the empty folder given
    fs::rename(staging_, target_, ec);
    if (ec) throw Error(kFile, "--stack " + target_ + ": the stack could not be moved into place: " + ec.message());
    // Set only after the rename worked; on an exception above, the destructor still clears the
    // staging folder.
    committed_ = true;
}

namespace {

// The view borrows the samples, so the image must outlive it; feed keeps its images in named
// locals for that reason.
FrameView view(const Grey16& g) { return {g.samples.data(), g.width, g.height}; }

// An image of the descriptor's size (refused from its header otherwise),
// with samples the descriptor's bits can hold.
Grey16 image(const fs::path& folder, const std::string& name, const emva::Descriptor& d) {
    const std::string path = (folder / name).string();
    Grey16 g = readGrey16(path, {d.width, d.height});
    const std::string stack = "the descriptor's " + std::to_string(d.bits) + "-bit";
    // Checked before the shift below, which therefore never uses more bits than the file's own
    // depth. An 8-bit image in a 12-bit stack is refused here.
    if (g.depth < d.bits)
        throw Error(kFile, path + ": " + std::to_string(g.depth) + "-bit samples in " + stack + " stack");
    const unsigned largest = (1u << d.bits) - 1;
    for (std::size_t i = 0; i < g.samples.size(); ++i)
        if (g.samples[i] > largest)
            throw Error(kFile, path + ": " + std::to_string(g.samples[i]) + " at (" +
                                   std::to_string(i % static_cast<std::size_t>(g.width)) + ", " +
                                   std::to_string(i / static_cast<std::size_t>(g.width)) + ") is beyond " + stack +
                                   " range 0 to " + std::to_string(largest));
    return g;
}

// The number of images decides: exactly two are added as a pair with their exposure, any other
// count one by one as spatial frames. At most two images are in memory at a time.
void feed(emva::Characterization& c, const emva::DescriptorSeries& s, const fs::path& folder, const emva::Descriptor& d) {
    if (s.images.size() == 2) {
        const Grey16 a = image(folder, s.images[0], d), b = image(folder, s.images[1], d);
        if (s.dark) c.addDarkPair(s.exposureNs, view(a), view(b));
        else c.addBrightPair(s.exposureNs, s.photons, view(a), view(b));
        return;
    }
    for (const std::string& name : s.images) {
        const Grey16 g = image(folder, name, d);
        if (s.dark) c.addSpatialDark(view(g));
        else c.addSpatialBright(view(g));
    }
}

emva::Descriptor readDescriptor(const std::string& path) {
    emva::Descriptor d;
    try {
        d = emva::parseDescriptor(readText(path));
    } catch (const emva::DescriptorError& e) {
        throw Error(kFile, path + ": " + e.what());
    }
    // Both size limits are tested before an image is opened or a Characterization is made with
    // these dimensions.
    if (d.width <= 0 || d.height <= 0) throw Error(kFile, path + ": the n line gives no image size");
    if (d.width > kLargestGrey16 || d.height > kLargestGrey16)
        throw Error(kFile, path + ": the n line's " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                               " is more than " + std::to_string(kLargestGrey16) + " on a side");
    return d;
}

emva::ChannelResult characterizeChannel(const fs::path& folder, const emva::Descriptor& d, const emva::Options& options) {
    const std::string path = (folder / kDescriptorName).string();
    // Each plane holds a single channel, so it is treated as mono whatever the sensor was, and
    // compute's first channel is the one wanted.
    emva::Characterization c(d.width, d.height, Cfa::Mono);
    try {
        for (const auto& s : d.temporal) feed(c, s, folder, d);
        for (const auto& s : d.spatial) feed(c, s, folder, d);
        return c.compute(options).channels.at(0);
    } catch (const std::invalid_argument& e) {
        // What the measurement rejects as an invalid argument is reported as a file error that
        // names the descriptor.
        throw Error(kFile, path + ": " + e.what());
    }
}

}  // namespace

// A stack without the file gives an empty string, matching commit, which writes none for empty
// conditions.
std::string stackConditions(const std::string& folder) {
    std::error_code ec;
    const fs::path path = fs::path(folder) / kConditionsName;
    return fs::exists(path, ec) ? readText(path.string()) : std::string();
}

emva::Result characterizeStack(const std::string& folder, const emva::Options& options) {
    emva::Result r;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and fails when
    // read, instead of sending the search on to the channel folders. A descriptor at the top makes
    // the stack mono.
    if (fs::exists(fs::symlink_status(fs::path(folder) / kDescriptorName, ec))) {
        const emva::Descriptor d = readDescriptor((fs::path(folder) / kDescriptorName).string());
        r.width = d.width;
        r.height = d.height;
        r.channels.push_back(characterizeChannel(folder, d, options));
        r.channels.back().channel = "mono";
        return r;
    }
    r.cfa = Cfa::RGGB;
    // Every channel's descriptor first: the four planes of one sensor have
    // one size and depth, and a stack that breaks that is refused before
    // any image is read.
    std::vector<emva::Descriptor> descriptors;
    for (int c = 0; c < 4; ++c) {
        const std::string name = zorv::measure::channelName(Cfa::RGGB, c);
        const fs::path path = fs::path(folder) / name / kDescriptorName;
        if (!fs::exists(fs::symlink_status(path, ec)))
            throw Error(kFile, "--from " + folder + ": no " + kDescriptorName + " there, nor in " + name + "/");
        descriptors.push_back(readDescriptor(path.string()));
        // Both references are taken after the push_back, which may move the elements. On the first
        // pass they are the same descriptor, so R sets the measure for the others.
        const emva::Descriptor& first = descriptors.front();
        const emva::Descriptor& d = descriptors.back();
        if (d.width != first.width || d.height != first.height || d.bits != first.bits)
            throw Error(kFile, path.string() + ": " + std::to_string(d.bits) + " bits, " + std::to_string(d.width) +
                                   " x " + std::to_string(d.height) + ", where R/ has " + std::to_string(first.bits) +
                                   " bits, " + std::to_string(first.width) + " x " + std::to_string(first.height));
    }
    for (int c = 0; c < 4; ++c) {
        const std::string name = zorv::measure::channelName(Cfa::RGGB, c);
        r.channels.push_back(characterizeChannel(fs::path(folder) / name, descriptors[static_cast<std::size_t>(c)], options));
        r.channels.back().channel = name;
    }
    // Back from plane to sensor size: planes 960 wide give 1920, also where the frames were 1921
    // wide.
    r.width = 2 * descriptors[0].width;
    r.height = 2 * descriptors[0].height;
    return r;
}

}  // namespace zorvcap
