// File names of a saved frame series: prefix, frame number of at least six
// digits, ".raw". Header-only so that tests and zorvcap use the one format.
#ifndef ZORV_CAPTURE_FRAME_NAME_H
#define ZORV_CAPTURE_FRAME_NAME_H

#include <cstddef>
#include <cstdio>

namespace zorv::capture {

// Room for a name, its terminating zero included.
constexpr std::size_t kFrameNameSize = 300;

// Formats the name of frame `n` into out[size], as snprintf does: the length
// of the whole name, whether it fitted or not.
inline int formatFrameName(char* out, std::size_t size, const char* prefix, long long n) {
    return std::snprintf(out, size, "%s%06lld%s", prefix, n, ".raw");
}

// Formats the name of frame `n` into `out`. False when it does not fit: a
// cut name would put the frame in some other file.
inline bool frameFileName(char (&out)[kFrameNameSize], const char* prefix, int n) {
    int length = formatFrameName(out, kFrameNameSize, prefix, n);
    return length >= 0 && static_cast<std::size_t>(length) < kFrameNameSize;
}

}  // namespace zorv::capture

#endif
