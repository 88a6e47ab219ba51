// Grabbing frames: one into the caller's buffer, or a series saved as raw
// files with a bounded number of retries per frame.
#include "capture/grab.h"

#include <cstring>
#include <memory>
#include <new>

#include "capture/frame_name.h"
#include "capture/raw_file.h"
#include "ZorvSdk.h"
#include "platform/platform.h"

namespace zorv::capture {

namespace {

class SystemPause final : public Pause {
public:
    void wait(unsigned int ms) override { platform::sleepMs(ms); }
};

bool grabbed(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    return Zorv_GrabFrame(client, buffer, size, status) == 0;
}

bool grabWithRetries(void* client, unsigned char* buffer, int size, unsigned long long* status,
                     Pause& pause) {
    return withRetries([&] { return grabbed(client, buffer, size, status); }, pause);
}

// height x width x 2 bytes, or -1 when that is negative or exceeds an int.
long long frameSize(int height, int width) {
    long long pixels = static_cast<long long>(height) * width;
    if (pixels < 0 || pixels > kMostFrameBytes / 2) return -1;
    return pixels * 2;
}

// Writes frame `n` to its own file. False when the name does not fit or the
// file could not be created or written in full; a cut name is never used.
bool storeFrame(const char* prefix, int n, const unsigned char* frame, int size) {
    char name[kFrameNameSize];
    if (!frameFileName(name, prefix, n)) return false;
    return writeRawFile(name, frame, static_cast<std::uint32_t>(size), false) == Written::Whole;
}

}  // namespace

Pause& systemPause() {
    static SystemPause pause;
    return pause;
}

int grabFrame(void* client, unsigned char* buffer, int size) {
    unsigned long long status = 0;
    return grabbed(client, buffer, size, &status) ? 1 : 0;
}

// 1 when every frame was stored, 0 when some frame's file could not be
// created or written in full (the series goes on), -1 when a frame did not
// come within its budget (the series stops; earlier files stay).
int saveImage(void* client, const char* prefix, int count, int height, int width, Pause& pause) {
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
        if (!grabWithRetries(client, scratch.get(), frameBytes, &status, pause)) return -1;
        if (!storeFrame(prefix, n, scratch.get(), frameBytes)) result = 0;
    }
    return result;
}

}  // namespace zorv::capture
