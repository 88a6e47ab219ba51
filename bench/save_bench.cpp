// SaveImage on the simulated board against writing the same bytes with one
// write a file, into the same folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "stream.h"

namespace {

using zorvbench::kFrameBytes;
constexpr int kFrames = 8;

const std::string& folder() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "zorv-bench-save";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return path;
}

void SaveImage_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    std::string prefix = folder() + "/save_";
    for (auto _ : state)
        if (CV_SaveImage(prefix.data(), kFrames, 0) != 1) return state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * kFrames * kFrameBytes);
}
BENCHMARK(SaveImage_1920x1080)->Unit(benchmark::kMillisecond);

void WriteFiles_1920x1080(benchmark::State& state) {
    std::vector<unsigned char> frame(kFrameBytes, 0x5A);
    char name[400];
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            std::snprintf(name, sizeof name, "%s/base_%06d.raw", folder().c_str(), n);
            int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, frame.data(), kFrameBytes) != kFrameBytes)
                return state.SkipWithError("write failed");
            ::close(fd);
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrames * kFrameBytes);
}
BENCHMARK(WriteFiles_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
