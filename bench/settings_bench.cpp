// Loading a settings file with a full main list, against one plain pass of
// reading the same file line by line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZorvDLL.h"

namespace {

// Written once, on the first call; the stream closes as the lambda returns, so the file is
// complete before either benchmark opens it.
const std::string& settingsFile() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "zorv-bench-4096.ini";
        std::ofstream out(p, std::ios::binary);
        out << "[Sensor]\nSlaveID=106\nwidth=1920\nheight=1080\nLanes=4\nMipiFreq=800\n"
               "type=1\npin=3\nmode=3\noutformat=0\nport=0\ntimeout=50\nmclk=24\n"
               "avdd=2800\ndovdd=1800\ndvdd=1200\n\n[ParaList]\n";
        char line[64];
        for (unsigned i = 0; i < 4096; ++i) {
            // Addresses run from 0x3000 to 0x3FFF and the value is the low byte of i: i = 256
            // gives 0x3100,0x00.
            std::snprintf(line, sizeof line, "0x%04X,0x%02X // register %u\n", 0x3000 + i, i & 0xFF, i);
            out << line;
        }
        out << "[Exposure_ParaList]\n0x3500,0x01\n[Gain_ParaList]\n0x3508,0x10\n";
        return p.string();
    }();
    return path;
}

void InitIniFile_4096(benchmark::State& state) {
    // A copy, because data() of a const string gives no writable pointer to pass.
    std::string path = settingsFile();
    for (auto _ : state) benchmark::DoNotOptimize(CV_InitIniFile(path.data()));
}
BENCHMARK(InitIniFile_4096);

void ReadLines_4096(benchmark::State& state) {
    const std::string& path = settingsFile();
    std::string line;
    for (auto _ : state) {
        // Opening is inside the loop, so each pass pays for it too; line keeps its capacity
        // between passes.
        std::ifstream in(path);
        std::size_t bytes = 0;
        while (std::getline(in, line)) bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(ReadLines_4096);

}  // namespace
