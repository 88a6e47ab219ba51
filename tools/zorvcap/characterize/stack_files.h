// EMVA 1288 stacks on disk: per colour channel a folder (R, Gr, Gb, B; a
// mono stack is the folder itself) with its descriptor
// EMVA1288descriptor.txt and 16-bit grey PNG images of that channel's
// pixels. Written whole or not at all: the frames go into a fresh hidden
// folder beside the target, which is renamed into place at the end.
#ifndef ZORVCAP_CHARACTERIZE_STACK_FILES_H
#define ZORVCAP_CHARACTERIZE_STACK_FILES_H

#include <string>
#include <vector>

#include "emva/characterization.h"
#include "emva/descriptor.h"
#include "frame.h"
#include "pipeline.h"

namespace zorvcap {

constexpr const char* kDescriptorName = "EMVA1288descriptor.txt";
// The conditions of the run that wrote a stack (JSON), at its top.
constexpr const char* kConditionsName = "conditions.json";

// Throws Error(kFile) unless `folder` is missing or an empty folder.
void requireStackTarget(const std::string& folder);

class StackWriter {
public:
    // Throws Error(kFile) when `folder` exists and is not an empty folder,
    // or the hidden folder beside it cannot be made.
    StackWriter(const std::string& folder, int width, int height, zorv::measure::Cfa cfa, int bits);
    ~StackWriter();  // removes the hidden folder unless committed
    StackWriter(const StackWriter&) = delete;
    StackWriter& operator=(const StackWriter&) = delete;

    // One frame of a series; frames of one series come one after another.
    void add(Series series, double exposureNs, double photons, const zorv::measure::FrameView& frame);
    // Writes the descriptors and, when not empty, the run's conditions
    // (kConditionsName), then moves the folder into place.
    void commit(const std::string& conditions = std::string());

private:
    struct Channel {
        std::string name, folder;  // folder inside the hidden one ("" for mono)
        zorv::measure::emva::Descriptor descriptor;
        zorv::measure::emva::DescriptorSeries* open = nullptr;  // the series frames go to
    };
    void writePlane(const Channel& ch, int channel, const zorv::measure::FrameView& frame, const std::string& path);

    std::string target_, staging_;
    int width_, height_;
    zorv::measure::Cfa cfa_;
    std::vector<Channel> channels_;
    std::vector<std::uint16_t> plane_;
    bool committed_ = false;
    int group_ = -1;
    Series lastSeries_ = Series::Bright;
    double lastExposure_ = -1, lastPhotons_ = -1;
};

// The figures of a stack folder (a descriptor and its images, or the four
// channel folders of a Bayer stack). Throws Error(kFile).
// The conditions a stack keeps (kConditionsName), "" when it keeps none.
std::string stackConditions(const std::string& folder);

zorv::measure::emva::Result characterizeStack(const std::string& folder, const zorv::measure::emva::Options& options);

}  // namespace zorvcap

#endif
