// Grabbing frames, on explicit inputs: the client, the frame size and the
// pause between retries.
#ifndef ZORV_CAPTURE_GRAB_H
#define ZORV_CAPTURE_GRAB_H

#include <climits>

namespace zorv::capture {

// Where a series waits before a retry: the system's sleep in the library, a
// counter in tests.
class Pause {
public:
    virtual void wait(unsigned int ms) = 0;

protected:
    ~Pause() = default;
};

// Sleeps on the calling thread.
Pause& systemPause();

// A frame's budget: 10 cycles of one attempt and 21 retries, each retry
// after a pause of 20 ms; a new cycle starts without a pause. At most 220
// attempts and 210 pauses (4.2 s) before a frame counts as never coming.
// The tool grabs into memory with this same budget, so a frame that never
// came means the same wait whoever grabbed it.
inline constexpr int kCycles = 10;
inline constexpr int kRetriesPerCycle = 21;
inline constexpr unsigned int kPauseMs = 20;

// Calls `attempt` (true when a frame came) within a frame's budget.
template <class Attempt>
bool withRetries(Attempt&& attempt, Pause& pause) {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (attempt()) return true;
        for (int retry = 0; retry < kRetriesPerCycle; ++retry) {
            pause.wait(kPauseMs);
            if (attempt()) return true;
        }
    }
    return false;
}

// The largest frame in bytes (height x width x 2): its size is an int.
inline constexpr long long kMostFrameBytes = INT_MAX;

// One attempt into `buffer`: 1 when a frame came, else 0.
int grabFrame(void* client, unsigned char* buffer, int size);

// Grabs `count` frames of height x width x 2 bytes and stores each as
// <prefix>NNNNNN.raw: 1 all stored, 0 some file not stored, -1 a frame did
// not come within its budget or the frame size or scratch buffer cannot be had.
int saveImage(void* client, const char* prefix, int count, int height, int width, Pause& pause);

}  // namespace zorv::capture

#endif
