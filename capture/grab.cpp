// Grabbing frames: one into the caller's buffer, or a series saved as raw
// files with a bounded number of retries per frame.
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "capture/frame_name.h"
#include "capture/raw_file.h"
#include "device/ZorvSdk.h"
#include "frame/library.h"
#include "platform/platform.h"

using zorv::boundClient;

namespace {

// A frame's budget: 10 cycles of one attempt and 21 retries, each retry
// after a pause of 20 ms; a new cycle starts without a pause. At most 220
// attempts and 210 pauses.
constexpr int kCycles = 10;
constexpr int kRetriesPerCycle = 21;
constexpr unsigned kPauseMs = 20;

bool grabbed(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    return Zorv_GrabFrame(client, buffer, size, status) == 0;
}

bool grabWithRetries(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (grabbed(client, buffer, size, status)) return true;
        for (int retry = 0; retry < kRetriesPerCycle; ++retry) {
            zorv::platform::sleepMs(kPauseMs);
            if (grabbed(client, buffer, size, status)) return true;
        }
    }
    return false;
}

// height x width x 2 bytes, or -1 when that is negative or exceeds an int.
long long frameSize(int height, int width) {
    long long pixels = static_cast<long long>(height) * width;
    if (pixels < 0 || pixels > INT_MAX / 2) return -1;
    return pixels * 2;
}

// Writes frame `n` to its own file. False when the name does not fit or the
// file could not be created or written in full; a cut name is never used.
bool storeFrame(const char* prefix, int n, const unsigned char* frame, int size) {
    char name[zorv::capture::kFrameNameSize];
    if (!zorv::capture::frameFileName(name, prefix, n)) return false;
    return zorv::capture::writeRawFile(name, frame, static_cast<std::uint32_t>(size), false) ==
           zorv::capture::Written::Whole;
}

}  // namespace

int ZorvDLL::GrabFrame(unsigned char* buffer, int size, int index) {
    void* client = boundClient(*this, index);
    if (!client || !buffer) return 0;
    unsigned long long status = 0;
    return grabbed(client, buffer, size, &status) ? 1 : 0;
}

// 1 when every frame was stored, 0 when some frame's file could not be
// created or written in full (the series goes on), -1 when a frame did not
// come within its budget (the series stops; earlier files stay).
int ZorvDLL::SaveImage(char* prefix, int count, int index) {
    void* client = boundClient(*this, index);
    if (!client || !prefix) return -1;
    long long size = frameSize(height, width);
    if (size < 0) return -1;
    // One buffer for the whole series; never null, even for empty frames.
    std::unique_ptr<unsigned char[]> scratch(
        new (std::nothrow) unsigned char[size > 0 ? static_cast<std::size_t>(size) : 1]);
    if (!scratch) return -1;
    const int frameBytes = static_cast<int>(size);

    unsigned long long status = 0;  // once for the whole call
    int result = 1;
    for (int n = 0; n < count; ++n) {
        std::memset(scratch.get(), 0, static_cast<std::size_t>(frameBytes));
        if (!grabWithRetries(client, scratch.get(), frameBytes, &status)) return -1;
        if (!storeFrame(prefix, n, scratch.get(), frameBytes)) result = 0;
    }
    return result;
}
