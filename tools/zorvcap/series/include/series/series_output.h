// Where a series goes, made safe before the first grab: the output folder
// (created if needed, and removed again when nothing was stored in it),
// proven writable; a lock so that two captures to one prefix refuse each
// other; and a private folder beside the output (mkdtemp on POSIX, a random
// name created exclusively on Windows) that holds the frame in hand and
// every other file until it is complete. Nobody else can predict or plant a
// name in it, and its names ("f000000.raw", ...) are never device names.
#ifndef ZORVCAP_SERIES_SERIES_OUTPUT_H
#define ZORVCAP_SERIES_SERIES_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "os/output_lock.h"
#include "series/output_names.h"  // resolvePrefix, checkPrefix

namespace zorvcap {

class SeriesOutput {
public:
    // Throws Error(kFile) when the folder cannot be made or written, or has
    // no room for a file of `frameBytes`; Error(kUsage) when another capture
    // holds the prefix.
    explicit SeriesOutput(const std::string& prefix, std::uint64_t frameBytes = 0);
    ~SeriesOutput();
    SeriesOutput(const SeriesOutput&) = delete;
    SeriesOutput& operator=(const SeriesOutput&) = delete;

    const std::string& prefix() const { return prefix_; }
    // A path inside the private folder.
    std::string privatePath(const std::string& name) const;
    // The prefix handed to the save step: frame 0 lands at frameInHand().
    std::string tempPrefix() const;
    std::string frameInHand() const;

    // Something is under a final name: the folders made stay.
    void keep() { keep_ = true; }

    // Frees the room kept back so that the manifest can still be written
    // on a disk the frames filled.
    void releaseReserve();

    // Why a file of `bytes` bytes cannot be written into the private folder
    // now ("No space left on device", "Permission denied", ...), found by
    // trying; "" when it can.
    std::string whyNoRoom(std::uint64_t bytes) const;

private:
    void open(std::uint64_t frameBytes);
    void release();

    std::string prefix_;
    std::vector<std::string> created_;  // folders made here, outermost first
    std::string private_;
    std::string lockPath_;
    OutputLock lock_;
    bool keep_ = false;
    bool reserve_ = false;
};

}  // namespace zorvcap

#endif
