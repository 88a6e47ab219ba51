// SaveImage on the simulated board against writing the same bytes with one
// write a file, into the same folder. The two alternate round by round, so
// both meet the same state of the disk and its cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "stream.h"

namespace {

using zorvbench::kFrameBytes;
using Clock = std::chrono::steady_clock;
constexpr int kFrames = 16;

const std::string& folder() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "zorv-bench-save";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return path;
}

// Nothing of the last round left waiting to reach the disk, so neither side
// pays for the other's write-back.
void settle() {
    int fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

bool saveImage() {
    std::string prefix = folder() + "/save_";
    return CV_SaveImage(prefix.data(), kFrames, 0) == 1;
}

bool writeFiles(const std::vector<unsigned char>& frame) {
    char name[400];
    for (int n = 0; n < kFrames; ++n) {
        std::snprintf(name, sizeof name, "%s/base_%06d.raw", folder().c_str(), n);
        int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool whole = ::write(fd, frame.data(), kFrameBytes) == kFrameBytes;
        ::close(fd);
        if (!whole) return false;
    }
    return true;
}

template <typename F>
double timed(F&& work, bool& ok) {
    settle();
    auto start = Clock::now();
    ok = work() && ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reports "ratio": the baseline's time over SaveImage's for the same bytes,
// that is SaveImage's throughput as a share of the baseline's.
void SaveVsWrite_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    std::vector<unsigned char> frame(kFrameBytes, 0x5A);
    double save = 0, write = 0;
    bool ok = true;
    long long round = 0;
    for (auto _ : state) {
        // Alternate which side goes first, so neither always follows the other.
        if (round++ % 2 == 0) {
            save += timed(saveImage, ok);
            write += timed([&] { return writeFiles(frame); }, ok);
        } else {
            write += timed([&] { return writeFiles(frame); }, ok);
            save += timed(saveImage, ok);
        }
        if (!ok) return state.SkipWithError("saving failed");
    }
    state.counters["ratio"] = save > 0 ? write / save : 0;
    state.SetBytesProcessed(state.iterations() * 2 * kFrames * kFrameBytes);
}
BENCHMARK(SaveVsWrite_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
